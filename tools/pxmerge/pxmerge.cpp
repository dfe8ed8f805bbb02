// pxmerge: lays the first images of two GIF files of the same size over each
// other and writes one merged image to standard output. Where the first image
// (or, with -m, the first image of a mask file) shows its file's background
// colour, the second image shows through; elsewhere the first image is kept.
// The output's global map is the union of the two images' maps, and the
// second image's pixels are translated into it.
//
// The images stream row by row. Rows are paired by their place in the
// picture: an input whose row order (interlaced or not) differs from the
// first image's is read whole beforehand so that its rows can be taken in
// the first image's order.

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmdline.h"
#include "pxgif.h"
#include "tool_frame.h"
#include "program_names.h"

namespace {

constexpr const char *kControlString = kProgramNames[kPxMergeProgram].controlString;
constexpr const char *kPrintedName = kProgramNames[kPxMergeProgram].printedName;

// The open GIF handles, handed whole to ExitOnGifError.
struct MergeFiles {
    GifFile *first = nullptr;
    GifFile *second = nullptr;
    GifFile *mask = nullptr;
    GifFile *out = nullptr;
};

[[noreturn]] void Abort(const MergeFiles &files)
{
    ExitOnGifError(1, {files.first, files.second, files.mask}, files.out);
}

// Reads records up to the first image descriptor and reads that descriptor;
// extensions before it are dropped (the record reader skips what is left
// unread). A failed read ends the run
// with the library's error; a file that ends without an image, with a
// message naming it (the library has no error to report then).
void SkipToFirstImage(GifFile *f, const char *noImage, const MergeFiles &files)
{
    for (;;) {
        RecordType type = UndefinedRecordType;
        if (DGifGetRecordType(f, &type) == GIF_ERROR)
            Abort(files);
        switch (type) {
        case ImageDescRecord:
            if (DGifGetImageDesc(f) == GIF_ERROR)
                Abort(files);
            return;
        case TerminateRecord: ExitWithMessage(kPrintedName, noImage, 1);
        default: break;
        }
    }
}

// Where the rows of one input come from: its stored lines one by one when
// its row order is the first image's, else its whole picture read ahead.
struct RowSource {
    GifFile *file = nullptr;
    int width = 0;
    GifPixelType *line = nullptr;    // the streamed line
    GifPixelType *picture = nullptr; // whole picture, rows from the top, or null
};

RowSource MakeRowSource(GifFile *f, int firstInterlace, const MergeFiles &files)
{
    RowSource src;
    src.file = f;
    src.width = f->Image.Width;
    src.line =
        static_cast<GifPixelType *>(AllocOrExit(kPrintedName, static_cast<size_t>(src.width)));
    if ((f->Image.Interlace != 0) != (firstInterlace != 0)) {
        src.picture = static_cast<GifPixelType *>(AllocOrExit(
            kPrintedName, static_cast<size_t>(src.width) * static_cast<size_t>(f->Image.Height)));
        if (DGifGetImagePixels(f, src.picture) == GIF_ERROR)
            Abort(files);
    }
    return src;
}

// The row of the picture at pictureRow, which is the next stored row when
// the input streams.
const GifPixelType *NextRow(RowSource &src, int pictureRow, const MergeFiles &files)
{
    if (src.picture != nullptr)
        return src.picture + static_cast<size_t>(pictureRow) * static_cast<size_t>(src.width);
    if (DGifGetLine(src.file, src.line, src.width) == GIF_ERROR)
        Abort(files);
    return src.line;
}

// Picture row of each stored row of an image of this height.
std::vector<int> StoredRowOrder(int height, int interlace)
{
    std::vector<int> order;
    order.reserve(static_cast<size_t>(height));
    for (int k = 0; k < height; ++k)
        order.push_back(interlace != 0 ? GifInterlacedRow(height, k) : k);
    return order;
}

// Keeps line1 where select differs from background, else takes the second
// image's pixel translated into the union map.
void CombineLine(const GifPixelType *select, int background, const GifPixelType *line1,
                 const GifPixelType *line2, const GifPixelType *trans, GifPixelType *out, int width)
{
    for (int j = 0; j < width; ++j)
        out[j] = select[j] != background ? line1[j] : trans[line2[j]];
}

} // namespace

