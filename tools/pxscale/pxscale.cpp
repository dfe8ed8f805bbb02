// pxscale: resizes the logical screen and every image of a GIF stream by
// picking pixels: each output pixel is a copy of one input pixel, chosen by
// running sums of the scale over columns and rows. It streams: one input line
// and one output line are held at a time.

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "cmdline.h"
#include "pxgif.h"
#include "tool_frame.h"
#include "program_names.h"

namespace {

constexpr const char *kControlString = kProgramNames[kPxScaleProgram].controlString;
constexpr const char *kPrintedName = kProgramNames[kPxScaleProgram].printedName;
constexpr double kMaxScale = 16.0;
constexpr int kMaxGifSize = 65535; // sizes and positions are 16-bit fields

// value + 0.5 truncated toward zero; kept within int range for absurd values.
int Rounded(double value)
{
    const double v = value + 0.5;
    if (!(v > -1e9))
        return -1000000000;
    if (v > 1e9)
        return 1000000000;
    return static_cast<int>(v);
}

// A running position truncated to an integer, limited to ceiling: every use
// compares it with an index below ceiling, so the limit changes nothing.
int Truncated(double position, int ceiling)
{
    return position >= ceiling ? ceiling : static_cast<int>(position);
}

// For each of the m output columns, the input column it is copied from: the
// first input pixel whose truncated running position reaches it; columns
// past the last position take the last input pixel.
void PickColumns(int n, int m, double scale, int *columns)
{
    double position = 0.0;
    int k = -1;
    for (int p = 0; p < n && k < m - 1; p++) {
        const int t = Truncated(position, m);
        while (k < t && k < m - 1)
            columns[++k] = p;
        position += scale;
    }
    while (k < m - 1)
        columns[++k] = n > 0 ? n - 1 : 0;
}

void ResampleLine(const GifPixelType *in, const int *columns, int m, GifPixelType *out)
{
    for (int k = 0; k < m; k++)
        out[k] = in[columns[k]];
}

struct Scaling {
    double xScale, yScale;
    int xSize, ySize;
};

// Writes the scaled image whose output descriptor (width x height) was just
// written. Every input row is read; a row is resampled only when it starts
// at least one new output row.
void ScaleImage(GifFile *in, GifFile *out, const Scaling &scaling, int width, int height,
                GifPixelType *inLine, GifPixelType *outLine, int *columns)
{
    const int inWidth = in->Image.Width, inHeight = in->Image.Height;
    PickColumns(inWidth, width, scaling.xScale, columns);
    double y = 0.0;
    int r = -1;
    for (int i = 0; i < inHeight; i++) {
        if (!DGifGetLine(in, inLine, inWidth))
            ExitOnGifError(1, {in}, out);
        const int l = Truncated(y, height);
        if (r < l && r < scaling.ySize) {
            ResampleLine(inLine, columns, width, outLine);
            while (r < l && r < height - 1) {
                PrintRowProgress(++r);
                if (width > 0 && !EGifPutLine(out, outLine, width))
                    ExitOnGifError(1, {in}, out);
            }
        }
        y += scaling.yScale;
    }
    while (r < height - 1) {
        PrintRowProgress(++r);
        if (width > 0 && !EGifPutLine(out, outLine, width))
            ExitOnGifError(1, {in}, out);
    }
}

} // namespace

