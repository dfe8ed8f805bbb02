// pxpage: prints the logical screen of a GIF file as a one-page PostScript
// program, an 8-bit grey-level image scaled to fit a 7.5 by 9 inch area of a
// letter page, upright or turned a quarter turn, centred unless placed.

#include <cstdio>
#include <cstdlib>

#include "cmdline.h"
#include "pxgif.h"
#include "screen_canvas.h"
#include "tool_frame.h"
#include "program_names.h"

constexpr const char *kControlString = kProgramNames[kPxPageProgram].controlString;
constexpr const char *kPrintedName = kProgramNames[kPxPageProgram].printedName;

// Page constants, in inches.
constexpr double kPageWidth = 8.5;
constexpr double kPageHeight = 11.0;
constexpr double kPrintableWidth = 7.5;
constexpr double kPrintableHeight = 9.0;
constexpr double kAspectThreshold = 1.2;
constexpr double kCentring = 0.5;

enum Orientation {
    kAutomatic,
    kUpright,
    kTurned
};

struct PageOptions {
    Orientation orientation = kAutomatic;
    int sizeFlag = 0;
    double sizeX = 0, sizeY = 0;
    int posFlag = 0;
    double posX = 0, posY = 0;
    int invert = 0;
    int copies = 1;
};

// Hex digits written so far on the current text line of the grey data, for
// the whole run: every line holds 39 bytes wherever the rows begin.
static int hexLineCounter = 0;

// Writes count bytes as hexadecimal text, a new line before every 40th byte
// counted over the run. text has room for 3 * count characters.
static void WriteHexBytes(const GifByteType *bytes, int count, char *text)
{
    static const char kDigits[] = "0123456789ABCDEF";
    char *out = text;
    for (int i = 0; i < count; i++) {
        if (++hexLineCounter == 40) {
            *out++ = '\n';
            hexLineCounter = 1;
        }
        *out++ = kDigits[bytes[i] >> 4];
        *out++ = kDigits[bytes[i] & 0x0f];
    }
    std::fwrite(text, 1, static_cast<std::size_t>(out - text), stdout);
}

// Settles size and position from the screen's proportions and the options;
// ends the run when a given position puts the image off the page.
static void SettleGeometry(const PageOptions &options, int width, int height, bool *turned,
                           double *sizeX, double *sizeY, double *posX, double *posY)
{
    *turned =
        options.orientation == kTurned || (options.orientation == kAutomatic && width > height);
    const double aspect = static_cast<double>(height) / width;
    if (options.sizeFlag) {
        *sizeX = options.sizeX;
        *sizeY = options.sizeY;
        if (*sizeX > kPrintableWidth) {
            PrintOwnMessage(kPrintedName, "X Size specified is too big, page size selected.");
            *sizeX = kPrintableWidth;
        }
        if (*sizeY > kPrintableHeight) {
            PrintOwnMessage(kPrintedName, "Y Size specified is too big, page size selected.");
            *sizeY = kPrintableHeight;
        }
    } else if (!*turned) {
        if (aspect > kAspectThreshold) {
            *sizeY = kPrintableHeight;
            *sizeX = kPrintableHeight / aspect;
        } else {
            *sizeX = kPrintableWidth;
            *sizeY = kPrintableWidth * aspect;
        }
    } else {
        if (1.0 / aspect > kAspectThreshold) {
            *sizeY = kPrintableHeight;
            *sizeX = kPrintableHeight * aspect;
        } else {
            *sizeX = kPrintableWidth;
            *sizeY = kPrintableWidth / aspect;
        }
    }
    if (!options.posFlag) {
        *posX = (kPageWidth - *sizeX) * kCentring;
        *posY = (kPageHeight - *sizeY) * kCentring;
        return;
    }
    *posX = options.posX;
    *posY = options.posY;
    // Negative and non-numeric positions are off the page as well.
    if (!(*posX >= 0 && *posY >= 0) || *posX + *sizeX > kPrintableWidth ||
        *posY + *sizeY > kPrintableHeight)
        ExitWithMessage(kPrintedName, "Requested position will put image out of page, aborted.");
}

