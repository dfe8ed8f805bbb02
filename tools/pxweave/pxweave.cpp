// pxweave: rewrites the pixel rows of every image of a GIF stream in the
// interlaced order (-i) or top row first, leaving everything else as it was.
// One image at a time is held in memory.

#include <cstddef>
#include <cstdlib>

#include "cmdline.h"
#include "pxgif.h"
#include "tool_frame.h"
#include "program_names.h"

namespace {

constexpr const char *kControlString = kProgramNames[kPxWeaveProgram].controlString;
constexpr const char *kPrintedName = kProgramNames[kPxWeaveProgram].printedName;

int imageCount = 0;

// One image in memory: Width x Height colour indexes, rows in the order the
// input image stores them; stored[y] is the stored row of picture row y, and
// order the picture rows in the order the output stores them.
struct ImageRows {
    GifPixelType *pixels;
    int *stored;
    int *order;
};

void FillRowOrder(int height, int interlace, int *order)
{
    for (int k = 0; k < height; k++)
        order[k] = interlace ? GifInterlacedRow(height, k) : k;
}

void FreeImageRows(ImageRows *image)
{
    std::free(image->pixels);
    std::free(image->stored);
    std::free(image->order);
    *image = ImageRows{nullptr, nullptr, nullptr};
}

// Reads the pixels of the image whose descriptor was just read, in stored
// row order.
int ReadImageRows(GifFile *in, ImageRows *image)
{
    const ImageDesc desc = in->Image;
    const std::size_t height = desc.Height > 0 ? static_cast<std::size_t>(desc.Height) : 0;
    image->stored = static_cast<int *>(AllocOrExit(kPrintedName, height * sizeof(int)));
    image->order = static_cast<int *>(AllocOrExit(kPrintedName, height * sizeof(int)));
    FillRowOrder(desc.Height, desc.Interlace, image->order);
    for (int k = 0; k < desc.Height; k++)
        image->stored[image->order[k]] = k;

    PrintImageProgress(kPrintedName, ++imageCount, desc.Left, desc.Top, desc.Width, desc.Height);
    image->pixels = ReadStoredRows(in, kPrintedName);
    return image->pixels ? GIF_OK : GIF_ERROR;
}

// Writes the rows in the order the output's current descriptor asks for,
// then frees them.
int WriteImageRows(GifFile *out, ImageRows *image)
{
    const ImageDesc desc = out->Image;
    const std::size_t width = desc.Width > 0 ? static_cast<std::size_t>(desc.Width) : 0;
    FillRowOrder(desc.Height, desc.Interlace, image->order);
    for (int k = 0; k < desc.Height; k++) {
        PrintRowProgress(desc.Height - k);
        const std::size_t row = static_cast<std::size_t>(image->stored[image->order[k]]);
        if (desc.Width > 0 && !EGifPutLine(out, image->pixels + row * width, desc.Width))
            return GIF_ERROR;
    }
    FreeImageRows(image);
    return GIF_OK;
}

} // namespace

int main(int argc, char **argv)
{
    int interlaceFlag = 0, sequentialFlag = 0, helpFlag = 0, fileCount = 0;
    char **fileNames = nullptr;
    const int argError = GetArgs(argc, argv, kControlString, &GifQuietPrint, &interlaceFlag,
                                 &sequentialFlag, &helpFlag, &fileCount, &fileNames);
    HandleCommandLine(PX_TOOL_FRAME(kPrintedName, kControlString), argError, helpFlag, fileCount,
                      kAtMostOneFile);

    GifFile *in = OpenGifInputOrExit(1, kPrintedName, fileCount, fileNames);
    GifFile *out = OpenGifOutputScreen(in, in->ScreenWidth, in->ScreenHeight);

    while (NextGifImage(in, out)) {
        const ImageDesc desc = in->Image;
        PutDerivedImageDesc(in, out, desc.Left, desc.Top, desc.Width, desc.Height,
                            interlaceFlag ? 1 : 0);
        ImageRows image = {nullptr, nullptr, nullptr};
        if (!ReadImageRows(in, &image) || !WriteImageRows(out, &image))
            ExitOnGifError(1, {in}, out);
    }

    CloseGifFiles(in, out);
    return 0;
}
