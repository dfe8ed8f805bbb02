// The compiler of pxscript: reads a text description line by line and builds
// the GIF in memory, then writes it with one EGifSpew.
//
// Lines are read into a 10240-byte buffer, so a physical line of 10239 or
// more characters comes in several pieces, each a line of its own. Every
// piece is counted. Pixel text is read character by character from the same
// buffered stream, straight after the "image bits" line.
#include "pxscript.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compile_text.h"
#include "tool_frame.h"

namespace {

constexpr int kLineSize = 10240;     // line buffer, NUL included
constexpr int kMaxColors = 256;      // colour lines in one map block
constexpr int kMaxSubBlock = 255;    // bytes in one GIF data sub-block
constexpr int kMaxImageSide = 65535; // what an image descriptor can hold
constexpr std::size_t kReadChunk = 1 << 16;

// ---- Compiler state -----------------------------------------------------------

enum MapBlock {
    kNoMapBlock,
    kScreenMapBlock,
    kImageMapBlock
};

// A colour buffer with the character of each declared colour.
struct ColorTable {
    RgbColor colors[kMaxColors];
    unsigned char chars[kMaxColors];
    int count; // colour lines taken since the block was opened
};

struct Compiler {
    const char *name;
    GifFile *output;
    std::FILE *messages;
    bool allowIncludes;
    TextReader reader;
    std::vector<char> line;
    int lineNumber;
    ColorTable screen;
    ColorTable image;
    ColorTable *current; // the table colour lines fill and pixels are read by
    MapBlock openBlock;  // the colour map block being read
    int currentImage;    // index in output->Images, -1 before the first image line
};

// "%s:%d: %s\n" on the messages stream; the description is given up.
int Fail(Compiler &c, int lineNumber, const char *text)
{
    std::fprintf(c.messages, "%s:%d: %s\n", c.name, lineNumber, text);
    return 0;
}

int Fail(Compiler &c, const char *text)
{
    return Fail(c, c.lineNumber, text);
}

SavedImage &CurrentImage(Compiler &c)
{
    return c.output->Images[c.currentImage];
}

// "end" of a colour map block: the declared colours rounded up to a power of
// two (at least 2); the padding entries are black.
int EndMapBlock(Compiler &c)
{
    ColorTable &table = *c.current;
    int size = 1 << BitSize(table.count);
    RgbColor colors[kMaxColors];
    std::memcpy(colors, table.colors, sizeof(RgbColor) * static_cast<std::size_t>(table.count));
    std::memset(colors + table.count, 0,
                sizeof(RgbColor) * static_cast<std::size_t>(size - table.count));
    ColorMap *map = MakeMapObject(size, colors);
    if (!map)
        return Fail(c, "Out of memory while allocating new color map.");
    ColorMap **target =
        c.openBlock == kScreenMapBlock ? &c.output->ScreenMap : &CurrentImage(c).Desc.LocalMap;
    if (*target)
        FreeMapObject(*target);
    *target = map;
    c.openBlock = kNoMapBlock;
    return 1;
}

int ColorLine(Compiler &c, const ScanResult &scan)
{
    if (c.openBlock == kNoMapBlock)
        return Fail(c, "Color definition outside a color map block.");
    ColorTable &table = *c.current;
    if (table.count >= kMaxColors)
        return Fail(c, "Too many colors in color map.");
    RgbColor &color = table.colors[table.count];
    color.Red = static_cast<unsigned char>(scan.numbers[0] & 0xFF);
    color.Green = static_cast<unsigned char>(scan.numbers[1] & 0xFF);
    color.Blue = static_cast<unsigned char>(scan.numbers[2] & 0xFF);
    table.chars[table.count] = scan.letter;
    ++table.count;
    return 1;
}

int OpenMapBlock(Compiler &c, MapBlock kind)
{
    if (c.openBlock != kNoMapBlock)
        return Fail(c, "Color map block not ended.");
    if (kind == kScreenMapBlock) {
        if (c.output->ScreenMap)
            return Fail(c, "You've already declared a global color map.");
        c.current = &c.screen;
    } else {
        if (c.currentImage < 0)
            return Fail(c, "No previous image declaration.");
        c.current = &c.image;
    }
    c.current->count = 0;
    std::memset(c.current->chars, 0, sizeof c.current->chars);
    c.openBlock = kind;
    return 1;
}

int NewImage(Compiler &c)
{
    if (c.openBlock != kNoMapBlock)
        return Fail(c, "Color map block not ended.");
    if (!MakeSavedImage(c.output, nullptr))
        return Fail(c, "Out of memory while allocating image block.");
    c.currentImage = c.output->ImageTotal - 1;
    c.current = &c.screen;
    return 1;
}

// The pixel text of the current image: width * height pixel characters, rows
// in the order they are stored in the file (interlace order for an
// interlaced image), white space skipped. The raster grows with the text, so
// memory follows what the description really holds.
int ReadPixels(Compiler &c, int width, int height)
{
    SavedImage &image = CurrentImage(c);
    image.Desc.Width = width;
    image.Desc.Height = height;

    // Pixel value of each character: the first colour declared with it.
    constexpr short kInvalid = -1, kBlank = -2, kNewline = -3;
    short value[256];
    for (int i = 0; i < 256; ++i)
        value[i] = IsSpace(static_cast<unsigned char>(i)) ? kBlank : kInvalid;
    value[static_cast<unsigned char>('\n')] = kNewline;
    for (int i = c.current->count - 1; i >= 0; --i)
        value[c.current->chars[i]] = static_cast<short>(i);

    const bool quiet = GifQuietPrint != 0;
    if (!quiet)
        std::fprintf(stderr, "%s: Image %d at (%d, %d) [%dx%d]:     ", kPrintedName,
                     c.currentImage + 1, image.Desc.Left, image.Desc.Top, width, height);

    const std::size_t rowBytes = static_cast<std::size_t>(width);
    const std::size_t total = rowBytes * static_cast<std::size_t>(height);
    std::size_t capacity = total < kReadChunk ? total : kReadChunk;
    GifPixelType *raster = static_cast<GifPixelType *>(std::malloc(capacity ? capacity : 1));
    if (!raster)
        return Fail(c, "Failed to allocate raster block, aborted.");

    TextReader &r = c.reader;
    bool atLineStart = true;
    std::size_t filled = 0;
    for (int row = 0; row < height; ++row) {
        const std::size_t rowEnd = filled + rowBytes;
        if (rowEnd > capacity) {
            std::size_t grown = capacity * 2 > rowEnd ? capacity * 2 : rowEnd;
            if (grown > total)
                grown = total;
            GifPixelType *bigger = static_cast<GifPixelType *>(std::realloc(raster, grown));
            if (!bigger) {
                std::free(raster);
                return Fail(c, "Failed to allocate raster block, aborted.");
            }
            raster = bigger;
            capacity = grown;
        }
        while (filled < rowEnd) {
            if (r.pos == r.end && !Refill(r)) {
                std::free(raster);
                return Fail(c, atLineStart ? c.lineNumber : c.lineNumber + 1,
                            "input file ended prematurely.");
            }
            unsigned char ch = static_cast<unsigned char>(r.buffer[r.pos++]);
            short v = value[ch];
            if (v >= 0) {
                raster[filled++] = static_cast<GifPixelType>(v);
                atLineStart = false;
            } else if (v == kNewline) {
                ++c.lineNumber;
                atLineStart = true;
            } else if (v == kBlank) {
                atLineStart = false;
            } else {
                std::free(raster);
                // the line being read is the one after the last complete line
                return Fail(c, c.lineNumber + 1, "Invalid pixel value.");
            }
        }
        if (!quiet)
            std::fprintf(stderr, "\b\b\b\b%-4d", row);
    }
    if (!quiet)
        std::fputc('\n', stderr);

    // Text rows come in stored order; the image keeps them in picture order.
    if (image.Desc.Interlace && height > 1 && rowBytes > 0) {
        GifPixelType *picture = static_cast<GifPixelType *>(std::malloc(total));
        if (!picture) {
            std::free(raster);
            return Fail(c, "Failed to allocate raster block, aborted.");
        }
        for (int k = 0; k < height; ++k)
            std::memcpy(picture + static_cast<std::size_t>(GifInterlacedRow(height, k)) * rowBytes,
                        raster + static_cast<std::size_t>(k) * rowBytes, rowBytes);
        std::free(raster);
        raster = picture;
    }
    std::free(image.Pixels);
    image.Pixels = raster;
    return 1;
}

int BlockFailure(Compiler &c, int code)
{
    if (code == COMMENT_EXT_FUNC_CODE)
        return Fail(c, "out of memory while adding comment block.");
    if (code == PLAINTEXT_EXT_FUNC_CODE)
        return Fail(c, "out of memory while adding plaintext block.");
    return Fail(c, "out of memory while adding extension block.");
}

// One block line as extension data: the newline removed, escapes decoded.
// A GIF data sub-block holds 1 to 255 bytes: an empty line adds no
// sub-block, and a longer line is split into sub-blocks of 255 bytes.
// Counts the sub-blocks added in added.
int BlockLine(Compiler &c, char *text, int code, int &added)
{
    std::size_t length = std::strlen(text);
    if (length > 0 && text[length - 1] == '\n')
        text[length - 1] = '\0';
    int bytes = DecodeEscapes(text, text);
    for (int start = 0; start < bytes; start += kMaxSubBlock) {
        int piece = bytes - start < kMaxSubBlock ? bytes - start : kMaxSubBlock;
        if (AddExtensionBlock(&CurrentImage(c), piece, text + start) == GIF_ERROR)
            return BlockFailure(c, code);
        ++added;
    }
    return 1;
}

// A comment, plaintext or extension block: every line up to "end" is data.
// The end of the input ends the block too. A block without data still makes
// an extension record, one without data sub-blocks.
int ReadBlock(Compiler &c, int code)
{
    MakeExtension(&CurrentImage(c), code);
    int added = 0;
    char *line = c.line.data();
    while (ReadLine(c.reader, line, kLineSize) > 0) {
        ++c.lineNumber;
        if (std::strcmp(line, "end\n") == 0 || (c.reader.atEnd && std::strcmp(line, "end") == 0))
            break;
        if (!BlockLine(c, line, code, added))
            return 0;
    }
    if (added == 0 && AddExtensionBlock(&CurrentImage(c), 0, nullptr) == GIF_ERROR)
        return BlockFailure(c, code);
    return 1;
}

// Appends the images of another GIF file. When the description has a screen
// map, the included screen map is merged into it and the pixels of the
// copies that use the screen map are translated to the merged map.
int Include(Compiler &c, const std::string &fileName)
{
    GifFile *in = c.allowIncludes ? DGifOpenFileName(fileName.c_str()) : nullptr;
    if (!in)
        return Fail(c, "Inclusion read failed.");
    if (DGifSlurp(in) == GIF_ERROR) {
        DGifCloseFile(in);
        return Fail(c, "Inclusion read failed.");
    }
    GifPixelType translation[256];
    for (int i = 0; i < 256; ++i)
        translation[i] = static_cast<GifPixelType>(i);
    bool merged = false;
    if (c.output->ScreenMap) {
        ColorMap *joined = UnionColorMap(c.output->ScreenMap, in->ScreenMap, translation);
        if (!joined) {
            DGifCloseFile(in);
            return Fail(c, "Inclusion failed --- global map conflict.");
        }
        FreeMapObject(c.output->ScreenMap);
        c.output->ScreenMap = joined;
        merged = true;
    }
    for (int i = 0; i < in->ImageTotal; ++i) {
        SavedImage *copy = MakeSavedImage(c.output, &in->Images[i]);
        if (!copy) {
            DGifCloseFile(in);
            return Fail(c, "Inclusion failed --- out of memory.");
        }
        if (merged && !copy->Desc.LocalMap)
            ApplyTranslation(copy, translation);
        GifQprintf("%s: Image %d at (%d, %d) [%dx%d]: from %s\n", kPrintedName,
                   c.output->ImageTotal, copy->Desc.Left, copy->Desc.Top, copy->Desc.Width,
                   copy->Desc.Height, fileName.c_str());
    }
    DGifCloseFile(in);
    return 1;
}

// One line of the description, past ignored lines and comment removal.
int CompileLine(Compiler &c, char *line)
{
    ScanResult scan;
    GifFile *out = c.output;

    if (Scans(line, "screen width %d", 1, scan)) {
        out->ScreenWidth = scan.numbers[0];
        return 1;
    }
    if (Scans(line, "screen height %d", 1, scan)) {
        out->ScreenHeight = scan.numbers[0];
        return 1;
    }
    if (Scans(line, "screen colors %d", 1, scan)) {
        unsigned colors = static_cast<unsigned>(scan.numbers[0]);
        if (colors > 256 || colors != (1u << BitSize(static_cast<int>(colors))))
            return Fail(c, "Invalid color resolution value.");
        out->ColorResolution = BitSize(static_cast<int>(colors));
        return 1;
    }
    if (Scans(line, "screen background %d", 1, scan)) {
        out->BackgroundColor = scan.numbers[0];
        return 1;
    }
    if (std::strcmp(line, "screen map\n") == 0)
        return OpenMapBlock(c, kScreenMapBlock);
    if (std::strcmp(line, "image map\n") == 0)
        return OpenMapBlock(c, kImageMapBlock);
    if (Scans(line, "\trgb %d %d %d is %c", 4, scan))
        return ColorLine(c, scan);
    if (std::strcmp(line, "end\n") == 0) {
        if (c.openBlock == kNoMapBlock)
            return Fail(c, "No color map block to end.");
        return EndMapBlock(c);
    }
    if (Scans(line, "include %s", 1, scan))
        return Include(c, std::string(scan.word, scan.wordLength));
    if (std::strcmp(line, "image\n") == 0)
        return NewImage(c);

    if (c.currentImage >= 0) {
        SavedImage &image = CurrentImage(c);
        if (Scans(line, "image top %d", 1, scan)) {
            image.Desc.Top = scan.numbers[0];
            return 1;
        }
        if (Scans(line, "image left %d", 1, scan)) {
            image.Desc.Left = scan.numbers[0];
            return 1;
        }
        if (std::strcmp(line, "image interlaced\n") == 0) {
            image.Desc.Interlace = 1;
            return 1;
        }
        if (Scans(line, "image bits %d by %d", 2, scan)) {
            int width = scan.numbers[0], height = scan.numbers[1];
            if (width < 0 || height < 0 || width > kMaxImageSide || height > kMaxImageSide)
                return Fail(c, "Invalid image size.");
            return ReadPixels(c, width, height);
        }
        if (StartsWith(line, "comment"))
            return ReadBlock(c, COMMENT_EXT_FUNC_CODE);
        if (StartsWith(line, "plaintext"))
            return ReadBlock(c, PLAINTEXT_EXT_FUNC_CODE);
        if (Scans(line, "extension %x", 1, scan))
            return ReadBlock(c, scan.numbers[0]);
    }

    std::fputs(line, c.messages);
    if (line[0] == '\0' || line[std::strlen(line) - 1] != '\n')
        std::fputc('\n', c.messages);
    return Fail(c, c.currentImage < 0 ? "Syntax error in header block."
                                      : "Syntax error in image description.");
}

} // namespace

