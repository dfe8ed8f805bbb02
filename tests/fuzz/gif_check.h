// Checks for the fuzz targets that write GIF files. A target writes into a
// memory file (MemoryFile, Contents), reads what it wrote back with the
// library's record reader (ReadRecords) and compares it with what it meant
// to write (a Picture, taken from the records in memory with PictureOf or
// built by the target). A difference aborts the run, so that a file that
// was written without an error but does not read back as written fails the
// fuzzer, not only a crash.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pxgif.h"

namespace gifcheck {

[[noreturn]] inline void Fail(const char *what)
{
    std::fprintf(stderr, "GIF check failed: %s\n", what);
    std::abort();
}

inline void Expect(bool condition, const char *what)
{
    if (!condition)
        Fail(what);
}

// An empty file in memory, for an output to be read back.
inline int MemoryFile()
{
    int fd = memfd_create("px-fuzz", 0);
    Expect(fd >= 0, "memfd_create");
    return fd;
}

// Everything written to the memory file fd; fd is closed.
inline std::vector<uint8_t> Contents(int fd)
{
    off_t size = lseek(fd, 0, SEEK_END);
    Expect(size >= 0, "lseek");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    Expect(pread(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()), "pread");
    close(fd);
    return bytes;
}

// One record of a file: an extension (its code and data blocks) or an image
// (its descriptor, local map and, when known, its pixels in picture order
// or its coded data: the code size, then each block with its length byte).
struct Record {
    bool image = false;
    int code = 0;
    std::vector<std::vector<uint8_t>> blocks;
    int left = 0, top = 0, width = 0, height = 0;
    bool interlace = false;
    bool hasLocalMap = false;
    std::vector<RgbColor> localMap;
    bool pixelsKnown = false;
    std::vector<uint8_t> pixels;
    bool codedKnown = false;
    std::vector<uint8_t> coded;
};

struct Picture {
    int width = 0, height = 0, resolution = 0, background = 0;
    bool hasMap = false;
    std::vector<RgbColor> map;
    std::vector<Record> records;
};

inline std::vector<RgbColor> Colours(const ColorMap *map)
{
    if (!map)
        return {};
    return std::vector<RgbColor>(map->Entries, map->Entries + map->Count);
}

// Extension blocks in memory as records: a block whose Function is not
// CONTINUE_EXT_FUNC_CODE begins a record, a first block of length 0 stands
// for a record without data.
inline void AddExtensionRecords(std::vector<Record> &records, int count,
                                const ExtensionBlock *blocks)
{
    for (int i = 0; i < count; ++i) {
        const ExtensionBlock &b = blocks[i];
        if (b.Function != CONTINUE_EXT_FUNC_CODE || records.empty() || records.back().image) {
            Record r;
            r.code = b.Function & 0xff;
            records.push_back(r);
            if (b.ByteCount == 0)
                continue;
        }
        records.back().blocks.emplace_back(b.Bytes, b.Bytes + b.ByteCount);
    }
}

inline Record ImageRecord(const ImageDesc &d, const GifPixelType *pixels)
{
    Record r;
    r.image = true;
    r.left = d.Left;
    r.top = d.Top;
    r.width = d.Width;
    r.height = d.Height;
    r.interlace = d.Interlace != 0;
    r.hasLocalMap = d.LocalMap != nullptr;
    r.localMap = Colours(d.LocalMap);
    r.pixelsKnown = true;
    size_t total = static_cast<size_t>(d.Width) * static_cast<size_t>(d.Height);
    if (total > 0 && pixels)
        r.pixels.assign(pixels, pixels + total);
    return r;
}

// What EGifSpew is to write for f: its screen, each image after its
// extension records, then the trailing extension records.
inline Picture PictureOf(const GifFile *f)
{
    Picture p;
    p.width = f->ScreenWidth;
    p.height = f->ScreenHeight;
    p.resolution = f->ColorResolution < 1 ? 1 : f->ColorResolution > 8 ? 8 : f->ColorResolution;
    p.background = f->BackgroundColor;
    p.hasMap = f->ScreenMap != nullptr;
    p.map = Colours(f->ScreenMap);
    for (int i = 0; i < f->ImageTotal; ++i) {
        const SavedImage &image = f->Images[i];
        AddExtensionRecords(p.records, image.ExtensionBlockCount, image.ExtensionBlocks);
        p.records.push_back(ImageRecord(image.Desc, image.Pixels));
    }
    AddExtensionRecords(p.records, f->ExtensionBlockCount, f->ExtensionBlocks);
    return p;
}

// Reads the file in bytes record by record. The pixels of image i are
// decoded when decode(i) is true, else its coded data is kept. Returns false
// when the file cannot be read to its trailer; what was read is in *out.
template <typename DecodeImage>
bool ReadRecords(const std::vector<uint8_t> &bytes, Picture *out, DecodeImage decode)
{
    GifFile *in = DGifOpenMemory(bytes.data(), bytes.size());
    if (!in)
        return false;
    out->width = in->ScreenWidth;
    out->height = in->ScreenHeight;
    out->resolution = in->ColorResolution;
    out->background = in->BackgroundColor;
    out->hasMap = in->ScreenMap != nullptr;
    out->map = Colours(in->ScreenMap);
    bool ok = true;
    int images = 0;
    RecordType type = UndefinedRecordType;
    while (ok && type != TerminateRecord) {
        ok = DGifGetRecordType(in, &type);
        if (!ok)
            break;
        if (type == ExtensionRecord) {
            Record r;
            GifByteType *block = nullptr;
            ok = DGifGetExtension(in, &r.code, &block);
            while (ok && block) {
                r.blocks.emplace_back(block + 1, block + 1 + block[0]);
                ok = DGifGetExtensionNext(in, &block);
            }
            out->records.push_back(r);
        } else if (type == ImageDescRecord) {
            ok = DGifGetImageDesc(in);
            if (!ok)
                break;
            Record r = ImageRecord(in->Image, nullptr);
            r.pixelsKnown = decode(images++);
            if (r.pixelsKnown) {
                r.pixels.resize(static_cast<size_t>(r.width) * static_cast<size_t>(r.height));
                if (!r.pixels.empty())
                    ok = DGifGetImagePixels(in, r.pixels.data());
            } else {
                r.codedKnown = true;
                int codeSize = 0;
                GifByteType *block = nullptr;
                ok = DGifGetCode(in, &codeSize, &block);
                r.coded.push_back(static_cast<uint8_t>(codeSize));
                while (ok && block) {
                    r.coded.insert(r.coded.end(), block, block + 1 + block[0]);
                    ok = DGifGetCodeNext(in, &block);
                }
            }
            out->records.push_back(r);
        }
    }
    DGifCloseFile(in);
    return ok;
}

inline bool SameColours(const std::vector<RgbColor> &a, const std::vector<RgbColor> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].Red != b[i].Red || a[i].Green != b[i].Green || a[i].Blue != b[i].Blue)
            return false;
    return true;
}

