// pxplace: sets a new logical screen size, moves the first image or image
// number n, and copies everything else of the GIF stream record by record,
// the images' compressed data unchanged.
#include "cmdline.h"
#include "tool_frame.h"
#include "program_names.h"

constexpr const char *kControlString = kProgramNames[kPxPlaceProgram].controlString;
constexpr const char *kPrintedName = kProgramNames[kPxPlaceProgram].printedName;

struct PlaceOptions {
    int screenFlag, screenWidth, screenHeight;
    int firstFlag, firstLeft, firstTop;
    int numberFlag, number, numberLeft, numberTop;
};

// Copies the records after the screen descriptor up to the terminator, the
// chosen image descriptors moved.
static void CopyRecords(GifFile *in, GifFile *out, const PlaceOptions &opt)
{
    long long imageCount = 0; // wide enough for any stream
    while (NextGifImage(in, out)) {
        ++imageCount;
        const ImageDesc &image = in->Image;
        int left = image.Left, top = image.Top;
        if (imageCount == 1 && opt.firstFlag) {
            left = opt.firstLeft;
            top = opt.firstTop;
        } else if (opt.numberFlag && imageCount == opt.number) {
            left = opt.numberLeft;
            top = opt.numberTop;
        }
        out->ImageBits = in->ImageBits;
        if (EGifPutImageDesc(out, left, top, image.Width, image.Height, image.Interlace,
                             image.LocalMap) == GIF_ERROR ||
            CopyCodedImage(in, out) == GIF_ERROR)
            ExitOnGifError(1, {in}, out);
    }
}

int main(int argc, char **argv)
{
    PlaceOptions opt{};
    int helpFlag = 0, fileCount = 0;
    char **fileNames = nullptr;
    int error =
        GetArgs(argc, argv, kControlString, &GifQuietPrint, &opt.screenFlag, &opt.screenWidth,
                &opt.screenHeight, &opt.firstFlag, &opt.firstLeft, &opt.firstTop, &opt.numberFlag,
                &opt.number, &opt.numberLeft, &opt.numberTop, &helpFlag, &fileCount, &fileNames);
    HandleCommandLine(PX_TOOL_FRAME(kPrintedName, kControlString), error, helpFlag, fileCount,
                      kAtMostOneFile);

    GifFile *in = OpenGifInputOrExit(1, kPrintedName, fileCount, fileNames);
    GifFile *out = OpenGifOutputScreen(in, opt.screenFlag ? opt.screenWidth : in->ScreenWidth,
                                       opt.screenFlag ? opt.screenHeight : in->ScreenHeight);
    CopyRecords(in, out, opt);

    CloseGifFiles(in, out);
    return 0;
}
