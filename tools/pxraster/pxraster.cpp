// pxraster: a raw file of 8-bit pixels (no header; size from -s) into a GIF
// file with one image, coloured by a colour map text file (-p) or by the
// built-in 16-colour map.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdline.h"
#include "colormap_file.h"
#include "tool_frame.h"
#include "program_names.h"

namespace {

constexpr const char *kControlString = kProgramNames[kPxRasterProgram].controlString;
constexpr const char *kPrintedName = kProgramNames[kPxRasterProgram].printedName;

// The largest width or height a GIF image can have.
constexpr int kMaxGifSize = 65535;

const RgbColor DefaultRawMap[16] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 170, 0}, {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

const char kWarningLine[] = "\nPxRaster: Warning: RAW data color > maximum color map entry.\n";

// count copies of the out-of-range warning, a few writes for a whole row.
void PrintRangeWarnings(int count)
{
    constexpr int kPerWrite = 64;
    constexpr std::size_t kLength = sizeof kWarningLine - 1;
    static char block[kPerWrite * kLength];
    static int blockCopies = 0;
    if (blockCopies == 0) {
        for (int i = 0; i < kPerWrite; i++)
            std::memcpy(block + i * kLength, kWarningLine, kLength);
        blockCopies = kPerWrite;
    }
    while (count > 0) {
        int copies = count < kPerWrite ? count : kPerWrite;
        std::fwrite(block, kLength, static_cast<std::size_t>(copies), stderr);
        count -= copies;
    }
}

// Prints the library's message for a failure and gives its code as the exit
// status, never 0 (which would read as success).
int FailureStatus(int code)
{
    PrintGifErrorCode(code);
    return (code & 0xff) != 0 ? code : 1;
}

ColorMap *ReadMapFile(const char *name)
{
    std::FILE *file = std::fopen(name, "r");
    if (file == nullptr)
        ExitWithMessage(kPrintedName, "Failed to open COLOR MAP file (not exists!?).", 2);
    ColorMap *map = MakeMapObject(256, nullptr);
    if (map == nullptr)
        ExitWithMessage(kPrintedName, "Failed to allocate bitmap, aborted.", 3);
    ColorMapFileResult result = ReadColorMapFile(file, map->Entries);
    std::fclose(file);
    if (result.status == kColorMapFileEmpty)
        ExitWithMessage(kPrintedName, "COLOR MAP file holds no entry, aborted.", 2);
    if (result.status == kColorMapFileBadEntry) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "COLOR MAP file entry %d (line %d) is not four integers, aborted.",
                      result.badEntry, result.badLine);
        ExitWithMessage(kPrintedName, text, 2);
    }
    return map;
}

// Writes the GIF of the raw pixels read from raw to standard output: 0 on
// success, else the GIF library's error code. A raw input that ends early
// ends the program with status 3.
int WriteRawGif(std::FILE *raw, int width, int height, const ColorMap *map)
{
    GifPixelType *row = static_cast<GifPixelType *>(std::malloc(static_cast<std::size_t>(width)));
    if (row == nullptr)
        ExitWithMessage(kPrintedName, "Failed to allocate scan line, aborted.", 3);

    GifFile *out = EGifOpenFileHandle(1);
    if (out == nullptr) {
        std::free(row);
        return FailureStatus(CloseOutputOnError(nullptr));
    }
    if (!EGifPutScreenDesc(out, width, height, map->Depth, 0, map) ||
        !EGifPutImageDesc(out, 0, 0, width, height, 0, nullptr)) {
        std::free(row);
        return FailureStatus(CloseOutputOnError(out));
    }

    PrintImageProgress(kPrintedName, 1, 0, 0, width, height);
    const int count = map->Count;
    // The image's codes are as wide as the map's index: a value beyond the
    // map keeps the low bits that fit (modulo 16 with the built-in map).
    const GifPixelType indexMask = static_cast<GifPixelType>((1 << map->Depth) - 1);
    for (int r = 0; r < height; r++) {
        if (std::fread(row, 1, static_cast<std::size_t>(width), raw) !=
            static_cast<std::size_t>(width)) {
            // Hand the rows written so far to standard output before leaving.
            EGifCloseFile(out);
            ExitWithMessage(kPrintedName, "RAW input file ended prematurely.", 3);
        }
        int outOfRange = 0;
        for (int x = 0; x < width; x++)
            outOfRange += row[x] >= count;
        if (outOfRange > 0) {
            PrintRangeWarnings(outOfRange);
            for (int x = 0; x < width; x++)
                row[x] &= indexMask;
        }
        if (!EGifPutLine(out, row, width)) {
            std::free(row);
            return FailureStatus(CloseOutputOnError(out));
        }
        PrintRowProgress(r);
    }

    std::free(row);
    if (!EGifCloseFile(out))
        return FailureStatus(GifLastError());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int sizeFlag = 0, width = 0, height = 0;
    int mapFlag = 0;
    char *mapFileName = nullptr;
    int helpFlag = 0;
    int fileCount = 0;
    char **fileNames = nullptr;
    int error = GetArgs(argc, argv, kControlString, &GifQuietPrint, &sizeFlag, &width, &height,
                        &mapFlag, &mapFileName, &helpFlag, &fileCount, &fileNames);
    HandleCommandLine(PX_TOOL_FRAME(kPrintedName, kControlString), error, helpFlag, fileCount,
                      kAtMostOneFile);

    if (width < 1 || width > kMaxGifSize || height < 1 || height > kMaxGifSize)
        ExitWithMessage(kPrintedName,
                        "Width and Height (-s) should be in the range 1..65535, aborted.");

    ColorMap *map = nullptr;
    if (mapFlag && mapFileName != nullptr) {
        map = ReadMapFile(mapFileName);
    } else {
        map = MakeMapObject(16, DefaultRawMap);
        if (map == nullptr)
            ExitWithMessage(kPrintedName, "Failed to allocate bitmap, aborted.", 3);
    }

    std::FILE *raw = stdin;
    if (fileCount == 1) {
        raw = std::fopen(fileNames[0], "rb");
        if (raw == nullptr)
            ExitWithMessage(kPrintedName, "Failed to open RAW image file (not exists!?).", 2);
    } else {
        NoteTerminalInput(kPrintedName, "raw pixels", kNothingIgnored);
    }
    static char rawBuffer[1 << 16];
    std::setvbuf(raw, rawBuffer, _IOFBF, sizeof rawBuffer);

    int status = WriteRawGif(raw, width, height, map);
    FreeMapObject(map);
    return status;
}
