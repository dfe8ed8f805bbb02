// Fuzz target for encode-then-decode round trips. The input is read as a
// description of one to three small images (width and height up to 64, 0
// included, bit depth 1 to 8, interlaced or not, with or without a local map)
// and the bytes that give their pixels. The images are encoded into a memory
// file, each one either with EGifPutLine in pieces of a size taken from the
// input (pieces may cross rows) or with EGifPutImagePixels, then decoded
// from memory: with DGifSlurp, record by record with DGifGetLine one row at a
// time and with DGifGetImagePixels. The same images are also put in memory
// records and written whole with EGifSpew, and read back the same ways. An
// image may be followed by a comment extension (with or without data), and
// many images have no pixels (zero width or height), so that the records
// after an empty image are written in their place. Any difference between
// what was written and what is read back, or any failure of a call that
// should succeed, aborts.
//
// EGifPutImagePixels is also given, now and then, values past the map: it
// widens the code size for them, and the decoder must give them back as
// written. EGifPutLine is given such a value now and then as well: it must
// refuse it with E_GIF_ERR_BAD_VALUE.
//
// The whole-file write is also made to memory (EGifOpenMemory) and through
// write functions, one of them failing at its first, second or third call
// (the input's last byte says which): the bytes are those of the file, and
// the failure is a write failure with what came before it delivered.
#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_bytes.h"
#include "gif_check.h"
#include "pxgif.h"

namespace {

constexpr int kMaxSide = 64;
constexpr int kMaxImages = 3;

struct TestImage {
    int left, top, width, height;
    bool interlace;
    bool byLines; // EGifPutLine in pieces, else EGifPutImagePixels
    int piece;    // pixels per EGifPutLine call
    int depth;    // bits of the map the pixels are meant for
    bool localMap;
    std::vector<RgbColor> colours;    // the local map, 2^depth entries
    std::vector<GifPixelType> pixels; // picture order
    int comment;                      // bytes of a comment after the image, -1: none
};

struct TestFile {
    int screenWidth, screenHeight, depth, background;
    std::vector<RgbColor> colours; // the screen map, 2^depth entries
    std::vector<TestImage> images;
    bool badLineValue; // try a value past the code size first
};

// A failed check names its line in this file.
void Check(bool condition, int line = __builtin_LINE())
{
    if (!condition) {
        std::fprintf(stderr, "fuzz_roundtrip: check at line %d failed\n", line);
        std::abort();
    }
}

std::vector<RgbColor> MakeColours(InputReader &in, int depth)
{
    std::vector<RgbColor> colours(static_cast<size_t>(1) << depth);
    unsigned seed = TakeByte(in);
    for (size_t i = 0; i < colours.size(); ++i) {
        colours[i].Red = static_cast<unsigned char>(seed + i * 7);
        colours[i].Green = static_cast<unsigned char>(seed * 3 + i * 13);
        colours[i].Blue = static_cast<unsigned char>(seed ^ (i * 29));
    }
    return colours;
}

TestFile Describe(InputReader &in)
{
    TestFile file;
    unsigned flags = TakeByte(in);
    int count = 1 + static_cast<int>(flags % kMaxImages);
    file.depth = 1 + static_cast<int>((flags >> 2) % 8);
    file.badLineValue = (flags & 0xe0) == 0xe0;
    file.colours = MakeColours(in, file.depth);
    file.background = static_cast<int>(TakeByte(in) % file.colours.size());
    file.screenWidth = 0;
    file.screenHeight = 0;
    for (int i = 0; i < count; ++i) {
        TestImage image;
        image.width = static_cast<int>(TakeByte(in) % (kMaxSide + 1));
        image.height = static_cast<int>(TakeByte(in) % (kMaxSide + 1));
        unsigned mode = TakeByte(in);
        image.interlace = (mode & 1) != 0;
        image.byLines = (mode & 2) != 0;
        image.localMap = (mode & 4) != 0;
        bool wide = !image.byLines && (mode & 0xf8) == 0xf8; // values past the map
        image.depth = image.localMap ? 1 + static_cast<int>((mode >> 3) % 8) : file.depth;
        if (image.localMap)
            image.colours = MakeColours(in, image.depth);
        image.piece = 1 + static_cast<int>(TakeByte(in) % 97);
        image.left = static_cast<int>(TakeByte(in) % 5);
        image.top = static_cast<int>(TakeByte(in) % 5);
        // Empty images, and a comment after the image.
        unsigned extra = TakeByte(in);
        if (extra & 1)
            image.width = 0;
        if (extra & 2)
            image.height = 0;
        image.comment = (extra & 4) ? static_cast<int>((extra >> 3) % 20) : -1;
        unsigned mask = wide ? 0xffu : (1u << image.depth) - 1;
        size_t total = static_cast<size_t>(image.width) * static_cast<size_t>(image.height);
        image.pixels.resize(total);
        // Pixels from the rest of the input, repeated with a shift at each
        // repetition, and a twist of their own for each image.
        size_t start = in.next < in.size ? in.next : in.size;
        size_t rest = in.size - start;
        for (size_t k = 0; k < total; ++k) {
            unsigned v = static_cast<unsigned>(i) * 37u;
            if (rest > 0)
                v += in.data[start + k % rest] + static_cast<unsigned>(k / rest);
            image.pixels[k] = static_cast<GifPixelType>(v & mask);
        }
        if (image.left + image.width > file.screenWidth)
            file.screenWidth = image.left + image.width;
        if (image.top + image.height > file.screenHeight)
            file.screenHeight = image.top + image.height;
        file.images.push_back(image);
    }
    return file;
}

// Picture rows in the order they are stored.
std::vector<int> StoredRows(const TestImage &image)
{
    return gifcheck::StoredRows(image.height, image.interlace);
}

ColorMap *NewMap(const std::vector<RgbColor> &colours)
{
    ColorMap *map = MakeMapObject(static_cast<int>(colours.size()), colours.data());
    Check(map != nullptr);
    return map;
}

bool SameMap(const ColorMap *map, const std::vector<RgbColor> &colours)
{
    if (!map || map->Count != static_cast<int>(colours.size()))
        return false;
    for (size_t i = 0; i < colours.size(); ++i)
        if (map->Entries[i].Red != colours[i].Red || map->Entries[i].Green != colours[i].Green ||
            map->Entries[i].Blue != colours[i].Blue)
            return false;
    return true;
}

// The bytes of the comment after image number i.
std::vector<uint8_t> CommentBytes(const TestImage &image, size_t i)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(image.comment < 0 ? 0 : image.comment));
    for (size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<uint8_t>('a' + (i * 7 + k) % 26);
    return bytes;
}

