// The frame around every program with options: command-line errors, help,
// banner, own messages, progress lines and the fatal exits on GIF failures.
#include "tool_frame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "cmdline.h"

namespace {

#ifndef PX_VERSION
#error "PX_VERSION (major.minor of the project's version) is set by the build"
#endif

// Handles the steps that programs with options share around their own work on GIF data.
// HandleCommandLine takes a parsed command line first and either returns or ends the process. A
// stream filter then opens its input and output, lets NextGifImage copy extensions until an image
// comes up, writes that image and closes both through CloseGifFiles. Library failures in these
// helpers mostly end in ExitOnGifError, and failed allocations in ExitOutOfMemory. Messages go to
// standard error because standard output may carry the GIF itself.
const char kAuthor[] = "px developers";
const char kNotice[] = "(c) 2026 the px developers; free to use and share.";

} // namespace

CommandLineVerdict JudgeCommandLine(int argError, int helpFlag, int fileCount, FileRule rule)
{
    if (argError != 0)
        return kParseError;
    if (helpFlag)
        return kShowHelp;
    // No files at all pass kAtMostOneFile, which leaves room for standard input, while
    // kExactlyTwoFiles refuses 0, 1 and 3 alike.
    if ((rule == kAtMostOneFile && fileCount > 1) || (rule == kExactlyTwoFiles && fileCount != 2))
        return kWrongFileCount;
    return kGoOn;
}

void HandleCommandLine(const ToolFrame &frame, int argError, int helpFlag, int fileCount,
                       FileRule rule)
{
    TakeWholeProcess();
    switch (JudgeCommandLine(argError, helpFlag, fileCount, rule)) {
    case kGoOn: return;
    case kParseError:
        PrintArgError(argError);
        PrintUsage(frame.controlString);
        std::exit(1);
    case kWrongFileCount:
        PrintOwnMessage(frame.printedName,
                        rule == kExactlyTwoFiles
                            ? "Error in command line parsing - two GIF file please."
                            : "Error in command line parsing - one GIF file please.");
        PrintUsage(frame.controlString);
        std::exit(1);
    case kShowHelp:
        PrintBanner(frame);
        PrintUsage(frame.controlString);
        std::exit(0);
    }
}

void PrintBanner(const ToolFrame &frame)
{
    // PX_VERSION is joined to the literals beside it, so the build has to define it as a quoted
    // string.
    std::fprintf(stderr, "%s Version " PX_VERSION ", \t%s,\t%s,   %s\n%s\n", frame.printedName,
                 kAuthor, frame.buildDate, frame.buildTime, kNotice);
}

void PrintOwnMessage(const char *printedName, const char *text)
{
    std::fprintf(stderr, "\n%s: %s\n", printedName, text);
}

void ExitWithMessage(const char *printedName, const char *text, int status)
{
    PrintOwnMessage(printedName, text);
    std::exit(status);
}

const char kNoMemoryText[] = "Failed to allocate memory required, aborted.";

void ExitOutOfMemory(const char *printedName)
{
    ExitWithMessage(printedName, kNoMemoryText, -3);
}

void *AllocOrExit(const char *printedName, std::size_t size)
{
    void *memory = GifAllocPixels(size);
    if (!memory)
        ExitOutOfMemory(printedName);
    return memory;
}

std::size_t BackAhead(void *block, std::size_t backed, std::size_t end, std::size_t size)
{
    if (end <= backed)
        return backed;
    // Backing moves on by at least 1 MiB at a time, so most short rows return early above. With
    // nothing backed, an end of 1000 in a 5 MiB block backs the first 1 MiB; the cap at size keeps
    // the last step inside the block.
    const std::size_t upTo = std::min(size, std::max(end, backed + (std::size_t(1) << 20)));
    GifPrefault(static_cast<unsigned char *>(block) + backed, upTo - backed);
    return upTo;
}

