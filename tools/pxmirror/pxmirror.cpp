// pxmirror: turns every image of a GIF stream a quarter turn right (-r, also
// the default) or left (-l), or mirrors it top to bottom (-x) or left to right
// (-y). One image at a time is read into memory, written transformed and
// freed; extensions keep their first data block.

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "cmdline.h"
#include "pxgif.h"
#include "tool_frame.h"
#include "program_names.h"

namespace {

constexpr const char *kControlString = kProgramNames[kPxMirrorProgram].controlString;
constexpr const char *kPrintedName = kProgramNames[kPxMirrorProgram].printedName;

enum Operation {
    kRotateRight,
    kRotateLeft,
    kFlipX,
    kFlipY
};

// Output lines built together by a rotation: a strip of this many lines is
// filled from each source row in one pass, so the source is read row by row
// instead of a column at a time. 16 was the fastest of 8 to 128 on a
// 12-megapixel photo (32 and more lose to cache conflicts between the lines).
constexpr int kStripLines = 16;

int imageCount = 0;

// Reads the pixels of the current input image, top row first, into one block
// of Width x Height bytes.
GifPixelType *ReadImage(GifFile *in, const ImageDesc &desc)
{
    PrintImageProgress(kPrintedName, ++imageCount, desc.Left, desc.Top, desc.Width, desc.Height);
    return ReadStoredRows(in, kPrintedName);
}

// Writes the W lines of H pixels of a quarter turn. Output line k, pixel j is
// source row H - 1 - j, column k turning right, and source row j, column
// W - 1 - k turning left.
int WriteRotated(GifFile *out, const GifPixelType *pixels, int width, int height, int right)
{
    const std::size_t w = static_cast<std::size_t>(width);
    const std::size_t h = static_cast<std::size_t>(height);
    const int stripLines = std::min(kStripLines, std::max(width, 1));
    GifPixelType *strip = static_cast<GifPixelType *>(AllocOrExit(kPrintedName, h * stripLines));
    for (int k0 = 0; k0 < width; k0 += stripLines) {
        const int lines = std::min(stripLines, width - k0);
        for (int j = 0; j < height; j++) {
            GifPixelType *to = strip + j;
            if (right) {
                const GifPixelType *from = pixels + (h - 1 - j) * w + k0;
                for (int s = 0; s < lines; s++)
                    to[s * h] = from[s];
            } else {
                const GifPixelType *from = pixels + j * w + (w - 1 - k0);
                for (int s = 0; s < lines; s++)
                    to[s * h] = from[-s];
            }
        }
        for (int s = 0; s < lines; s++) {
            PrintRowProgress(width - k0 - s);
            if (height > 0 && !EGifPutLine(out, strip + s * h, height))
                return GIF_ERROR;
        }
    }
    std::free(strip);
    return GIF_OK;
}

// Writes the H lines of W pixels of a mirror image: rows in reverse order
// (flip X) or each row reversed (flip Y).
int WriteFlipped(GifFile *out, const GifPixelType *pixels, int width, int height, int flipX)
{
    const std::size_t w = static_cast<std::size_t>(width);
    if (flipX) {
        for (int k = 0; k < height; k++) {
            PrintRowProgress(height - 1 - k);
            if (width > 0 && !EGifPutLine(out, pixels + (height - 1 - k) * w, width))
                return GIF_ERROR;
        }
        return GIF_OK;
    }
    GifPixelType *line = static_cast<GifPixelType *>(AllocOrExit(kPrintedName, w));
    for (int k = 0; k < height; k++) {
        const GifPixelType *row = pixels + k * w;
        std::reverse_copy(row, row + w, line);
        PrintRowProgress(height - k);
        if (width > 0 && !EGifPutLine(out, line, width))
            return GIF_ERROR;
    }
    std::free(line);
    return GIF_OK;
}

// Rotation moves an image on the turned screen; a GIF position cannot be
// negative, so an image that stuck out of the screen is put at its edge.
int NonNegative(int value)
{
    return value < 0 ? 0 : value;
}

} // namespace

int main(int argc, char **argv)
{
    int rightFlag = 0, leftFlag = 0, flipXFlag = 0, flipYFlag = 0, helpFlag = 0, fileCount = 0;
    char **fileNames = nullptr;
    const int argError = GetArgs(argc, argv, kControlString, &GifQuietPrint, &rightFlag, &leftFlag,
                                 &flipXFlag, &flipYFlag, &helpFlag, &fileCount, &fileNames);
    HandleCommandLine(PX_TOOL_FRAME(kPrintedName, kControlString), argError, helpFlag, fileCount,
                      kAtMostOneFile);

    if ((rightFlag != 0) + (leftFlag != 0) + (flipXFlag != 0) + (flipYFlag != 0) > 1)
        ExitWithMessage(kPrintedName, "Only one of -r, -l, -x, -y please.");
    // Without an operation option the image is turned right, exactly as -r.
    Operation operation = kRotateRight;
    if (leftFlag)
        operation = kRotateLeft;
    else if (flipXFlag)
        operation = kFlipX;
    else if (flipYFlag)
        operation = kFlipY;
    const int rotate = operation == kRotateRight || operation == kRotateLeft;

    GifFile *in = OpenGifInputOrExit(1, kPrintedName, fileCount, fileNames);
    const int screenWidth = in->ScreenWidth, screenHeight = in->ScreenHeight;
    // Turned pixels are as wide as they were high: the aspect ratio inverts.
    const int aspect = in->AspectByte;
    GifFile *out = OpenGifOutputScreen(
        in, rotate ? screenHeight : screenWidth, rotate ? screenWidth : screenHeight,
        rotate ? ScaledAspectByte(aspect, aspect ? 4096.0 / ((aspect + 15) * (aspect + 15)) : 1)
               : aspect);

    while (NextGifImage(in, out)) {
        const ImageDesc desc = in->Image;
        if (desc.Interlace)
            ExitWithMessage(kPrintedName, "Cannt flip interlaced images - use PxWeave first.");
        int left = desc.Left, top = desc.Top, width = desc.Width, height = desc.Height;
        if (operation == kRotateRight) {
            left = NonNegative(screenHeight - desc.Height - desc.Top);
            top = desc.Left;
        } else if (operation == kRotateLeft) {
            left = desc.Top;
            top = NonNegative(screenWidth - desc.Width - desc.Left);
        }
        if (rotate) {
            width = desc.Height;
            height = desc.Width;
        }
        PutDerivedImageDesc(in, out, left, top, width, height, 0);
        GifPixelType *pixels = ReadImage(in, desc);
        if (!pixels)
            ExitOnGifError(1, {in}, out);
        const int written =
            rotate ? WriteRotated(out, pixels, desc.Width, desc.Height, operation == kRotateRight)
                   : WriteFlipped(out, pixels, desc.Width, desc.Height, operation == kFlipX);
        if (!written)
            ExitOnGifError(1, {in}, out);
        std::free(pixels);
    }

    CloseGifFiles(in, out);
    return 0;
}
