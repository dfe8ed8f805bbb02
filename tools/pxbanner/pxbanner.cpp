// pxbanner: lines of text (-t, or up to 99 lines of standard input) drawn
// with the library's 8x8 font into a GIF image of two kinds of pixels:
// background (colour 0, black) and text (the -f index, coloured by -c).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmdline.h"
#include "tool_frame.h"
#include "program_names.h"

namespace {

constexpr const char *kControlString = kProgramNames[kPxBannerProgram].controlString;
constexpr const char *kPrintedName = kProgramNames[kPxBannerProgram].printedName;

constexpr int kCell = 8;           // font cells are 8 by 8 pixels
constexpr int kMaxLines = 99;      // lines read from standard input
constexpr int kMaxPiece = 254;     // characters read as one line
constexpr int kMaxGifSize = 65535; // largest width a GIF image can have
constexpr int kMissingGlyph = 127; // the box, drawn for codes the font lacks

// Reads standard input into lines: pieces of at most 254 characters, each
// stripped of its trailing characters of codes 0x20 and below. A line of
// exactly 254 characters keeps its own newline. Gives the longest length.
int ReadInputLines(std::vector<std::string> &lines)
{
    int longest = 0;
    char piece[kMaxPiece];
    int c = std::getchar();
    while (c != EOF) {
        int length = 0;
        while (c != EOF && c != '\n' && length < kMaxPiece) {
            piece[length++] = static_cast<char>(c);
            c = std::getchar();
        }
        // c is now the newline, the end of input, or the first character of
        // the next piece of an over-long line.
        if (c == '\n')
            c = std::getchar();
        if (static_cast<int>(lines.size()) == kMaxLines)
            ExitWithMessage(kPrintedName, "Input file has too many lines, aborted.");
        while (length > 0 && static_cast<unsigned char>(piece[length - 1]) <= 0x20)
            length--;
        lines.emplace_back(piece, static_cast<std::size_t>(length));
        if (length > longest)
            longest = length;
    }
    if (lines.empty())
        ExitWithMessage(kPrintedName, "No input text, aborted.");
    return longest;
}

// Fills the 8 rows of band (width pixels each) with one line of text.
void RenderTextLine(GifPixelType *const band[kCell], const std::string &text, int width, int color)
{
    for (int r = 0; r < kCell; r++)
        std::memset(band[r], 0, static_cast<std::size_t>(width));
    const GifPixelType pixel = static_cast<GifPixelType>(color);
    const int length = static_cast<int>(text.size());
    for (int i = 0; i < length; i++) {
        int code = static_cast<unsigned char>(text[static_cast<std::size_t>(i)]);
        if (code > kMissingGlyph)
            code = kMissingGlyph;
        const unsigned char *glyph = AsciiTable + kCell * code;
        for (int r = 0; r < kCell; r++) {
            GifPixelType *cell = band[r] + kCell * i;
            const unsigned bits = glyph[r];
            for (int k = 0; k < kCell; k++) {
                if (bits & (0x80u >> k))
                    cell[k] = pixel;
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    int sizeFlag = 0, clrMapSize = 1;
    int fgFlag = 0, fgClr = 1;
    int colorFlag = 0, red = 255, green = 255, blue = 255;
    int textFlag = 0;
    char *text = nullptr;
    int helpFlag = 0;
    int error = GetArgs(argc, argv, kControlString, &GifQuietPrint, &sizeFlag, &clrMapSize, &fgFlag,
                        &fgClr, &colorFlag, &red, &green, &blue, &textFlag, &text, &helpFlag);
    HandleCommandLine(PX_TOOL_FRAME(kPrintedName, kControlString), error, helpFlag, 0,
                      kAnyFileCount);

    if (fgClr < 1 || fgClr > 255)
        ExitWithMessage(kPrintedName, "Foregound (-f) should be in the range 1..255, aborted.");
    if (clrMapSize < 1 || clrMapSize > 8)
        ExitWithMessage(kPrintedName, "ColorMapSize (-s) should be in the range 1..8, aborted.");

    std::vector<std::string> lines;
    std::size_t longest = 0;
    if (textFlag && text != nullptr) {
        lines.emplace_back(text);
        longest = lines.back().size();
    } else {
        NoteTerminalInput(kPrintedName, "the text", kFileNamesIgnored);
        longest = static_cast<std::size_t>(ReadInputLines(lines));
    }
    if (longest > static_cast<std::size_t>(kMaxGifSize / kCell))
        ExitWithMessage(kPrintedName,
                        "Text too long for one GIF image (8191 characters at most), aborted.");
    // An empty text still makes a valid picture: one blank cell wide.
    const int width = kCell * (longest > 0 ? static_cast<int>(longest) : 1);
    const int height = kCell * static_cast<int>(lines.size());

    GifPixelType *band[kCell];
    for (GifPixelType *&row : band) {
        row =
            static_cast<GifPixelType *>(AllocOrExit(kPrintedName, static_cast<std::size_t>(width)));
    }

    GifFile *out = EGifOpenFileHandle(1);
    if (out == nullptr)
        ExitOnGifError(1);

    int mapSize = 2, bitsPerPixel = 1;
    while (mapSize <= fgClr) {
        mapSize *= 2;
        bitsPerPixel++;
    }
    if (mapSize < (1 << clrMapSize)) {
        mapSize = 1 << clrMapSize;
        bitsPerPixel = clrMapSize;
    }
    ColorMap *map = MakeMapObject(mapSize, nullptr);
    if (map == nullptr)
        ExitOutOfMemory(kPrintedName);
    for (int i = 0; i < mapSize; i++)
        map->Entries[i] = RgbColor{0, 0, 0};
    map->Entries[fgClr] =
        RgbColor{static_cast<unsigned char>(red), static_cast<unsigned char>(green),
                 static_cast<unsigned char>(blue)};

    if (!EGifPutScreenDesc(out, width, height, bitsPerPixel, 0, map) ||
        !EGifPutImageDesc(out, 0, 0, width, height, 0, nullptr))
        ExitOnGifError(1, {}, out);
    FreeMapObject(map);

    PrintImageProgress(kPrintedName, 1, 0, 0, width, height);
    int row = 0;
    for (const std::string &line : lines) {
        RenderTextLine(band, line, width, fgClr);
        for (GifPixelType *bandRow : band) {
            if (!EGifPutLine(out, bandRow, width))
                ExitOnGifError(1, {}, out);
            PrintRowProgress(row++);
        }
    }

    if (!EGifCloseFile(out))
        ExitOnGifError(1);
    for (GifPixelType *bandRow : band)
        std::free(bandRow);
    return 0;
}
