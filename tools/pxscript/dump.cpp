// The dumper of pxscript: writes GIF files as text descriptions, record by
// record, in the order the records stand in the file.
#include "pxscript.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmdline.h"
#include "tool_frame.h"

// A character's position here is the pixel value it stands for: '0' is 0, 'a' is 10 and 'A' is 36.
const char kDefaultPixelChars[] = "0123456789"
                                  "abcdefghijklmnopqrstuvwxyz"
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                  "!\"#$%&'()*+,-./:<=>?@[\\]^_`{|}~";

static_assert(sizeof(kDefaultPixelChars) - 1 == kDefaultPixelCharCount,
              "the default pixel alphabet has 93 characters");

namespace {

// The character of each pixel value; 0 where the alphabet has none.
struct Alphabet {
    unsigned char chars[256];
    int length;
};

// Characters past the 256th are dropped, as a pixel value is one byte. Unused entries stay 0,
// which DumpImage takes as "no character".
Alphabet MakeAlphabet(const char *text)
{
    Alphabet a;
    std::memset(a.chars, 0, sizeof a.chars);
    std::size_t length = std::strlen(text);
    a.length = length > 256 ? 256 : static_cast<int>(length);
    for (int i = 0; i < a.length; ++i)
        a.chars[i] = static_cast<unsigned char>(text[i]);
    return a;
}

// The caller must have checked that the map has no more entries than the alphabet; otherwise a NUL
// would be printed as a colour's character. The zero-padded numbers read back as decimal, so 010
// is ten.
void PrintMap(const ColorMap *map, const Alphabet &alphabet)
{
    for (int i = 0; i < map->Count; ++i) {
        const RgbColor &color = map->Entries[i];
        std::printf("\trgb %03d %03d %03d is %c\n", color.Red, color.Green, color.Blue,
                    alphabet.chars[i]);
    }
}

// Writes the image whose descriptor was just read and consumes its pixel data, leaving the file at
// the next record.
void DumpImage(GifFile *f, const char *name, int imageNumber, const Alphabet &alphabet)
{
    const ImageDesc &desc = f->Image;
    // The order of the lines matters to the compiler. The "image" line creates the image the
    // others modify, and the map and the interlace flag must be known when "image bits" starts the
    // reading of pixels.
    std::printf("image # %d\nimage left %d\nimage top %d\n", imageNumber, desc.Left, desc.Top);
    if (desc.Interlace)
        std::printf("image interlaced\n");
    if (desc.LocalMap) {
        // Every map entry is printed with its character, so the map is refused even if the image
        // never uses the entries beyond the alphabet.
        if (desc.LocalMap->Count > alphabet.length) {
            std::fprintf(stderr, "%s: local color map of image %d has unprintable pixels\n", name,
                         imageNumber);
            std::exit(1);
        }
        std::printf("image map\n");
        PrintMap(desc.LocalMap, alphabet);
        std::printf("end\n\n");
    }
    std::printf("image bits %d by %d\n", desc.Width, desc.Height);

    const int width = desc.Width;
    // The extra element keeps the size above zero for an image of width 0; in text it holds the
    // newline.
    GifPixelType *row =
        static_cast<GifPixelType *>(AllocOrExit2(static_cast<std::size_t>(width) + 1));
    char *text = static_cast<char *>(AllocOrExit2(static_cast<std::size_t>(width) + 1));
    // Rows go out in the order DGifGetLine delivers them, with no reordering for interlaced
    // images; ReadPixels does that when compiling.
    for (int y = 0; y < desc.Height; ++y) {
        if (DGifGetLine(f, row, width) == GIF_ERROR)
            ExitOnGifError(1);
        for (int x = 0; x < width; ++x) {
            unsigned char ch = alphabet.chars[row[x]];
            // The map checks do not cover this: an image may have no map at all, or hold pixel
            // values beyond its map.
            if (ch == 0) {
                // Pushes out the buffered dump first, so that it precedes the message when both
                // streams go to the same place.
                std::fflush(stdout);
                std::fprintf(stderr,
                             "%s: image %d has pixel value %d, which has no character"
                             " in the pixel alphabet\n",
                             name, imageNumber, row[x]);
                std::exit(1);
            }
            text[x] = static_cast<char>(ch);
        }
        text[width] = '\n';
        std::fwrite(text, 1, static_cast<std::size_t>(width) + 1, stdout);
    }
    std::free(text);
    std::free(row);
    std::putchar('\n');
}

// Writes one extension record, with one text line per data sub-block. A record without sub-blocks
// gives just the heading and "end", which ReadBlock turns back into an extension without data.
void DumpExtension(GifFile *f)
{
    int code = 0;
    GifByteType *block = nullptr;
    if (DGifGetExtension(f, &code, &block) == GIF_ERROR)
        ExitOnGifError(1);
    if (code == COMMENT_EXT_FUNC_CODE)
        std::printf("comment\n");
    else if (code == PLAINTEXT_EXT_FUNC_CODE)
        std::printf("plaintext\n");
    else if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z'))
        std::printf("extension %02x    # %c\n", code, code);
    else
        std::printf("extension %02x\n", code);
    // The first byte of a block is its length and the data follows it; a null block ends the
    // record.
    while (block) {
        PrintEscaped(block + 1, block[0]);
        std::putchar('\n');
        if (DGifGetExtensionNext(f, &block) == GIF_ERROR)
            ExitOnGifError(1);
    }
    std::printf("end\n\n");
}

} // namespace

