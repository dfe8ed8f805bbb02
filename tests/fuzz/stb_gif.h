// stb_image's GIF decoder (Debian libstb-dev), an independent decoder the
// referee target checks ours against. Compiled in stb_gif.cpp alone, so that
// none of it reaches the library or the programs.
#pragma once

#include <cstddef>
#include <cstdint>

// The first frame of a GIF file as RGBA over the whole screen (*width x
// *height), or null when stb_image refuses the file; free with StbFree.
uint8_t *StbFirstFrame(const uint8_t *data, size_t size, int *width, int *height);
// Every frame, each composed over the frames before it as stb_image does
// it: *frames pictures of *width x *height RGBA one after the other, or null.
uint8_t *StbFrames(const uint8_t *data, size_t size, int *width, int *height, int *frames);
void StbFree(void *pixels);