void WriteImage(GifFile *out, const TestImage &image)
{
    ColorMap *local = image.localMap ? NewMap(image.colours) : nullptr;
    Check(EGifPutImageDesc(out, image.left, image.top, image.width, image.height,
                           image.interlace ? 1 : 0, local) == GIF_OK);
    FreeMapObject(local);
    if (!image.byLines) {
        Check(EGifPutImagePixels(out, image.pixels.data()) == GIF_OK);
        return;
    }
    std::vector<GifPixelType> stored;
    stored.reserve(image.pixels.size());
    for (int row : StoredRows(image)) {
        const GifPixelType *p = image.pixels.data() + static_cast<size_t>(row) * image.width;
        stored.insert(stored.end(), p, p + image.width);
    }
    size_t done = 0;
    while (done < stored.size()) {
        size_t n = stored.size() - done;
        if (n > static_cast<size_t>(image.piece))
            n = static_cast<size_t>(image.piece);
        Check(EGifPutLine(out, stored.data() + done, static_cast<int>(n)) == GIF_OK);
        done += n;
    }
}

// An output on a copy of the memory file fd with file's screen written.
GifFile *StartOutput(const TestFile &file, int fd)
{
    Check(fd >= 0);
    GifFile *out = EGifOpenFileHandle(dup(fd));
    Check(out != nullptr);
    ColorMap *screen = NewMap(file.colours);
    Check(EGifPutScreenDesc(out, file.screenWidth, file.screenHeight, file.depth, file.background,
                            screen) == GIF_OK);
    FreeMapObject(screen);
    return out;
}