int ReadDescription(const char *name, std::FILE *input, GifFile *output, std::FILE *messages,
                    bool allowIncludes)
{
    Compiler c;
    c.name = name;
    c.output = output;
    c.messages = messages;
    c.allowIncludes = allowIncludes;
    c.reader.in = input;
    c.reader.buffer.resize(kReadChunk);
    c.reader.pos = c.reader.end = 0;
    c.reader.atEnd = c.reader.failed = false;
    c.line.resize(kLineSize + 1);
    c.lineNumber = 0;
    std::memset(&c.screen, 0, sizeof c.screen);
    std::memset(&c.image, 0, sizeof c.image);
    c.current = &c.screen;
    c.openBlock = kNoMapBlock;
    c.currentImage = -1;

    char *line = c.line.data();
    while (ReadLine(c.reader, line, kLineSize) > 0) {
        ++c.lineNumber;
        // The last line of a file need not end with a newline.
        std::size_t length = std::strlen(line);
        if (c.reader.atEnd && length > 0 && line[length - 1] != '\n' && length < kLineSize - 1) {
            line[length] = '\n';
            line[length + 1] = '\0';
        }
        if (IsIgnoredLine(line))
            continue;
        RemoveTrailingComment(line);
        if (!CompileLine(c, line))
            return 0;
    }
    if (c.reader.failed)
        return Fail(c, "Read error in the description.");
    // The end of the input ends an open colour map block.
    if (c.openBlock != kNoMapBlock && !EndMapBlock(c))
        return 0;
    return 1;
}

int CompileDescription(const char *name, std::FILE *input, int outputHandle)
{
    GifFile *output = EGifOpenFileHandle(outputHandle);
    if (!output)
        return CloseOutputOnError(nullptr);
    if (!ReadDescription(name, input, output, stderr, true))
        std::exit(1);
    if (EGifSpew(output) == GIF_ERROR)
        return CloseOutputOnError(output);
    return GIF_OK;
}