// Writes the page: header, geometry, grey data of every canvas row, trailer.
static void WritePostScript(const ScreenCanvas &canvas, const PageOptions &options)
{
    const int width = canvas.Width;
    const int height = canvas.Height;
    bool turned = false;
    double sizeX = 0, sizeY = 0, posX = 0, posY = 0;
    SettleGeometry(options, width, height, &turned, &sizeX, &sizeY, &posX, &posY);

    std::printf("%%!\n");
    std::printf("%%%%Creator: %s\n", kPrintedName);
    std::printf("/#copies %d def\n", options.copies);
    std::printf("gsave\n");
    std::printf("72 72 scale\t\t\t\t%% Lets talk inches.\n");
    std::printf("/oneline %d string def\t\t\t%% Allocate one scan line.\n", width);
    std::printf("/drawimage {\n");
    std::printf("\t%d %d 8 [%d 0 0 %d 0 %d]\n", width, height, width, -height, height);
    std::printf("\t{ currentfile oneline readhexstring pop } image\n");
    std::printf("} def\n");
    if (!turned) {
        std::printf("%lf %lf translate\n", posX, posY);
        std::printf("%lf %lf scale\n", sizeX, sizeY);
    } else {
        std::printf("%lf %lf translate\n", posX + sizeX, posY);
        std::printf("90 rotate\n");
        std::printf("%lf %lf scale\n", sizeY, sizeX);
    }
    std::printf("drawimage\n");

    GifByteType *line = static_cast<GifByteType *>(std::malloc(static_cast<std::size_t>(width)));
    char *text = static_cast<char *>(std::malloc(3 * static_cast<std::size_t>(width)));
    if (line == nullptr || text == nullptr)
        ExitOutOfMemory(kPrintedName);
    GifByteType grey[256];
    for (int i = 0; i < 256; i++) {
        const int level = canvas.Intensity[i] / 100;
        grey[i] = static_cast<GifByteType>(options.invert ? 255 - level : level);
    }
    for (int y = 0; y < height; y++) {
        PrintRowProgress(height - y);
        const GifPixelType *row = canvas.Rows[y];
        for (int x = 0; x < width; x++)
            line[x] = grey[row[x]];
        WriteHexBytes(line, width, text);
    }
    std::free(text);
    std::free(line);
    std::printf("\nshowpage\n");
    std::printf("grestore\n");
}

int main(int argc, char **argv)
{
    const ToolFrame frame = PX_TOOL_FRAME(kPrintedName, kControlString);
    PageOptions options;
    int uprightFlag = 0, turnedFlag = 0, copiesFlag = 0, helpFlag = 0;
    int fileCount = 0;
    char **fileNames = nullptr;
    const int argError = GetArgs(argc, argv, kControlString, &GifQuietPrint, &uprightFlag,
                                 &turnedFlag, &options.sizeFlag, &options.sizeX, &options.sizeY,
                                 &options.posFlag, &options.posX, &options.posY, &options.invert,
                                 &copiesFlag, &options.copies, &helpFlag, &fileCount, &fileNames);
    HandleCommandLine(frame, argError, helpFlag, fileCount, kAtMostOneFile);

    if (uprightFlag)
        options.orientation = kUpright;
    else if (turnedFlag)
        options.orientation = kTurned;
    if (options.copies < 1)
        ExitWithMessage(kPrintedName, "Number of copies must be at least 1.");
    if (options.sizeFlag && !(options.sizeX > 0 && options.sizeY > 0))
        ExitWithMessage(kPrintedName, "Size specified must be positive.");

    GifFile *in = OpenGifInputOrExit(-1, kPrintedName, fileCount, fileNames);
    if (in->ScreenWidth == 0 || in->ScreenHeight == 0)
        ExitWithMessage(kPrintedName, "Screen has no pixels, nothing to print.");

    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);

    ScreenCanvas canvas;
    ReadScreenCanvas(in, kPrintedName, false, &canvas);
    WritePostScript(canvas, options);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        ExitWithMessage(kPrintedName, "Failed to write the page to standard output.");
    FreeScreenCanvas(&canvas);
    if (DGifCloseFile(in) == GIF_ERROR)
        ExitOnGifError(-1);
    return 0;
}