std::vector<uint8_t> Encode(const TestFile &file)
{
    int fd = gifcheck::MemoryFile();
    GifFile *out = StartOutput(file, fd);
    for (size_t i = 0; i < file.images.size(); ++i) {
        const TestImage &image = file.images[i];
        WriteImage(out, image);
        if (image.comment >= 0) {
            std::vector<uint8_t> comment = CommentBytes(image, i);
            Check(EGifPutExtension(out, COMMENT_EXT_FUNC_CODE, image.comment, comment.data()) ==
                  GIF_OK);
        }
    }
    Check(EGifCloseFile(out) == GIF_OK);
    return gifcheck::Contents(fd);
}

// The same file built in memory records and written with EGifSpew to out: a
// comment goes ahead of the next image, or after the last image. Returns
// GIF_ERR_NONE, or the error of EGifSpew; out is closed either way.
int SpewWhole(const TestFile &file, GifFile *out)
{
    Check(out != nullptr);
    out->ScreenWidth = file.screenWidth;
    out->ScreenHeight = file.screenHeight;
    out->ColorResolution = file.depth;
    out->BackgroundColor = file.background;
    out->ScreenMap = NewMap(file.colours);
    std::vector<uint8_t> pending; // the comment for the next image
    bool commentPending = false;
    for (size_t i = 0; i < file.images.size(); ++i) {
        const TestImage &image = file.images[i];
        SavedImage *saved = MakeSavedImage(out, nullptr);
        Check(saved != nullptr);
        saved->Desc = ImageDesc{image.left,
                                image.top,
                                image.width,
                                image.height,
                                image.interlace ? 1 : 0,
                                image.localMap ? NewMap(image.colours) : nullptr};
        if (!image.pixels.empty()) {
            saved->Pixels = static_cast<GifPixelType *>(std::malloc(image.pixels.size()));
            Check(saved->Pixels != nullptr);
            std::memcpy(saved->Pixels, image.pixels.data(), image.pixels.size());
        }
        if (commentPending) {
            MakeExtension(saved, COMMENT_EXT_FUNC_CODE);
            Check(AddExtensionBlock(saved, static_cast<int>(pending.size()), pending.data()) != 0);
        }
        commentPending = image.comment >= 0;
        pending = CommentBytes(image, i);
    }
    if (commentPending) {
        // The trailing records are taken from a file that holds only them.
        ExtensionBlock block = {static_cast<int>(pending.size()), pending.data(),
                                COMMENT_EXT_FUNC_CODE};
        GifFile holder = {};
        holder.ExtensionBlockCount = 1;
        holder.ExtensionBlocks = &block;
        Check(CopyTrailingExtensions(out, &holder) != 0);
    }
    if (EGifSpew(out) == GIF_OK)
        return GIF_ERR_NONE;
    const int error = GifLastError();
    EGifCloseFile(out);
    return error;
}

std::vector<uint8_t> EncodeWhole(const TestFile &file)
{
    int fd = gifcheck::MemoryFile();
    Check(SpewWhole(file, EGifOpenFileHandle(dup(fd))) == GIF_ERR_NONE);
    return gifcheck::Contents(fd);
}

// The whole-file write again to memory (EGifOpenMemory) and through write
// functions, one of them failing at a call the input picks: the same bytes as
// the file; a failure reported as a write failure, after the bytes before it.
void CheckOtherOutputs(const TestFile &file, const std::vector<uint8_t> &whole, unsigned failAt)
{
    void *data = nullptr;
    size_t size = 0;
    Check(SpewWhole(file, EGifOpenMemory(&data, &size, nullptr)) == GIF_ERR_NONE);
    Check(data != nullptr && std::vector<uint8_t>(static_cast<uint8_t *>(data),
                                                  static_cast<uint8_t *>(data) + size) == whole);
    std::free(data);
    gifcheck::Sink good;
    Check(SpewWhole(file, EGifOpenWrite(gifcheck::TakeBytes, &good, nullptr)) == GIF_ERR_NONE);
    Check(good.bytes == whole);
    gifcheck::Sink failing;
    failing.failAt = failAt;
    const int error = SpewWhole(file, EGifOpenWrite(gifcheck::TakeBytes, &failing, nullptr));
    Check(failing.bytes.size() <= whole.size() &&
          std::equal(failing.bytes.begin(), failing.bytes.end(), whole.begin()));
    if (failing.calls < failAt) {
        Check(error == GIF_ERR_NONE && failing.bytes == whole);
    } else {
        Check(error == E_GIF_ERR_WRITE_FAILED);
        Check(failing.calls == failAt); // nothing more is tried after a failure
    }
}