// Takes an explicit length because the data may contain zero bytes. No newline is added;
// DumpExtension ends the line.
void PrintEscaped(const unsigned char *bytes, int length)
{
    char text[8];
    for (int i = 0; i < length; ++i) {
        unsigned char c = bytes[i];
        if (c >= 0x20 && c < 0x7F) {
            std::putchar(c);
            continue;
        }
        if (c == '\n')
            std::fputs("\\n", stdout);
        else if (c == '\r')
            std::fputs("\\r", stdout);
        else if (c == '\b')
            std::fputs("\\b", stdout);
        else if (c < 0x20) {
            text[0] = '\\';
            text[1] = '^';
            text[2] = static_cast<char>(c + 0x40);
            std::fwrite(text, 1, 3, stdout);
        } else {
            std::printf("\\0x%02x", c);
        }
    }
}

// With byName false the GIF is read from handle 0 and name serves only in messages. Errors end the
// program, so the output may then hold the beginning of a dump.
void DumpGif(const char *name, bool byName, const char *alphabetText)
{
    GifFile *f = byName ? DGifOpenFileName(name) : DGifOpenFileHandle(0);
    if (!f)
        ExitOnGifError(1);
    const Alphabet alphabet = MakeAlphabet(alphabetText);

    std::printf("screen width %d\nscreen height %d\n", f->ScreenWidth, f->ScreenHeight);
    // ColorResolution is a number of bits, so 8 is written as 256; the compiler turns it back with
    // BitSize.
    std::printf("screen colors %d\nscreen background %d\n\n", 1 << f->ColorResolution,
                f->BackgroundColor);
    if (f->ScreenMap) {
        if (f->ScreenMap->Count > alphabet.length) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: global color map has unprintable pixels\n", name);
            std::exit(1);
        }
        std::printf("screen map\n");
        PrintMap(f->ScreenMap, alphabet);
        std::printf("end\n\n");
    }

    int imageNumber = 1;
    RecordType type = UndefinedRecordType;
    // Reading the record type comes first in each round, and the image or extension must be
    // consumed before the next one. Records of other types write nothing.
    do {
        if (DGifGetRecordType(f, &type) == GIF_ERROR)
            ExitOnGifError(1);
        if (type == ImageDescRecord) {
            if (DGifGetImageDesc(f) == GIF_ERROR)
                ExitOnGifError(1);
            DumpImage(f, name, imageNumber++, alphabet);
        } else if (type == ExtensionRecord) {
            DumpExtension(f);
        }
    } while (type != TerminateRecord);

    // These lines all start with '#', so the compiler ignores them when it reads the dump back.
    std::printf("# The following sets edit modes for GNU EMACS\n"
                "# Local Variables:\n"
                "# mode:picture\n"
                "# truncate-lines:t\n"
                "# End:\n");
    if (byName)
        std::printf("# End of %s dump\n", name);
    if (DGifCloseFile(f) == GIF_ERROR)
        ExitOnGifError(1);
}
