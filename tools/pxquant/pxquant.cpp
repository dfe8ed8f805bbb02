// pxquant: a raw true-colour picture (no header; size from -s), either one
// stream of interleaved red, green, blue bytes or three planes in the files
// name.R, name.G and name.B, into a GIF file with one image whose colour map
// of 2^n entries (-c n, 8 by default) the colour quantizer chooses.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cmdline.h"
#include "tool_frame.h"
#include "program_names.h"

namespace {

constexpr const char *kControlString = kProgramNames[kPxQuantProgram].controlString;
constexpr const char *kPrintedName = kProgramNames[kPxQuantProgram].printedName;

const char kCannotOpen[] = "Can't open input file name.";
const char kEndedEarly[] = "Input file(s) terminated prematurly.";

// The largest width or height a GIF image can have.
constexpr int kMaxGifSize = 65535;
// Colour map sizes a GIF file can carry: 2^1 to 2^8 entries.
constexpr int kMinColorBits = 1;
constexpr int kMaxColorBits = 8;

// The three colour planes of the picture, width x height bytes each.
struct RgbPlanes {
    GifByteType *red, *green, *blue;
};

std::FILE *OpenInput(const std::string &name)
{
    std::FILE *file = std::fopen(name.c_str(), "rb");
    if (!file)
        ExitWithMessage(kPrintedName, kCannotOpen);
    return file;
}

// Reads exactly size bytes or ends the program.
void ReadBlock(std::FILE *file, GifByteType *buffer, std::size_t size)
{
    if (std::fread(buffer, 1, size, file) != size)
        ExitWithMessage(kPrintedName, kEndedEarly);
}

// Backs the planes (size bytes each, the first backed bytes backed) ahead of
// rows about to fill them up to byte end; returns how far they are backed.
std::size_t BackPlanes(const RgbPlanes &planes, std::size_t backed, std::size_t end,
                       std::size_t size)
{
    BackAhead(planes.red, backed, end, size);
    BackAhead(planes.green, backed, end, size);
    return BackAhead(planes.blue, backed, end, size);
}

// Interleaved triples, a row at a time, split into the planes.
void ReadInterleaved(std::FILE *in, int width, int height, const RgbPlanes &planes)
{
    const std::size_t w = std::size_t(width);
    const std::size_t size = w * std::size_t(height);
    GifByteType *row = static_cast<GifByteType *>(AllocOrExit(kPrintedName, 3 * w));
    std::size_t backed = 0;
    for (int i = 0; i < height; ++i) {
        PrintRowProgress(i);
        ReadBlock(in, row, 3 * w);
        const std::size_t base = std::size_t(i) * w;
        backed = BackPlanes(planes, backed, base + w, size);
        GifByteType *red = planes.red + base, *green = planes.green + base,
                    *blue = planes.blue + base;
        for (std::size_t j = 0; j < w; ++j) {
            red[j] = row[3 * j];
            green[j] = row[3 * j + 1];
            blue[j] = row[3 * j + 2];
        }
    }
    std::free(row);
    std::fclose(in);
}

// Three plane files, a row of each at a time.
void ReadPlanes(std::FILE *const files[3], int width, int height, const RgbPlanes &planes)
{
    const std::size_t w = std::size_t(width);
    const std::size_t size = w * std::size_t(height);
    std::size_t backed = 0;
    for (int i = 0; i < height; ++i) {
        PrintRowProgress(i);
        const std::size_t base = std::size_t(i) * w;
        backed = BackPlanes(planes, backed, base + w, size);
        ReadBlock(files[0], planes.red + base, w);
        ReadBlock(files[1], planes.green + base, w);
        ReadBlock(files[2], planes.blue + base, w);
    }
    for (int k = 0; k < 3; ++k)
        std::fclose(files[k]);
}

// The picture from the named file(s), or interleaved from standard input.
RgbPlanes ReadPicture(int fileCount, char **fileNames, int oneFile, int width, int height)
{
    const std::size_t size = std::size_t(width) * std::size_t(height);
    RgbPlanes planes = {static_cast<GifByteType *>(AllocOrExit(kPrintedName, size)),
                        static_cast<GifByteType *>(AllocOrExit(kPrintedName, size)),
                        static_cast<GifByteType *>(AllocOrExit(kPrintedName, size))};
    std::FILE *files[3] = {stdin, nullptr, nullptr};
    const bool interleaved = fileCount == 0 || oneFile;
    if (fileCount > 0) {
        const std::string name = fileNames[0];
        if (oneFile) {
            files[0] = OpenInput(name);
        } else {
            // Plane names are built whatever the length of the stem.
            files[0] = OpenInput(name + ".R");
            files[1] = OpenInput(name + ".G");
            files[2] = OpenInput(name + ".B");
        }
    } else {
        NoteTerminalInput(kPrintedName, "RGB pixels", kNothingIgnored);
    }
    GifQprintf("\n%s: RGB image:     ", kPrintedName);
    if (interleaved)
        ReadInterleaved(files[0], width, height, planes);
    else
        ReadPlanes(files, width, height, planes);
    return planes;
}

// The one full-screen image, rows top first, the counter counting down.
void WriteGif(int width, int height, int colorBits, const ColorMap *map,
              const GifPixelType *indexes)
{
    GifFile *out = EGifOpenFileHandle(1);
    if (!out)
        ExitOnGifError(1);
    if (EGifPutScreenDesc(out, width, height, colorBits, 0, map) == GIF_ERROR ||
        EGifPutImageDesc(out, 0, 0, width, height, 0, nullptr) == GIF_ERROR)
        ExitOnGifError(1, {}, out);
    PrintImageProgress(kPrintedName, 1, out->Image.Left, out->Image.Top, out->Image.Width,
                       out->Image.Height);
    for (int i = 0; i < height; ++i) {
        if (EGifPutLine(out, indexes + std::size_t(i) * std::size_t(width), width) == GIF_ERROR)
            ExitOnGifError(1, {}, out);
        PrintRowProgress(height - i - 1);
    }
    // A failed close has freed the output already.
    if (EGifCloseFile(out) == GIF_ERROR)
        ExitOnGifError(1);
}

} // namespace