// What both writers are to write, for gifcheck.
gifcheck::Picture Expected(const TestFile &file)
{
    gifcheck::Picture p;
    p.width = file.screenWidth;
    p.height = file.screenHeight;
    p.resolution = file.depth;
    p.background = file.background;
    p.hasMap = true;
    p.map = file.colours;
    for (size_t i = 0; i < file.images.size(); ++i) {
        const TestImage &image = file.images[i];
        gifcheck::Record r;
        r.image = true;
        r.left = image.left;
        r.top = image.top;
        r.width = image.width;
        r.height = image.height;
        r.interlace = image.interlace;
        r.hasLocalMap = image.localMap;
        r.localMap = image.colours;
        r.pixelsKnown = true;
        r.pixels = image.pixels;
        p.records.push_back(r);
        if (image.comment >= 0) {
            gifcheck::Record c;
            c.code = COMMENT_EXT_FUNC_CODE;
            if (image.comment > 0)
                c.blocks.push_back(CommentBytes(image, i));
            p.records.push_back(c);
        }
    }
    return p;
}

// A line value past the image's code size is refused before anything of it
// is written, and the handle stays failed.
void CheckRefusedLineValue(const TestFile &file)
{
    const TestImage &image = file.images[0];
    int codeSize = image.depth < 2 ? 2 : image.depth;
    if (codeSize >= 8 || image.pixels.empty())
        return;
    int fd = memfd_create("px-refused", 0);
    GifFile *out = StartOutput(file, fd);
    ColorMap *local = image.localMap ? NewMap(image.colours) : nullptr;
    Check(EGifPutImageDesc(out, image.left, image.top, image.width, image.height,
                           image.interlace ? 1 : 0, local) == GIF_OK);
    FreeMapObject(local);
    std::vector<GifPixelType> line(image.pixels.begin(),
                                   image.pixels.begin() + (image.width < 1 ? 1 : image.width));
    line.back() = static_cast<GifPixelType>(line.back() | (1u << codeSize));
    Check(EGifPutLine(out, line.data(), static_cast<int>(line.size())) == GIF_ERROR);
    Check(GifLastError() == E_GIF_ERR_BAD_VALUE);
    Check(EGifPutLine(out, line.data(), 1) == GIF_ERROR);
    EGifCloseFile(out);
    close(fd);
}

void CheckDesc(const ImageDesc &desc, const TestImage &image)
{
    Check(desc.Left == image.left && desc.Top == image.top && desc.Width == image.width &&
          desc.Height == image.height && (desc.Interlace != 0) == image.interlace);
    if (image.localMap)
        Check(SameMap(desc.LocalMap, image.colours));
    else
        Check(desc.LocalMap == nullptr);
}

void CheckScreen(const GifFile *in, const TestFile &file)
{
    Check(in->ScreenWidth == file.screenWidth && in->ScreenHeight == file.screenHeight &&
          in->BackgroundColor == file.background && in->ColorResolution == file.depth);
    Check(SameMap(in->ScreenMap, file.colours));
}

// The extension blocks read ahead of an image (or after the last one) are
// the comment written after image number i, if it has one.
void CheckComment(int count, const ExtensionBlock *blocks, const TestImage &image, size_t i)
{
    if (image.comment < 0) {
        Check(count == 0);
        return;
    }
    Check(count == 1 && blocks[0].Function == COMMENT_EXT_FUNC_CODE &&
          blocks[0].ByteCount == image.comment);
    std::vector<uint8_t> want = CommentBytes(image, i);
    Check(image.comment == 0 || std::memcmp(blocks[0].Bytes, want.data(), want.size()) == 0);
}

