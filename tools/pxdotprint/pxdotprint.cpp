// pxdotprint: prints the logical screen of a GIF file on an Epson-compatible
// 8-pin dot-matrix printer. Each canvas pixel becomes one dot or none, by
// background colour, by a brightness threshold or by ordered dithering; the
// dots go out as ESC/P bit-image bands of eight rows, one pixel per dot.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cmdline.h"
#include "pxgif.h"
#include "screen_canvas.h"
#include "tool_frame.h"
#include "program_names.h"

constexpr const char *kControlString = kProgramNames[kPxDotPrintProgram].controlString;
constexpr const char *kPrintedName = kProgramNames[kPxDotPrintProgram].printedName;

enum Mapping {
    kBackgroundMapping = 0,
    kThresholdMapping = 1,
    kDitherMapping = 2
};

// Ordered dither matrices of the cell sizes 2, 3 and 4: a position gets a
// dot when its value is at most the cell's level.
static const int kDitherMatrix[3][4][4] = {
    {{1, 3}, {4, 2}},
    {{7, 9, 5}, {2, 1, 4}, {6, 3, 8}},
    {{1, 9, 3, 11}, {13, 5, 15, 7}, {4, 12, 2, 10}, {16, 8, 14, 6}},
};

// Largest number of columns one double-density command can announce: its
// count, twice the columns, has two bytes.
constexpr int kMaxDoubleDensityColumns = 0xffff / 2;

struct PrintOptions {
    int ditherSize = 2;   // D, 2 to 4
    int threshold = 5000; // T, on the intensity scale 0 to 25500
    int mapping = kBackgroundMapping;
    int invert = 0;
    int doubleDensity = 0;
    const char *printerName = ""; // empty: standard output
};

struct PrinterOutput {
    FILE *file;
    int margin; // blanks ahead of each band that has a dot
    int doubleDensity;
    GifByteType *twice; // room for every band byte written twice
};

static void PutPrinterBytes(PrinterOutput *output, const GifByteType *bytes, int count)
{
    std::fwrite(bytes, 1, static_cast<std::size_t>(count), output->file);
}

static void PutPrinterBytesTwice(PrinterOutput *output, const GifByteType *bytes, int count)
{
    GifByteType *out = output->twice;
    for (int i = 0; i < count; i++) {
        *out++ = bytes[i];
        *out++ = bytes[i];
    }
    PutPrinterBytes(output, output->twice, 2 * count);
}

// Position of the last byte that is not 0, plus one.
static int TrimmedWidth(const GifByteType *band, int width)
{
    int n = width;
    while (n > 0 && band[n - 1] == 0)
        n--;
    return n;
}

// One band: margin, bit-image command and the first n column bytes, then a
// line end; a band without dots is the line end alone.
static void SendBand(PrinterOutput *output, const GifByteType *band, int n)
{
    static const GifByteType kLineEnd[2] = {0x0d, 0x0a};
    static const GifByteType kBlanks[40] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                            ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    if (n > 0) {
        if (output->margin > 0)
            PutPrinterBytes(output, kBlanks, output->margin);
        if (!output->doubleDensity) {
            const GifByteType command[4] = {0x1b, 0x4b, static_cast<GifByteType>(n % 256),
                                            static_cast<GifByteType>(n / 256)};
            PutPrinterBytes(output, command, 4);
            PutPrinterBytes(output, band, n);
        } else {
            // Wider bands than one command can announce follow on in
            // further commands on the same line.
            for (int start = 0; start < n; start += kMaxDoubleDensityColumns) {
                const int columns =
                    n - start < kMaxDoubleDensityColumns ? n - start : kMaxDoubleDensityColumns;
                const GifByteType command[4] = {0x1b, 0x4c,
                                                static_cast<GifByteType>(2 * columns % 256),
                                                static_cast<GifByteType>(2 * columns / 256)};
                PutPrinterBytes(output, command, 4);
                PutPrinterBytesTwice(output, band + start, columns);
            }
        }
    }
    PutPrinterBytes(output, kLineEnd, 2);
}

// Fills stripRows rows of strip with the dither results of the canvas rows
// from firstRow on, cell by cell of D by D pixels. A cell cut short by the
// right edge or the bottom of a small screen is dithered as a full cell of
// the same mean brightness.
static void DitherStrip(const ScreenCanvas &canvas, int firstRow, int width, GifByteType *strip[4],
                        int stripRows, const PrintOptions &options)
{
    const int d = options.ditherSize;
    const int(*matrix)[4] = kDitherMatrix[d - 2];
    for (int c = 0; c < width; c += d) {
        const int columns = width - c < d ? width - c : d;
        int sum = 0;
        for (int r = 0; r < stripRows; r++) {
            const GifPixelType *pixels = canvas.Rows[firstRow + r] + c;
            for (int i = 0; i < columns; i++)
                sum += canvas.Intensity[pixels[i]];
        }
        if (stripRows * columns != d * d)
            sum = sum * d * d / (stripRows * columns);
        const int level = (5000 * (sum / 2550)) / (10 * options.threshold);
        for (int r = 0; r < stripRows; r++)
            for (int i = 0; i < columns; i++)
                strip[r][c + i] = matrix[r][i] <= level ? 1 : 0;
    }
}

