// pxcrop: cuts a rectangle out of one image of a GIF stream (or, with -c,
// removes the rectangle's rows and columns and joins what is left). The chosen
// image is decoded one line at a time; every other image is copied in its
// compressed form and extensions keep their first data block.

#include <cstdlib>

#include "cmdline.h"
#include "pxgif.h"
#include "tool_frame.h"
#include "program_names.h"

namespace {

constexpr const char *kControlString = kProgramNames[kPxCropProgram].controlString;
constexpr const char *kPrintedName = kProgramNames[kPxCropProgram].printedName;

// Inclusive clip bounds, in pixels of the chosen image.
struct ClipBounds {
    int xMin, yMin, xMax, yMax;
};

void Order(int *low, int *high)
{
    if (*low > *high) {
        const int t = *low;
        *low = *high;
        *high = t;
    }
}

// Decodes the chosen image line by line and writes the clipped (or, in
// complement mode, the remaining) part of it.
void ClipImage(GifFile *in, GifFile *out, int imageNumber, const ClipBounds &clip, int complement)
{
    const ImageDesc desc = in->Image;
    if (desc.Interlace)
        ExitWithMessage(kPrintedName, "Image to clip is interlaced - use PxWeave first.");
    if (desc.Width <= clip.xMax || desc.Height <= clip.yMax)
        ExitWithMessage(kPrintedName, "Image is smaller than given clip dimensions.");

    const int clipWidth = clip.xMax - clip.xMin + 1;
    const int clipHeight = clip.yMax - clip.yMin + 1;
    const int sameX = clip.xMin == clip.xMax;
    const int sameY = clip.yMin == clip.yMax;
    int width = clipWidth, height = clipHeight;
    if (complement) {
        width = sameX ? desc.Width : desc.Width - clipWidth;
        height = sameY ? desc.Height : desc.Height - clipHeight;
    }
    PutDerivedImageDesc(in, out, desc.Left, desc.Top, width, height, 0);

    PrintImageProgress(kPrintedName, imageNumber, desc.Left, desc.Top, desc.Width, desc.Height);
    GifPixelType *line = static_cast<GifPixelType *>(
        AllocOrExit(kPrintedName, static_cast<std::size_t>(desc.Width)));
    const int tailWidth = desc.Width - clip.xMax - 1;
    for (int r = 0; r < desc.Height; r++) {
        if (!DGifGetLine(in, line, desc.Width))
            ExitOnGifError(1, {in}, out);
        const int inside = r >= clip.yMin && r <= clip.yMax;
        int ok = GIF_OK;
        if (!complement) {
            if (inside)
                ok = EGifPutLine(out, line + clip.xMin, clipWidth);
        } else if (!inside || sameY) {
            if (sameX) {
                ok = EGifPutLine(out, line, desc.Width);
            } else {
                if (clip.xMin > 0)
                    ok = EGifPutLine(out, line, clip.xMin);
                if (ok && tailWidth > 0)
                    ok = EGifPutLine(out, line + clip.xMax + 1, tailWidth);
            }
        }
        if (!ok)
            ExitOnGifError(1, {in}, out);
        PrintRowProgress(r);
    }
    std::free(line);
}

} // namespace

int main(int argc, char **argv)
{
    int complementFlag = 0, firstFlag = 0, numberFlag = 0, helpFlag = 0, fileCount = 0;
    int chosenImage = 1;
    ClipBounds clip = {0, 0, 0, 0};
    char **fileNames = nullptr;
    const int argError =
        GetArgs(argc, argv, kControlString, &GifQuietPrint, &complementFlag, &firstFlag, &clip.xMin,
                &clip.yMin, &clip.xMax, &clip.yMax, &numberFlag, &chosenImage, &clip.xMin,
                &clip.yMin, &clip.xMax, &clip.yMax, &helpFlag, &fileCount, &fileNames);
    HandleCommandLine(PX_TOOL_FRAME(kPrintedName, kControlString), argError, helpFlag, fileCount,
                      kAtMostOneFile);

    if (firstFlag == numberFlag) {
        PrintOwnMessage(kPrintedName, "Exactly one of [-i ...] && [-n ...] please.");
        PrintUsage(kControlString);
        std::exit(1);
    }
    if (firstFlag)
        chosenImage = 1;
    Order(&clip.xMin, &clip.xMax);
    Order(&clip.yMin, &clip.yMax);
    // Only the upper bounds can be checked against the image; a negative
    // lower bound would cut outside the row.
    if (clip.xMin < 0 || clip.yMin < 0)
        ExitWithMessage(kPrintedName, "Clip bounds must not be negative.");

    GifFile *in = OpenGifInputOrExit(1, kPrintedName, fileCount, fileNames);
    GifFile *out = OpenGifOutputScreen(in, in->ScreenWidth, in->ScreenHeight);

    int imageNumber = 0;
    while (NextGifImage(in, out)) {
        if (++imageNumber == chosenImage) {
            ClipImage(in, out, imageNumber, clip, complementFlag);
        } else {
            const ImageDesc &desc = in->Image;
            out->ImageBits = in->ImageBits;
            if (!EGifPutImageDesc(out, desc.Left, desc.Top, desc.Width, desc.Height, desc.Interlace,
                                  desc.LocalMap) ||
                !CopyCodedImage(in, out))
                ExitOnGifError(1, {in}, out);
        }
    }

    CloseGifFiles(in, out);
    return 0;
}