int main(int argc, char **argv)
{
    const ToolFrame frame = PX_TOOL_FRAME(kPrintedName, kControlString);
    int maskFlag = 0, helpFlag = 0, fileCount = 0;
    char *maskName = nullptr;
    char **fileNames = nullptr;
    const int argError = GetArgs(argc, argv, kControlString, &GifQuietPrint, &maskFlag, &maskName,
                                 &helpFlag, &fileCount, &fileNames);
    HandleCommandLine(frame, argError, helpFlag, fileCount, kExactlyTwoFiles);

    MergeFiles files;
    if ((files.first = DGifOpenFileName(fileNames[0])) == nullptr)
        Abort(files);
    if ((files.second = DGifOpenFileName(fileNames[1])) == nullptr)
        Abort(files);
    if (maskFlag && (files.mask = DGifOpenFileName(maskName)) == nullptr)
        Abort(files);

    SkipToFirstImage(files.first, "No image in GIF file 1.", files);
    SkipToFirstImage(files.second, "No image in GIF file 2.", files);
    if (files.mask != nullptr)
        SkipToFirstImage(files.mask, "No image in the mask GIF file.", files);

    const ImageDesc &first = files.first->Image;
    const ImageDesc &second = files.second->Image;
    if (second.Width != first.Width || second.Height != first.Height ||
        (files.mask != nullptr &&
         (files.mask->Image.Width != first.Width || files.mask->Image.Height != first.Height)))
        ExitWithMessage(kPrintedName, "Given GIF files have different image dimensions.");

    if ((files.out = EGifOpenFileHandle(1)) == nullptr)
        Abort(files);

    // The line buffers; an input whose row order differs from the first
    // image's is read whole here, before anything is written.
    const int width = first.Width, height = first.Height;
    GifPixelType *line1 =
        static_cast<GifPixelType *>(AllocOrExit(kPrintedName, static_cast<size_t>(width)));
    GifPixelType *outLine =
        static_cast<GifPixelType *>(AllocOrExit(kPrintedName, static_cast<size_t>(width)));
    RowSource source2 = MakeRowSource(files.second, first.Interlace, files);
    RowSource maskSource;
    if (files.mask != nullptr)
        maskSource = MakeRowSource(files.mask, first.Interlace, files);

    const ColorMap *map1 = first.LocalMap != nullptr ? first.LocalMap : files.first->ScreenMap;
    if (map1 == nullptr)
        ExitWithMessage(kPrintedName, "Neither Screen nor Image color map exists - GIF file 1.");
    const ColorMap *map2 = second.LocalMap != nullptr ? second.LocalMap : files.second->ScreenMap;
    if (map2 == nullptr)
        ExitWithMessage(kPrintedName, "Neither Screen nor Image color map exists - GIF file 2.");

    // Pixel values beyond the second map have no colour; they map to entry 0.
    GifPixelType trans[256] = {};
    ColorMap *unionMap = UnionColorMap(map1, map2, trans);
    if (unionMap == nullptr)
        ExitWithMessage(kPrintedName, "Unioned color map is too big (>256 colors).");

    // The first file's signature and aspect byte; the map is a new one.
    files.out->Version = files.first->Version;
    files.out->AspectByte = files.first->AspectByte;
    if (EGifPutScreenDesc(files.out, files.first->ScreenWidth, files.first->ScreenHeight,
                          unionMap->Depth, files.first->BackgroundColor, unionMap) == GIF_ERROR ||
        EGifPutImageDesc(files.out, first.Left, first.Top, width, height, first.Interlace,
                         nullptr) == GIF_ERROR)
        Abort(files);

    const std::vector<int> pictureRows = StoredRowOrder(height, first.Interlace);

    const ImageDesc &written = files.out->Image;
    PrintImageProgress(kPrintedName, 1, written.Left, written.Top, written.Width, written.Height);
    for (int i = 0; i < height; ++i) {
        if (DGifGetLine(files.first, line1, width) == GIF_ERROR)
            Abort(files);
        const int y = pictureRows[static_cast<size_t>(i)];
        const GifPixelType *line2 = NextRow(source2, y, files);
        if (files.mask != nullptr)
            CombineLine(NextRow(maskSource, y, files), files.mask->BackgroundColor, line1, line2,
                        trans, outLine, width);
        else
            CombineLine(line1, files.first->BackgroundColor, line1, line2, trans, outLine, width);
        if (EGifPutLine(files.out, outLine, width) == GIF_ERROR)
            Abort(files);
        PrintRowProgress(i);
    }

    FreeMapObject(unionMap);
    GifFile *closing = files.first;
    files.first = nullptr;
    if (DGifCloseFile(closing) == GIF_ERROR)
        Abort(files);
    closing = files.second;
    files.second = nullptr;
    if (DGifCloseFile(closing) == GIF_ERROR)
        Abort(files);
    closing = files.out;
    files.out = nullptr;
    if (EGifCloseFile(closing) == GIF_ERROR)
        Abort(files);
    if (files.mask != nullptr) {
        closing = files.mask;
        files.mask = nullptr;
        if (DGifCloseFile(closing) == GIF_ERROR)
            Abort(files);
    }
    std::free(line1);
    std::free(outLine);
    std::free(source2.line);
    std::free(source2.picture);
    std::free(maskSource.line);
    std::free(maskSource.picture);
    return 0;
}
