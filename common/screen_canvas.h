// The screen canvas: the whole logical screen of a GIF input held as rows of
// colour indices, filled with the background colour and painted with every
// image in file order. Used by the page and printer programs.
#pragma once

#include "pxgif.h"

// The largest screen, in pixels, that the canvas takes on. A GIF screen can
// claim 65535 by 65535 pixels in a file of a few bytes; printing that would
// mean gigabytes of page or printer data, so such screens are refused.
constexpr long kMaxCanvasPixels = 1L << 28;

struct ScreenCanvas {
    int Width = 0;                         // ScreenWidth
    int Height = 0;                        // ScreenHeight
    int BackgroundColor = 0;               // the input's BackgroundColor
    GifPixelType **Rows = nullptr;         // Height rows of Width indices, row 0 on top
    GifPixelType *BackgroundRow = nullptr; // rows no image has touched point here
    // 30 x Red + 59 x Green + 11 x Blue of every index through the conversion
    // map (the last image's local map, else the screen map). Indices beyond
    // the map read as black; without any map the indices are spread as grey
    // levels from black to white.
    int Intensity[256] = {};
};

// Reads every record of in onto canvas. Progress lines carry printedName.
// Ends the process on failure: -1 after the library's error, -2 when an
// image reaches outside the screen, -3 when memory runs short or the screen
// is too large. With laterRowNewline the message for a failed allocation of
// a canvas row after the first ends in a newline of its own (pxdotprint's).
void ReadScreenCanvas(GifFile *in, const char *printedName, bool laterRowNewline,
                      ScreenCanvas *canvas);

// Frees the rows of canvas.
void FreeScreenCanvas(ScreenCanvas *canvas);
