// pxplace: sets a new logical screen size, moves the first image or image
// number n, and copies everything else of the GIF stream record by record,
// the images' compressed data unchanged.
#include "cmdline.h"
#include "tool_frame.h"

static const char kPrintedName[] = "PxPlace";
static const char kControlString[] =
    "PxPlace q%- s%-Width|Height!d!d i%-Left|Top!d!d n%-n|Left|Top!d!d!d h%- GifFile!*s";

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
    RecordType type = UndefinedRecordType;
    do {
        if (DGifGetRecordType(in, &type) == GIF_ERROR)
            AbortGifError(in, out);
        if (type == ImageDescRecord) {
            if (DGifGetImageDesc(in) == GIF_ERROR)
                AbortGifError(in, out);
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
            if (EGifPutImageDesc(out, left, top, image.Width, image.Height, image.Interlace,
                                 image.LocalMap) == GIF_ERROR ||
                CopyCodedImage(in, out) == GIF_ERROR)
                AbortGifError(in, out);
        } else if (type == ExtensionRecord) {
            if (CopyExtensionFirstBlock(in, out) == GIF_ERROR)
                AbortGifError(in, out);
        }
    } while (type != TerminateRecord);
}

int main(int argc, char **argv)
{
    PlaceOptions opt{};
    int helpFlag = 0, fileCount = 0;
    char **fileNames = nullptr;
    int error = GetArgs(argc, argv, kControlString, &GifQuietPrint, &opt.screenFlag,
                        &opt.screenWidth, &opt.screenHeight, &opt.firstFlag, &opt.firstLeft,
                        &opt.firstTop, &opt.numberFlag, &opt.number, &opt.numberLeft,
                        &opt.numberTop, &helpFlag, &fileCount, &fileNames);
    HandleCommandLine(PX_TOOL_FRAME(kPrintedName, kControlString), error, helpFlag, fileCount,
                      kAtMostOneFile);

    GifFile *in = OpenGifInput(fileCount, fileNames);
    if (!in)
        AbortGifError(nullptr, nullptr);
    GifFile *out = EGifOpenFileHandle(1);
    if (!out)
        AbortGifError(in, nullptr);

    int width = opt.screenFlag ? opt.screenWidth : in->ScreenWidth;
    int height = opt.screenFlag ? opt.screenHeight : in->ScreenHeight;
    if (EGifPutScreenDesc(out, width, height, in->ColorResolution, in->BackgroundColor,
                          in->ScreenMap) == GIF_ERROR)
        AbortGifError(in, out);
    CopyRecords(in, out, opt);

    CloseGifFiles(in, out);
    return 0;
}