// Opens the output, writes the canvas band by band and closes the output.
static void WritePrinterData(const ScreenCanvas &canvas, int width, int height,
                             const PrintOptions &options)
{
    PrinterOutput output = {stdout, 0, options.doubleDensity, nullptr};
    if (options.printerName[0] != '\0') {
        output.file = std::fopen(options.printerName, "wb");
        if (output.file == nullptr)
            ExitWithMessage(kPrintedName, "Failed to open output (printer) file.");
    }
    std::setvbuf(output.file, nullptr, _IOFBF, 1 << 16);

    // The band starts empty, so a short first band counts only its own dots.
    const std::size_t rowBytes = static_cast<std::size_t>(width) + 1;
    GifByteType *band = static_cast<GifByteType *>(std::calloc(rowBytes, 1));
    output.twice = static_cast<GifByteType *>(std::malloc(2 * rowBytes));
    GifByteType *strip[4] = {nullptr, nullptr, nullptr, nullptr};
    bool allocated = band != nullptr && output.twice != nullptr;
    if (options.mapping == kDitherMapping)
        for (int r = 0; r < 4; r++) {
            strip[r] = static_cast<GifByteType *>(std::calloc(rowBytes, 1));
            allocated = allocated && strip[r] != nullptr;
        }
    if (!allocated)
        ExitOutOfMemory(kPrintedName);

    static const GifByteType kStart[5] = {0x1b, 0x40, 0x1b, 0x41, 0x08};
    PutPrinterBytes(&output, kStart, 5);

    output.margin = (80 - width / 8) / 2;
    const GifByteType dotTable[2] = {static_cast<GifByteType>(options.invert ? 1 : 0),
                                     static_cast<GifByteType>(options.invert ? 0 : 1)};
    // Background and threshold mappings: the dot of every colour index.
    GifByteType indexDot[256];
    for (int i = 0; i < 256; i++) {
        const bool dot = options.mapping == kBackgroundMapping
                             ? i != canvas.BackgroundColor
                             : canvas.Intensity[i] > options.threshold;
        indexDot[i] = dotTable[dot ? 1 : 0];
    }

    // A screen lower than a cell is dithered in strips of its own height.
    const int stripRows = height < options.ditherSize ? height : options.ditherSize;
    int stripFirst = 0, stripLeft = 0;
    int pending = 0;
    for (int y = 0; y < height; y++) {
        PrintRowProgress(height - y);
        if (pending == 8) {
            SendBand(&output, band, TrimmedWidth(band, width));
            pending = 0;
        }
        const GifPixelType *row = canvas.Rows[y];
        if (options.mapping == kBackgroundMapping || options.mapping == kThresholdMapping) {
            for (int x = 0; x < width; x++)
                band[x] = static_cast<GifByteType>(band[x] << 1 | indexDot[row[x]]);
        } else if (options.mapping == kDitherMapping) {
            if (stripLeft == 0) {
                stripFirst = y < height - stripRows ? y : height - stripRows;
                DitherStrip(canvas, stripFirst, width, strip, stripRows, options);
                stripLeft = stripRows;
            }
            const GifByteType *dots = strip[y - stripFirst];
            stripLeft--;
            for (int x = 0; x < width; x++)
                band[x] = static_cast<GifByteType>(band[x] << 1 | dotTable[dots[x]]);
        }
        pending++;
    }
    if (pending > 0) {
        // The width is taken before the last rows move up to the top pins.
        const int n = TrimmedWidth(band, width);
        for (int x = 0; x < width; x++)
            band[x] = static_cast<GifByteType>(band[x] << (8 - pending));
        SendBand(&output, band, n);
    }

    for (int r = 0; r < 4; r++)
        std::free(strip[r]);
    std::free(output.twice);
    std::free(band);
    const bool failed = std::ferror(output.file) != 0;
    if (std::fclose(output.file) != 0 || failed)
        ExitWithMessage(kPrintedName, "Failed to write output (printer) file.");
}

int main(int argc, char **argv)
{
    const ToolFrame frame = PX_TOOL_FRAME(kPrintedName, kControlString);
    PrintOptions options;
    int ditherFlag = 0, thresholdFlag = 0, percent = 0, mappingFlag = 0, printerFlag = 0;
    int helpFlag = 0;
    char *printerName = nullptr;
    int fileCount = 0;
    char **fileNames = nullptr;
    const int argError = GetArgs(argc, argv, kControlString, &GifQuietPrint, &ditherFlag,
                                 &options.ditherSize, &thresholdFlag, &percent, &mappingFlag,
                                 &options.mapping, &options.invert, &options.doubleDensity,
                                 &printerFlag, &printerName, &helpFlag, &fileCount, &fileNames);
    HandleCommandLine(frame, argError, helpFlag, fileCount, kAtMostOneFile);

    if (printerFlag && printerName != nullptr)
        options.printerName = printerName;
    if (ditherFlag && (options.ditherSize < 2 || options.ditherSize > 4))
        options.ditherSize = 4;
    if (thresholdFlag) {
        if (percent < 0 || percent > 100)
            ExitWithMessage(kPrintedName, "Threshold not in 0..100 percent.");
        options.threshold = percent == 0 ? 1 : 255 * percent;
    }
    if (mappingFlag)
        options.mapping %= 3;

    GifFile *in = OpenGifInputOrExit(-1, kPrintedName, fileCount, fileNames);
    ScreenCanvas canvas;
    ReadScreenCanvas(in, kPrintedName, true, &canvas);
    WritePrinterData(canvas, canvas.Width, canvas.Height, options);
    FreeScreenCanvas(&canvas);
    if (DGifCloseFile(in) == GIF_ERROR)
        ExitOnGifError(-1);
    return 0;
}