// A map as written: padded with black to a power of two (at least 2).
inline std::vector<RgbColor> WrittenMap(std::vector<RgbColor> map)
{
    size_t size = 2;
    while (size < map.size())
        size *= 2;
    map.resize(size, RgbColor{0, 0, 0});
    return map;
}

// The file read back (got) holds the records of want in the same order, each
// as it was meant. Pixels and coded data are compared where both sides know
// them; an extension of want is compared on its first firstBlocks data
// blocks only when firstBlocks >= 0 (copies that keep the first block).
inline void Compare(const Picture &got, const Picture &want, int firstBlocks = -1)
{
    Expect(got.width == want.width && got.height == want.height, "screen size");
    Expect(got.resolution == want.resolution, "colour resolution");
    Expect(got.background == want.background, "background");
    Expect(got.hasMap == want.hasMap, "screen map present");
    if (want.hasMap)
        Expect(SameColours(got.map, WrittenMap(want.map)), "screen map");
    Expect(got.records.size() == want.records.size(), "record count");
    for (size_t i = 0; i < want.records.size(); ++i) {
        const Record &g = got.records[i];
        const Record &w = want.records[i];
        Expect(g.image == w.image, "record order");
        if (!w.image) {
            Expect(g.code == w.code, "extension code");
            std::vector<std::vector<uint8_t>> blocks = w.blocks;
            if (firstBlocks >= 0 && blocks.size() > static_cast<size_t>(firstBlocks))
                blocks.resize(static_cast<size_t>(firstBlocks));
            Expect(g.blocks == blocks, "extension data");
            continue;
        }
        Expect(g.left == w.left && g.top == w.top && g.width == w.width && g.height == w.height,
               "image position and size");
        Expect(g.interlace == w.interlace, "interlace flag");
        Expect(g.hasLocalMap == w.hasLocalMap, "local map present");
        if (w.hasLocalMap)
            Expect(SameColours(g.localMap, WrittenMap(w.localMap)), "local map");
        if (g.pixelsKnown && w.pixelsKnown)
            Expect(g.pixels == w.pixels, "pixels");
        if (g.codedKnown && w.codedKnown)
            Expect(g.coded == w.coded, "coded data");
    }
}

// Reads bytes back, decoding every image, and compares it with want.
inline void CheckWritten(const std::vector<uint8_t> &bytes, const Picture &want)
{
    Picture got;
    Expect(ReadRecords(bytes, &got, [](int) { return true; }), "written file reads back");
    Compare(got, want);
}

// Rows of an image of the given height in the order they are stored.
inline std::vector<int> StoredRows(int height, bool interlace)
{
    std::vector<int> rows;
    if (!interlace) {
        for (int row = 0; row < height; ++row)
            rows.push_back(row);
        return rows;
    }
    // Written out here, apart from the library's GifInterlacedRow.
    static const int kFirst[4] = {0, 4, 2, 1};
    static const int kStep[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int row = kFirst[pass]; row < height; row += kStep[pass])
            rows.push_back(row);
    return rows;
}

// A caller's output (GifWriteFunc) that keeps what it takes, until its
// failAt-th call, which fails (and every later one; 0: never).
struct Sink {
    std::vector<uint8_t> bytes;
    unsigned calls = 0, failAt = 0;
};

inline int TakeBytes(void *user, const void *data, size_t size)
{
    Sink *s = static_cast<Sink *>(user);
    if (++s->calls >= s->failAt && s->failAt != 0)
        return GIF_ERROR;
    s->bytes.insert(s->bytes.end(), static_cast<const uint8_t *>(data),
                    static_cast<const uint8_t *>(data) + size);
    return GIF_OK;
}

} // namespace gifcheck