int main(int argc, char **argv)
{
    int colorFlag = 0, colorBits = 8, oneFile = 0, sizeFlag = 0, width = 0, height = 0;
    int helpFlag = 0, fileCount = 0;
    char **fileNames = nullptr;
    int error = GetArgs(argc, argv, kControlString, &GifQuietPrint, &colorFlag, &colorBits,
                        &oneFile, &sizeFlag, &width, &height, &helpFlag, &fileCount, &fileNames);
    HandleCommandLine(PX_TOOL_FRAME(kPrintedName, kControlString), error, helpFlag, fileCount,
                      kAtMostOneFile);

    // A GIF colour map has 2 to 256 entries, an image 1 to 65535 pixels a
    // side: anything else is refused before the input is read.
    if (colorBits < kMinColorBits || colorBits > kMaxColorBits)
        ExitWithMessage(kPrintedName, "Color bits (-c) should be in the range 1..8, aborted.");
    if (width < 1 || width > kMaxGifSize || height < 1 || height > kMaxGifSize)
        ExitWithMessage(kPrintedName,
                        "Width and Height (-s) should be in the range 1..65535, aborted.");
    int colorMapSize = 1 << colorBits;

    RgbPlanes planes = ReadPicture(fileCount, fileNames, oneFile, width, height);

    ColorMap *map = MakeMapObject(colorMapSize, nullptr);
    if (!map)
        ExitOutOfMemory(kPrintedName);
    GifPixelType *indexes = static_cast<GifPixelType *>(
        AllocOrExit(kPrintedName, std::size_t(width) * std::size_t(height)));
    if (QuantizeBuffer(unsigned(width), unsigned(height), &colorMapSize, planes.red, planes.green,
                       planes.blue, indexes, map->Entries) == GIF_ERROR)
        ExitOnGifError(1);
    std::free(planes.red);
    std::free(planes.green);
    std::free(planes.blue);

    WriteGif(width, height, colorBits, map, indexes);
    FreeMapObject(map);
    std::free(indexes);
    return 0;
}