GifPixelType *ReadStoredRows(GifFile *in, const char *printedName)
{
    const std::size_t width = in->Image.Width > 0 ? static_cast<std::size_t>(in->Image.Width) : 0;
    const int height = in->Image.Height;
    // Room for every row up to 64 MiB (untouched pages cost nothing, and a
    // block made at once can take huge pages); past that a first block of
    // about 1 MiB, doubled whenever the rows fill it, so that a picture that
    // claims more rows than it holds does not reserve them. Rows of no
    // pixels need no room at all.
    const std::size_t rows = height > 0 ? static_cast<std::size_t>(height) : 0;
    // Dividing by the width avoids overflow in a product, and the test for a width above 0 guards
    // the division. At width 2000 the limit is 33554 rows: an image of 40000 rows starts with room
    // for 524 + 1 = 525, one of 30000 gets all its rows at once.
    std::size_t capacity = width > 0 && rows > (std::size_t(64) << 20) / width
                               ? (std::size_t(1) << 20) / width + 1
                               : rows;
    GifPixelType *pixels = static_cast<GifPixelType *>(AllocOrExit(printedName, capacity * width));
    std::size_t backed = 0;
    for (int k = 0; k < height; k++) {
        if (static_cast<std::size_t>(k) == capacity) {
            // Capacity counts rows, not bytes, and goes 525, 1050, 2100 and so on up to the full
            // row count. It always grows here, because k is still below rows.
            capacity = std::min(2 * capacity, rows);
            void *grown = std::realloc(pixels, capacity * width);
            if (!grown)
                ExitOutOfMemory(printedName);
            // The block may have moved, so the old pointer is dead. backed stays valid because it
            // is an offset from the start of the block.
            pixels = static_cast<GifPixelType *>(grown);
        }
        // Covers the end of row k, and so has to run after any growth and before the row is
        // decoded.
        backed =
            BackAhead(pixels, backed, (static_cast<std::size_t>(k) + 1) * width, capacity * width);
        PrintRowProgress(k);
        if (!DGifGetLine(in, pixels + static_cast<std::size_t>(k) * width, in->Image.Width)) {
            std::free(pixels);
            return nullptr;
        }
    }
    return pixels;
}

void NoteTerminalInput(const char *name, const char *what, IgnoredArguments ignored)
{
    if (!isatty(0))
        return;
    const char *aside = ignored == kFileNamesIgnored      ? " (file names are ignored)"
                        : ignored == kAllArgumentsIgnored ? " (arguments are ignored)"
                                                          : "";
    std::fprintf(stderr, "%s: reading %s from standard input%s\n", name, what, aside);
}

GifFile *OpenGifInput(int fileCount, char **fileNames)
{
    if (fileCount > 0 && fileNames && fileNames[0])
        return DGifOpenFileName(fileNames[0]);
    return DGifOpenFileHandle(0);
}

GifFile *OpenGifInputOrExit(int status, const char *printedName, int fileCount, char **fileNames)
{
    // The note comes before the open, which may already wait for input.
    if (fileCount == 0)
        NoteTerminalInput(printedName, "a GIF file", kNothingIgnored);
    GifFile *in = OpenGifInput(fileCount, fileNames);
    if (!in)
        ExitOnGifError(status);
    return in;
}

bool CopyGifScreen(GifFile *in, GifFile *out)
{
    out->ScreenWidth = in->ScreenWidth;
    out->ScreenHeight = in->ScreenHeight;
    out->ColorResolution = in->ColorResolution;
    out->BackgroundColor = in->BackgroundColor;
    out->Version = in->Version;
    out->AspectByte = in->AspectByte;
    out->ScreenBits = in->ScreenBits;
    // Cleared first so that every early return leaves out without a map, and never with a pointer
    // to the map that in owns.
    out->ScreenMap = nullptr;
    if (!in->ScreenMap)
        return true;
    out->ScreenMap = MakeMapObject(in->ScreenMap->Count, in->ScreenMap->Entries);
    if (!out->ScreenMap)
        return false;
    // MakeMapObject is given only the count and the colours, so the sort flag is carried over
    // separately.
    GifSetMapSortFlag(out->ScreenMap, GifMapSortFlag(in->ScreenMap));
    return true;
}