void CheckSlurp(const std::vector<uint8_t> &bytes, const TestFile &file)
{
    GifFile *in = DGifOpenMemory(bytes.data(), bytes.size());
    Check(in != nullptr);
    CheckScreen(in, file);
    Check(DGifSlurp(in) == GIF_OK);
    Check(in->ImageTotal == static_cast<int>(file.images.size()));
    CheckComment(in->ExtensionBlockCount, in->ExtensionBlocks, file.images.back(),
                 file.images.size() - 1);
    for (size_t i = 0; i < file.images.size(); ++i) {
        const TestImage &image = file.images[i];
        const SavedImage &saved = in->Images[i];
        CheckDesc(saved.Desc, image);
        if (i == 0)
            Check(saved.ExtensionBlockCount == 0);
        else
            CheckComment(saved.ExtensionBlockCount, saved.ExtensionBlocks, file.images[i - 1],
                         i - 1);
        if (!image.pixels.empty())
            Check(saved.Pixels != nullptr &&
                  std::memcmp(saved.Pixels, image.pixels.data(), image.pixels.size()) == 0);
    }
    Check(DGifCloseFile(in) == GIF_OK);
}

// Record by record: each image line by line in stored order, or whole with
// DGifGetImagePixels.
void CheckRecords(const std::vector<uint8_t> &bytes, const TestFile &file, bool byLines)
{
    GifFile *in = DGifOpenMemory(bytes.data(), bytes.size());
    Check(in != nullptr);
    CheckScreen(in, file);
    size_t images = 0;
    RecordType type = UndefinedRecordType;
    std::vector<GifPixelType> pixels;
    while (type != TerminateRecord) {
        Check(DGifGetRecordType(in, &type) == GIF_OK);
        Check(type == ImageDescRecord || type == TerminateRecord || type == ExtensionRecord);
        if (type == ExtensionRecord) {
            // The comment written after the image before.
            Check(images > 0 && file.images[images - 1].comment >= 0);
            int code = 0;
            GifByteType *block = nullptr;
            Check(DGifGetExtension(in, &code, &block) == GIF_OK);
            Check(code == COMMENT_EXT_FUNC_CODE);
            const TestImage &before = file.images[images - 1];
            std::vector<uint8_t> want = CommentBytes(before, images - 1);
            if (want.empty()) {
                Check(block == nullptr);
            } else {
                Check(block != nullptr && block[0] == want.size() &&
                      std::memcmp(block + 1, want.data(), want.size()) == 0);
                Check(DGifGetExtensionNext(in, &block) == GIF_OK && block == nullptr);
            }
            continue;
        }
        if (type != ImageDescRecord)
            continue;
        Check(images < file.images.size());
        const TestImage &image = file.images[images++];
        Check(DGifGetImageDesc(in) == GIF_OK);
        CheckDesc(in->Image, image);
        if (image.pixels.empty())
            continue;
        if (byLines) {
            pixels.assign(static_cast<size_t>(image.width), 0);
            for (int row : StoredRows(image)) {
                Check(DGifGetLine(in, pixels.data(), image.width) == GIF_OK);
                const GifPixelType *want =
                    image.pixels.data() + static_cast<size_t>(row) * image.width;
                Check(std::memcmp(pixels.data(), want, pixels.size()) == 0);
            }
            if (images == file.images.size()) {
                // Every pixel of the last image has been read: one more is
                // refused.
                Check(DGifGetLine(in, pixels.data(), 1) == GIF_ERROR);
                Check(GifLastError() == D_GIF_ERR_DATA_TOO_BIG);
                break; // the handle has failed on purpose
            }
            continue;
        }
        pixels.assign(image.pixels.size(), 0);
        Check(DGifGetImagePixels(in, pixels.data()) == GIF_OK);
        Check(pixels == image.pixels);
    }
    DGifCloseFile(in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    InputReader reader = {data, size, 0};
    TestFile file = Describe(reader);
    gifcheck::Picture want = Expected(file);
    for (const std::vector<uint8_t> &bytes : {Encode(file), EncodeWhole(file)}) {
        CheckSlurp(bytes, file);
        CheckRecords(bytes, file, true);
        CheckRecords(bytes, file, false);
        gifcheck::CheckWritten(bytes, want);
    }
    if (file.badLineValue)
        CheckRefusedLineValue(file);
    CheckOtherOutputs(file, EncodeWhole(file), 1 + TakeByte(reader) % 3);
    return 0;
}
