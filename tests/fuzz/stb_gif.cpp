// stb_image's GIF decoder for the referee target only. This file is
// compiled without the undefined-behaviour sanitizer: stb_image shifts
// signed values past their width by design, and its faults are not ours.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR

#include <stb/stb_image.h>

#include "stb_gif.h"

uint8_t *StbFirstFrame(const uint8_t *data, size_t size, int *width, int *height)
{
    int components = 0;
    if (size > 0x7fffffff)
        return nullptr;
    return stbi_load_from_memory(data, static_cast<int>(size), width, height, &components, 4);
}

uint8_t *StbFrames(const uint8_t *data, size_t size, int *width, int *height, int *frames)
{
    int components = 0;
    int *delays = nullptr;
    if (size > 0x7fffffff)
        return nullptr;
    uint8_t *pixels = stbi_load_gif_from_memory(data, static_cast<int>(size), &delays, width,
                                                height, frames, &components, 4);
    stbi_image_free(delays);
    return pixels;
}

void StbFree(void *pixels)
{
    stbi_image_free(pixels);
}