int ScaledAspectByte(int aspectByte, double factor)
{
    if (aspectByte <= 0)
        return 0;
    // Undoes the offset, scales the ratio and puts the offset back: byte 49 is ratio 1, and factor
    // 2 gives 64 * 2 - 15 = 113, ratio 2. Factor 0.2 gives -2.2, which becomes 1, since 0 would
    // mean that no ratio is given.
    const double scaled = (aspectByte + 15) * factor - 15;
    return scaled < 1 ? 1 : scaled > 255 ? 255 : static_cast<int>(scaled + 0.5);
}

GifFile *OpenGifOutputScreen(GifFile *in, int width, int height, int aspectByte)
{
    GifFile *out = EGifOpenFileHandle(1);
    if (!out)
        ExitOnGifError(1, {in});
    out->Version = in->Version;
    // 0 is a value a caller can ask for, so only a negative argument means keeping the input's
    // byte.
    out->AspectByte = aspectByte >= 0 ? aspectByte : in->AspectByte;
    out->ScreenBits = in->ScreenBits;
    if (!EGifPutScreenDesc(out, width, height, in->ColorResolution, in->BackgroundColor,
                           in->ScreenMap))
        ExitOnGifError(1, {in}, out);
    return out;
}

bool NextGifImage(GifFile *in, GifFile *out)
{
    RecordType type = UndefinedRecordType;
    do {
        if (!DGifGetRecordType(in, &type))
            ExitOnGifError(1, {in}, out);
        if (type == ImageDescRecord) {
            if (!DGifGetImageDesc(in))
                ExitOnGifError(1, {in}, out);
            return true;
        }
        // Extensions are copied as they are met, which keeps them ahead of the image they precede.
        if (type == ExtensionRecord && !CopyExtension(in, out))
            ExitOnGifError(1, {in}, out);
    } while (type != TerminateRecord);
    return false;
}

void PutDerivedImageDesc(GifFile *in, GifFile *out, int left, int top, int width, int height,
                         int interlace)
{
    out->ImageBits = in->ImageBits;
    // The code size is widened only once the descriptor has been written.
    if (!EGifPutImageDesc(out, left, top, width, height, interlace, in->Image.LocalMap) ||
        !EGifWidenCodeSize(out, DGifGetCodeSize(in)))
        ExitOnGifError(1, {in}, out);
}

void PrintImageProgress(const char *printedName, int imageNumber, int left, int top, int width,
                        int height)
{
    GifQprintf("\n%s: Image %d at (%d, %d) [%dx%d]:     ", printedName, imageNumber, left, top,
               width, height);
}

void PrintRowProgress(int row)
{
    // The four backspaces match the four padded columns, so row 7 is printed as 7 and three spaces
    // and the next row lands on top of it.
    GifQprintf("\b\b\b\b%-4d", row);
}

void ExitOnGifError(int status, std::initializer_list<GifFile *> inputs, GifFile *out)
{
    // Printed before the closes, which can fail and set an error of their own.
    PrintGifError();
    for (GifFile *in : inputs)
        if (in)
            DGifCloseFile(in);
    if (out)
        EGifCloseFile(out);
    std::exit(status);
}

void CloseGifFiles(GifFile *in, GifFile *out)
{
    // in is left out of the exit call because its close has already been tried; out is still open
    // and gets closed there.
    if (!DGifCloseFile(in))
        ExitOnGifError(1, {}, out);
    if (!EGifCloseFile(out))
        ExitOnGifError(1);
}

int CloseOutputOnError(GifFile *out)
{
    int code = GifLastError();
    if (out && EGifCloseFile(out) == GIF_ERROR)
        (void)GifLastError(); // the first failure is the one reported
    return code;
}