int main(int argc, char **argv)
{
    int sizeFlag = 0, scaleFlag = 0, xScaleFlag = 0, yScaleFlag = 0, helpFlag = 0, fileCount = 0;
    int xSize = 0, ySize = 0;
    double scale = 0.5, xScale = 0.5, yScale = 0.5;
    char **fileNames = nullptr;
    const int argError = GetArgs(argc, argv, kControlString, &GifQuietPrint, &sizeFlag, &xSize,
                                 &ySize, &scaleFlag, &scale, &xScaleFlag, &xScale, &yScaleFlag,
                                 &yScale, &helpFlag, &fileCount, &fileNames);
    HandleCommandLine(PX_TOOL_FRAME(kPrintedName, kControlString), argError, helpFlag, fileCount,
                      kAtMostOneFile);

    if (yScaleFlag && !xScaleFlag)
        xScale = 1.0;
    if (xScaleFlag && !yScaleFlag)
        yScale = 1.0;
    if (scaleFlag) {
        if (!xScaleFlag)
            xScale = scale;
        if (!yScaleFlag)
            yScale = scale;
    }
    // A scale of zero or below (or not a number) has no meaning; -S gives
    // the scales itself, so its sizes are checked instead.
    if (sizeFlag) {
        if (xSize <= 0 || ySize <= 0 || xSize > kMaxGifSize || ySize > kMaxGifSize)
            ExitWithMessage(kPrintedName, "Screen size must be from 1 to 65535 pixels.");
    } else if (!(xScale > 0.0) || !(yScale > 0.0)) {
        ExitWithMessage(kPrintedName, "Scales must be greater than zero.");
    }
    char text[100];
    if (xScale > kMaxScale) {
        std::snprintf(text, sizeof text, "XScale too big, maximum scale selected instead (%d).",
                      static_cast<int>(kMaxScale));
        PrintOwnMessage(kPrintedName, text);
        xScale = kMaxScale;
    }
    if (yScale > kMaxScale) {
        std::snprintf(text, sizeof text, "YScale too big, maximum scale selected instead (%d).",
                      static_cast<int>(kMaxScale));
        PrintOwnMessage(kPrintedName, text);
        yScale = kMaxScale;
    }

    GifFile *in = OpenGifInputOrExit(1, kPrintedName, fileCount, fileNames);
    Scaling scaling = {xScale, yScale, xSize, ySize};
    if (sizeFlag) {
        if (in->ScreenWidth <= 0 || in->ScreenHeight <= 0) {
            DGifCloseFile(in);
            ExitWithMessage(kPrintedName, "Cannot size a screen of zero size.");
        }
        scaling.xScale = static_cast<double>(xSize) / in->ScreenWidth;
        scaling.yScale = static_cast<double>(ySize) / in->ScreenHeight;
    } else {
        scaling.xSize = Rounded(in->ScreenWidth * xScale);
        scaling.ySize = Rounded(in->ScreenHeight * yScale);
        if (scaling.xSize > kMaxGifSize || scaling.ySize > kMaxGifSize) {
            std::snprintf(text, sizeof text, "Scaled screen too big for GIF (%dx%d).",
                          scaling.xSize, scaling.ySize);
            DGifCloseFile(in);
            ExitWithMessage(kPrintedName, text);
        }
    }

    // The input line holds the widest image met so far (at least the
    // screen's width); the output line and the column picks the new screen.
    int inLineSize = in->ScreenWidth;
    GifPixelType *inLine = static_cast<GifPixelType *>(
        AllocOrExit(kPrintedName, static_cast<std::size_t>(inLineSize)));
    GifPixelType *outLine = static_cast<GifPixelType *>(
        AllocOrExit(kPrintedName, static_cast<std::size_t>(scaling.xSize)));
    int *columns = static_cast<int *>(
        AllocOrExit(kPrintedName, static_cast<std::size_t>(scaling.xSize) * sizeof(int)));

    // Pixels made narrower than high by the scales change their aspect ratio.
    GifFile *out = OpenGifOutputScreen(
        in, scaling.xSize, scaling.ySize,
        ScaledAspectByte(in->AspectByte, scaling.xScale > 0 ? scaling.yScale / scaling.xScale : 1));

    int imageCount = 0;
    while (NextGifImage(in, out)) {
        const ImageDesc desc = in->Image;
        int left = Rounded(desc.Left * scaling.xScale);
        int top = Rounded(desc.Top * scaling.yScale);
        int width = Rounded(desc.Width * scaling.xScale);
        int height = Rounded(desc.Height * scaling.yScale);
        if (left < 0)
            left = 0;
        if (top < 0)
            top = 0;
        // Cut at the new screen edge; an image that starts beyond the
        // edge keeps nothing.
        if (left + width > scaling.xSize)
            width = scaling.xSize > left ? scaling.xSize - left : 0;
        if (top + height > scaling.ySize)
            height = scaling.ySize > top ? scaling.ySize - top : 0;
        PutDerivedImageDesc(in, out, left, top, width, height, desc.Interlace);
        if (desc.Interlace)
            ExitWithMessage(kPrintedName, "Cannt resize interlaced images - use PxWeave first.");
        PrintImageProgress(kPrintedName, ++imageCount, left, top, width, height);
        if (desc.Width > inLineSize) {
            std::free(inLine);
            inLineSize = desc.Width;
            inLine = static_cast<GifPixelType *>(
                AllocOrExit(kPrintedName, static_cast<std::size_t>(inLineSize)));
        }
        ScaleImage(in, out, scaling, width, height, inLine, outLine, columns);
    }

    CloseGifFiles(in, out);
    std::free(inLine);
    std::free(outLine);
    std::free(columns);
    return 0;
}
