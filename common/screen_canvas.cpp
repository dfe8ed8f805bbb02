// The screen canvas: every image of a GIF input painted at its place on the
// logical screen, and the intensity of each colour index through the map of
// the last image (or the screen map).
//
// Rows are allocated as images reach them: until then a canvas row points at
// the one background row, so a large screen with small images costs little.

#include "screen_canvas.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool_frame.h"

// The canvas row y as a row of its own, ready to be painted.
static GifPixelType *OwnCanvasRow(ScreenCanvas *canvas, int y, const char *printedName,
                                  bool laterRowNewline)
{
    GifPixelType *row = canvas->Rows[y];
    if (row != canvas->BackgroundRow)
        return row;
    row = static_cast<GifPixelType *>(std::malloc(static_cast<std::size_t>(canvas->Width)));
    if (row == nullptr && laterRowNewline) {
        char text[64];
        std::snprintf(text, sizeof text, "%s\n", kNoMemoryText);
        ExitWithMessage(printedName, text, -3);
    }
    if (row == nullptr)
        ExitOutOfMemory(printedName);
    std::memcpy(row, canvas->BackgroundRow, static_cast<std::size_t>(canvas->Width));
    canvas->Rows[y] = row;
    return row;
}

// Reads the lines of the current image of in into the canvas, in the order
// they are stored (interlaced or not). The image lies inside the screen.
static void PaintImage(GifFile *in, ScreenCanvas *canvas, const char *printedName,
                       bool laterRowNewline)
{
    const ImageDesc &image = in->Image;
    for (int k = 0; k < image.Height; k++) {
        PrintRowProgress(k);
        const int r = image.Interlace ? GifInterlacedRow(image.Height, k) : k;
        // A zero-width image has lines of no pixels: nothing to paint.
        GifPixelType *row = image.Width > 0
                                ? OwnCanvasRow(canvas, image.Top + r, printedName, laterRowNewline)
                                : canvas->BackgroundRow;
        if (DGifGetLine(in, row + image.Left, image.Width) == GIF_ERROR)
            ExitOnGifError(-1);
    }
}

// The largest colour index on the canvas.
static int LargestCanvasIndex(const ScreenCanvas &canvas)
{
    int largest = 0;
    for (int x = 0; x < canvas.Width; x++)
        if (canvas.BackgroundRow[x] > largest)
            largest = canvas.BackgroundRow[x];
    for (int y = 0; y < canvas.Height; y++) {
        const GifPixelType *row = canvas.Rows[y];
        if (row == canvas.BackgroundRow)
            continue;
        for (int x = 0; x < canvas.Width; x++)
            if (row[x] > largest)
                largest = row[x];
    }
    return largest;
}

// Intensity of every index through map; indices beyond its entries are
// black. Without a map the indices in use are spread evenly from black to
// white over the smallest power of two that holds them.
static void SetIntensities(ScreenCanvas *canvas, const ColorMap *map, const char *printedName)
{
    if (map != nullptr && map->Entries != nullptr) {
        for (int i = 0; i < 256; i++) {
            canvas->Intensity[i] = 0;
            if (i < map->Count) {
                const RgbColor &c = map->Entries[i];
                canvas->Intensity[i] = 30 * c.Red + 59 * c.Green + 11 * c.Blue;
            }
        }
        return;
    }
    PrintOwnMessage(printedName,
                    "No colour map in the input, colour indices taken as grey levels.");
    const int levels = 1 << BitSize(LargestCanvasIndex(*canvas) + 1);
    for (int i = 0; i < 256; i++) {
        const int grey = i < levels ? i * 255 / (levels - 1) : 255;
        canvas->Intensity[i] = 100 * grey;
    }
}

void ReadScreenCanvas(GifFile *in, const char *printedName, bool laterRowNewline,
                      ScreenCanvas *canvas)
{
    const int width = in->ScreenWidth;
    const int height = in->ScreenHeight;
    canvas->Width = width;
    canvas->Height = height;
    canvas->BackgroundColor = in->BackgroundColor;

    if (static_cast<long>(width) * height > kMaxCanvasPixels) {
        char text[128];
        std::snprintf(text, sizeof text, "Screen of %dx%d pixels is too large to print, aborted.",
                      width, height);
        ExitWithMessage(printedName, text, -3);
    }
    // One byte more than needed keeps both allocations non-empty.
    canvas->Rows = static_cast<GifPixelType **>(
        std::malloc((static_cast<std::size_t>(height) + 1) * sizeof(GifPixelType *)));
    canvas->BackgroundRow =
        static_cast<GifPixelType *>(std::malloc(static_cast<std::size_t>(width) + 1));
    if (canvas->Rows == nullptr || canvas->BackgroundRow == nullptr)
        ExitOutOfMemory(printedName);
    std::memset(canvas->BackgroundRow, in->BackgroundColor & 0xff, static_cast<std::size_t>(width));
    for (int y = 0; y < height; y++)
        canvas->Rows[y] = canvas->BackgroundRow;

    int imageNumber = 0;
    RecordType type = UndefinedRecordType;
    do {
        if (DGifGetRecordType(in, &type) == GIF_ERROR)
            ExitOnGifError(-1);
        if (type == ImageDescRecord) {
            if (DGifGetImageDesc(in) == GIF_ERROR)
                ExitOnGifError(-1);
            const ImageDesc &image = in->Image;
            imageNumber++;
            PrintImageProgress(printedName, imageNumber, image.Left, image.Top, image.Width,
                               image.Height);
            if (image.Left + image.Width > width || image.Top + image.Height > height) {
                std::fprintf(stderr, "Image %d is not confined to screen dimension, aborted.\n",
                             imageNumber);
                std::exit(-2);
            }
            PaintImage(in, canvas, printedName, laterRowNewline);
        }
        // Extension records are left unread: the next DGifGetRecordType
        // skips them.
    } while (type != TerminateRecord);

    SetIntensities(canvas, in->Image.LocalMap != nullptr ? in->Image.LocalMap : in->ScreenMap,
                   printedName);
}

void FreeScreenCanvas(ScreenCanvas *canvas)
{
    for (int y = 0; y < canvas->Height; y++)
        if (canvas->Rows[y] != canvas->BackgroundRow)
            std::free(canvas->Rows[y]);
    std::free(canvas->Rows);
    std::free(canvas->BackgroundRow);
    canvas->Rows = nullptr;
    canvas->BackgroundRow = nullptr;
}
