// Options per handle and the caller's inputs and outputs: read functions
// (in short pieces, failing, ending early, returning too much), write
// functions and output to memory, pixel limits, the refusing flags, the
// options' Size versioning, and threads per handle.
#include "pxgif.h"
#include "gif_test_files.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <string>
#include <utility>
#include <vector>

namespace {

// ---- What a decode gave ---------------------------------------------------------

// Everything a whole-file read shows: whether the open failed, the error of
// the slurp, and every image and extension block read (also before a
// failure), flattened into bytes so that two reads compare as one value.
struct Outcome {
    int openError = GIF_ERR_NONE;
    int slurpError = GIF_ERR_NONE;
    int images = 0;
    Bytes content;

    bool operator==(const Outcome &o) const
    {
        return openError == o.openError && slurpError == o.slurpError && images == o.images &&
               content == o.content;
    }
};

void PutInt(Bytes *b, long long v)
{
    for (int i = 0; i < 8; ++i)
        b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void PutMap(Bytes *b, const ColorMap *map)
{
    PutInt(b, map ? map->Count : -1);
    for (int i = 0; map && i < map->Count; ++i)
        b->insert(b->end(), {map->Entries[i].Red, map->Entries[i].Green, map->Entries[i].Blue});
}

void PutBlocks(Bytes *b, int count, const ExtensionBlock *blocks)
{
    PutInt(b, count);
    for (int i = 0; i < count; ++i) {
        PutInt(b, blocks[i].Function);
        PutInt(b, blocks[i].ByteCount);
        b->insert(b->end(), blocks[i].Bytes, blocks[i].Bytes + blocks[i].ByteCount);
    }
}

// Slurps f (null: the open failed) and closes it.
Outcome Slurp(GifFile *f)
{
    Outcome o;
    if (!f) {
        o.openError = GifLastError();
        return o;
    }
    if (!DGifSlurp(f))
        o.slurpError = GifLastError();
    Bytes &b = o.content;
    for (int v : {f->ScreenWidth, f->ScreenHeight, f->ColorResolution, f->BackgroundColor})
        PutInt(&b, v);
    PutMap(&b, f->ScreenMap);
    o.images = f->ImageTotal;
    for (int k = 0; k < f->ImageTotal; ++k) {
        const SavedImage &im = f->Images[k];
        for (int v : {im.Desc.Left, im.Desc.Top, im.Desc.Width, im.Desc.Height, im.Desc.Interlace})
            PutInt(&b, v);
        PutMap(&b, im.Desc.LocalMap);
        const size_t n = static_cast<size_t>(im.Desc.Width) * static_cast<size_t>(im.Desc.Height);
        PutInt(&b, im.Pixels ? static_cast<long long>(n) : -1);
        if (im.Pixels)
            b.insert(b.end(), im.Pixels, im.Pixels + n);
        PutBlocks(&b, im.ExtensionBlockCount, im.ExtensionBlocks);
    }
    PutBlocks(&b, f->ExtensionBlockCount, f->ExtensionBlocks);
    DGifCloseFile(f);
    return o;
}

Outcome SlurpMemory(const Bytes &data, const GifOptions *options = nullptr)
{
    return Slurp(DGifOpenMemoryWith(data.data(), data.size(), options));
}

// ---- Read functions ---------------------------------------------------------------

// Hands out data in random pieces of 1 to maxPiece bytes (never more than
// asked); after stopAt bytes it misbehaves as told.
enum Misbehaviour {
    kNone,
    kFail,
    kEnd,
    kTooMuch
};
struct Source {
    const Bytes *data;
    size_t at = 0;
    size_t maxPiece = 64;
    size_t stopAt = SIZE_MAX;
    Misbehaviour how = kNone;
    std::mt19937 rng{7};
    size_t callsAfterStop = 0;
};

ptrdiff_t ReadPieces(void *user, void *buffer, size_t size)
{
    Source *s = static_cast<Source *>(user);
    EXPECT_GT(size, 0u);
    const size_t end = std::min(s->data->size(), s->stopAt);
    if (s->at >= end) {
        ++s->callsAfterStop;
        switch (s->how) {
        case kFail: return -1;
        case kTooMuch: return static_cast<ptrdiff_t>(size) + 1;
        case kEnd:
        case kNone: return 0;
        }
    }
    size_t n = std::uniform_int_distribution<size_t>(1, s->maxPiece)(s->rng);
    n = std::min({n, size, end - s->at});
    std::memcpy(buffer, s->data->data() + s->at, n);
    s->at += n;
    return static_cast<ptrdiff_t>(n);
}

Outcome SlurpRead(Source *s, const GifOptions *options = nullptr)
{
    return Slurp(DGifOpenRead(ReadPieces, s, options));
}

// Reads f record by record, image data as coded blocks (as a copier does),
// into what came and the error it ended with; closes f.
Outcome CopyCodes(GifFile *f)
{
    Outcome o;
    if (!f) {
        o.openError = GifLastError();
        return o;
    }
    Bytes &b = o.content;
    RecordType type = UndefinedRecordType;
    while (o.slurpError == GIF_ERR_NONE && type != TerminateRecord) {
        GifByteType *block = nullptr;
        int n = 0, ok = DGifGetRecordType(f, &type);
        if (ok && type == ImageDescRecord && (ok = DGifGetImageDesc(f)) &&
            (ok = DGifGetCode(f, &n, &block))) {
            ++o.images;
            for (; ok && block; ok = DGifGetCodeNext(f, &block))
                b.insert(b.end(), block, block + 1 + block[0]);
        } else if (ok && type == ExtensionRecord && (ok = DGifGetExtension(f, &n, &block))) {
            for (; ok && block; ok = DGifGetExtensionNext(f, &block))
                b.insert(b.end(), block, block + 1 + block[0]);
        }
        if (!ok)
            o.slurpError = GifLastError();
    }
    DGifCloseFile(f);
    return o;
}

// The fixtures every table runs over, by path.
std::vector<std::string> Fixtures()
{
    std::vector<std::string> all;
    for (const char *dir : {"corpus/real", "corpus/edge", "wild", "wild/small", "pxscript"}) {
        const std::vector<std::string> some = GifsIn(FixtureDir(dir));
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}

std::string Base(const std::string &path)
{
    return path.substr(path.rfind('/') + 1);
}

// The two fixtures that end inside their last image's data after its end
// code and every pixel.
bool CutAfterEndFixture(const std::string &name)
{
    return name == "gofuzz__gif__all__corpus__80f7447f2fe2ae11def1676b0d113637e65b46f5-17.gif" ||
           name == "gofuzz__gif__all__corpus__9c4235bc5e608ed2f490f977a434df38841b5a6b-5.gif";
}

TEST(ReadFunctions, ShortPiecesGiveWhatMemoryGives)
{
    const std::vector<std::string> files = Fixtures();
    ASSERT_GE(files.size(), 30u);
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (const std::string &path : files)
        inputs.push_back({Base(path), ReadFile(path)});
    // Cut and damaged copies of two small files: the errors must match too.
    for (const char *name : {"corpus/real/animated-red-blue.gif", "corpus/real/hat.gif"})
        for (auto &[what, data] : Variants(ReadFile(FixtureDir(name))))
            inputs.push_back({std::string(name) + " " + what, data});
    int failing = 0;
    for (auto &[name, data] : inputs) {
        const Outcome memory = SlurpMemory(data);
        failing += memory.openError || memory.slurpError;
        for (size_t piece : {size_t{1}, size_t{7}, size_t{300}}) {
            Source s{&data};
            s.maxPiece = piece;
            EXPECT_TRUE(SlurpRead(&s) == memory) << name << ", pieces up to " << piece;
            if (piece == 300 && data.size() > 200000)
                break; // the large files once in small pieces is enough
        }
    }
    EXPECT_GE(failing, 10); // the table has errors in it, not only good files
    // The other opens with null options read the same.
    for (const std::string &path : files) {
        const Outcome memory = SlurpMemory(ReadFile(path));
        EXPECT_TRUE(Slurp(DGifOpenFileNameWith(path.c_str(), nullptr)) == memory) << path;
        const Bytes data = ReadFile(path);
        EXPECT_TRUE(Slurp(DGifOpenMemory(data.data(), data.size())) == memory) << path;
    }
}

TEST(ReadFunctions, FailingEndingEarlyAndOverlongReads)
{
    const Bytes data = ReadFile(FixtureDir("corpus/real/hippopotamus.regular.gif"));
    ASSERT_GT(data.size(), 1000u);
    const size_t inImage = ImageDataIn(data).at(0).begin + 5; // inside the first image's data
    // (how, bytes given before it, open error, slurp error)
    struct Row {
        Misbehaviour how;
        size_t stopAt;
        int openError, slurpError;
    } rows[] = {
        {kFail, 0, D_GIF_ERR_READ_FAILED, GIF_ERR_NONE},
        {kFail, 3, D_GIF_ERR_READ_FAILED, GIF_ERR_NONE},
        {kFail, 100, D_GIF_ERR_READ_FAILED, GIF_ERR_NONE},
        {kFail, inImage, GIF_ERR_NONE, D_GIF_ERR_READ_FAILED},
        {kFail, data.size() / 2, GIF_ERR_NONE, D_GIF_ERR_READ_FAILED},
        {kFail, data.size() - 1, GIF_ERR_NONE, D_GIF_ERR_READ_FAILED}, // before the trailer
        {kEnd, 0, D_GIF_ERR_NOT_GIF_FILE, GIF_ERR_NONE},
        {kEnd, 3, D_GIF_ERR_EOF_TOO_SOON, GIF_ERR_NONE},
        {kEnd, 100, D_GIF_ERR_EOF_TOO_SOON, GIF_ERR_NONE},
        {kEnd, inImage, GIF_ERR_NONE, D_GIF_ERR_EOF_TOO_SOON},
        {kEnd, data.size() / 2, GIF_ERR_NONE, D_GIF_ERR_EOF_TOO_SOON},
        {kEnd, data.size() - 1, GIF_ERR_NONE, GIF_ERR_NONE}, // only the trailer lost
        {kTooMuch, 0, D_GIF_ERR_READ_FAILED, GIF_ERR_NONE},
        {kTooMuch, 100, D_GIF_ERR_READ_FAILED, GIF_ERR_NONE},
        {kTooMuch, data.size() / 2, GIF_ERR_NONE, D_GIF_ERR_READ_FAILED},
    };
    ASSERT_EQ(data.back(), ';');
    for (const Row &row : rows)
        for (size_t piece : {size_t{1}, size_t{50}, size_t{1} << 16}) {
            Source s{&data};
            s.maxPiece = piece;
            s.stopAt = row.stopAt;
            s.how = row.how;
            const Outcome got = SlurpRead(&s);
            const std::string where = "misbehaviour " + std::to_string(row.how) + " after " +
                                      std::to_string(row.stopAt) + ", pieces " +
                                      std::to_string(piece);
            EXPECT_EQ(got.openError, row.openError) << where;
            EXPECT_EQ(got.slurpError, row.slurpError) << where;
            // What was read before is what the same bytes in memory give.
            const Bytes before(data.begin(), data.begin() + static_cast<ptrdiff_t>(row.stopAt));
            if (row.how == kEnd && row.openError == GIF_ERR_NONE) {
                EXPECT_TRUE(got == SlurpMemory(before)) << where;
            }
            // The function is not called again after it failed or ended.
            EXPECT_EQ(s.callsAfterStop, 1u) << where;
            // Copied as coded blocks, record by record: the same errors.
            Source again{&data};
            again.maxPiece = piece;
            again.stopAt = row.stopAt;
            again.how = row.how;
            const Outcome copied = CopyCodes(DGifOpenRead(ReadPieces, &again, nullptr));
            EXPECT_EQ(copied.openError, row.openError) << where << ", copied";
            EXPECT_EQ(copied.slurpError, row.slurpError) << where << ", copied";
            if (row.how == kEnd && row.openError == GIF_ERR_NONE) {
                EXPECT_TRUE(copied.content ==
                            CopyCodes(DGifOpenMemory(before.data(), before.size())).content)
                    << where << ", copied";
            }
            EXPECT_EQ(again.callsAfterStop, 1u) << where << ", copied";
        }
    // No read function: the open fails.
    EXPECT_EQ(DGifOpenRead(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GifLastError(), D_GIF_ERR_OPEN_FAILED);
}

// ---- Write functions and memory output -------------------------------------------

struct Sink {
    Bytes got;
    size_t calls = 0;
    size_t failFrom = SIZE_MAX; // the first call (counting from 1) that fails
    size_t largest = 0;
};

int WriteSink(void *user, const void *data, size_t size)
{
    Sink *s = static_cast<Sink *>(user);
    if (++s->calls >= s->failFrom)
        return GIF_ERROR;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    s->got.insert(s->got.end(), bytes, bytes + size);
    s->largest = std::max(s->largest, size);
    return GIF_OK;
}

// A picture of noise over 256 colours (the table fills and is cleared),
// or of stripes over 4 when small.
std::vector<GifPixelType> Picture(int width, int height, int colours)
{
    std::vector<GifPixelType> p(static_cast<size_t>(width) * static_cast<size_t>(height));
    std::mt19937 rng(11);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = static_cast<GifPixelType>(colours == 256 ? (i / 3 + rng() % 4) % 256
                                                        : (i / static_cast<size_t>(width)) % 4);
    return p;
}

// The record calls of a sample file: a large image (its coding is some
// 300 KB, several buffers' worth) when large, else a small one, then a
// small interlaced one; with badPixel, a line of the second lies outside its
// code size and that call (and every later one) fails. Returns each call's result and the last
// error after it.
std::vector<std::pair<int, int>> WriteSample(GifFile *f, bool large, bool badPixel = false)
{
    std::vector<std::pair<int, int>> calls;
    auto note = [&calls](int result) { calls.push_back({result, result ? 0 : GifLastError()}); };
    const int w = large ? 700 : 20, h = large ? 600 : 10;
    ColorMap *map = MakeMapObject(large ? 256 : 4, nullptr);
    note(EGifPutScreenDesc(f, w, h, 8, 0, map));
    note(EGifPutExtension(f, COMMENT_EXT_FUNC_CODE, 5, "hello"));
    const std::vector<GifPixelType> pixels = Picture(w, h, large ? 256 : 4);
    note(EGifPutImageDesc(f, 0, 0, w, h, 0, nullptr));
    for (int y = 0; y < h; ++y)
        note(EGifPutLine(f, pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(w), w));
    // The second image, line by line under a local map of 4 entries.
    ColorMap *local = MakeMapObject(4, nullptr);
    note(EGifPutImageDesc(f, 1, 1, 4, 4, 1, local));
    for (int y = 0; y < 4; ++y) {
        GifPixelType line[4] = {1, 2, 3, static_cast<GifPixelType>(badPixel && y == 1 ? 200 : 0)};
        note(EGifPutLine(f, line, 4));
    }
    FreeMapObject(local);
    FreeMapObject(map);
    return calls;
}

// The sample written to a file, memory and a write function, closed with
// EGifCloseFile: (calls' results, close's result and error, bytes).
struct Written {
    std::vector<std::pair<int, int>> calls;
    int close = GIF_OK, closeError = GIF_ERR_NONE;
    Bytes bytes;
    bool operator==(const Written &o) const
    {
        return calls == o.calls && close == o.close && closeError == o.closeError &&
               bytes == o.bytes;
    }
};

void Close(GifFile *f, Written *w)
{
    w->close = EGifCloseFile(f);
    w->closeError = w->close ? GIF_ERR_NONE : GifLastError();
}

Written ToFile(bool large, bool bad)
{
    Written w;
    TempFile tmp;
    GifOptions defaults;
    GifInitOptions(&defaults);
    GifFile *f = EGifOpenFileNameWith(tmp.path, 0, &defaults);
    close(tmp.fd);
    w.calls = WriteSample(f, large, bad);
    Close(f, &w);
    w.bytes = ReadFile(tmp.path);
    return w;
}

Written ToMemory(bool large, bool bad)
{
    Written w;
    void *data = &w; // set to null by the open
    size_t size = 1;
    GifFile *f = EGifOpenMemory(&data, &size, nullptr);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
    w.calls = WriteSample(f, large, bad);
    Close(f, &w);
    if (data)
        w.bytes.assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
#if defined(__GLIBC__)
    // The block handed over is of the bytes' size, not of what grew to hold
    // them (a block from malloc: the usable size rounds up a little).
    if (data) {
        EXPECT_LT(malloc_usable_size(data), size + 64 + size / 64);
    }
#endif
    std::free(data);
    return w;
}

Written ToFunction(bool large, bool bad, Sink *sink)
{
    Written w;
    GifFile *f = EGifOpenWrite(WriteSink, sink, nullptr);
    w.calls = WriteSample(f, large, bad);
    Close(f, &w);
    w.bytes = sink->got;
    return w;
}

TEST(WriteFunctions, SameCallsGiveTheSameBytesToFileMemoryAndFunction)
{
    for (bool large : {false, true})
        for (bool bad : {false, true}) {
            const std::string where =
                std::string(large ? "large" : "small") + (bad ? ", a bad pixel" : "");
            const Written file = ToFile(large, bad);
            Sink sink;
            EXPECT_TRUE(ToMemory(large, bad) == file) << where;
            EXPECT_TRUE(ToFunction(large, bad, &sink) == file) << where;
            EXPECT_LE(sink.largest, size_t{1} << 16) << where;
            if (large) {
                EXPECT_GE(sink.calls, 3u) << where;
            }
            // The bad pixel fails its call and the close; what went before
            // is handed over and reads as the first image.
            EXPECT_EQ(file.close, bad ? GIF_ERROR : GIF_OK) << where;
            if (bad) {
                const auto failed = std::make_pair(GIF_ERROR, int{E_GIF_ERR_BAD_VALUE});
                EXPECT_EQ(file.calls[file.calls.size() - 3], failed) << where;
                EXPECT_EQ(file.calls.back(), failed) << where;
                EXPECT_EQ(file.closeError, E_GIF_ERR_BAD_VALUE) << where;
            }
            const Outcome read = SlurpMemory(file.bytes);
            EXPECT_EQ(read.images, 2) << where;
            if (bad)
                EXPECT_NE(read.slurpError, GIF_ERR_NONE) << where;
            else
                EXPECT_EQ(read.slurpError, GIF_ERR_NONE) << where;
        }
}

TEST(WriteFunctions, FailingWriteIsReportedByTheCallThatWroteOrTheClose)
{
    for (bool large : {false, true}) {
        const Written good = ToFile(large, false);
        for (size_t failFrom : {size_t{1}, size_t{2}, size_t{3}}) {
            Sink sink;
            sink.failFrom = failFrom;
            const Written got = ToFunction(large, false, &sink);
            const std::string where = std::string(large ? "large" : "small") +
                                      ", failing from call " + std::to_string(failFrom);
            // What arrived before the failure is the start of the good output.
            ASSERT_LE(got.bytes.size(), good.bytes.size()) << where;
            EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), good.bytes.begin()))
                << where;
            const size_t writes = (good.bytes.size() + 0xffff) >> 16;
            if (failFrom > writes) { // never reached
                EXPECT_TRUE(got == good) << where;
                continue;
            }
            EXPECT_EQ(got.close, GIF_ERROR) << where;
            EXPECT_EQ(got.closeError, E_GIF_ERR_WRITE_FAILED) << where;
            // The first failing record call is the one whose bytes overflowed
            // the buffer; a small file fails only at the close.
            size_t firstFailure = got.calls.size();
            for (size_t k = 0; k < got.calls.size(); ++k)
                if (!got.calls[k].first) {
                    firstFailure = k;
                    break;
                }
            if (!large) {
                EXPECT_EQ(firstFailure, got.calls.size()) << where;
            } else {
                ASSERT_LT(firstFailure, got.calls.size()) << where;
                EXPECT_EQ(got.calls[firstFailure].second, E_GIF_ERR_WRITE_FAILED) << where;
                for (size_t k = firstFailure; k < got.calls.size(); ++k)
                    EXPECT_EQ(got.calls[k], got.calls[firstFailure]) << where << ", call " << k;
            }
            EXPECT_EQ(sink.calls, failFrom) << where; // nothing is tried after a failure
        }
    }
    EXPECT_EQ(EGifOpenWrite(nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GifLastError(), E_GIF_ERR_OPEN_FAILED);
    void *data = nullptr;
    EXPECT_EQ(EGifOpenMemory(&data, nullptr, nullptr), nullptr);
    EXPECT_EQ(GifLastError(), E_GIF_ERR_OPEN_FAILED);
}

// EGifSpew of each real file to memory, to a write function and to a file:
// the same bytes, which read back as the file read.
TEST(WriteFunctions, SpewToMemoryAndFunctionAsToAFile)
{
    for (const std::string &path : GifsIn(FixtureDir("corpus/real"))) {
        const Bytes data = ReadFile(path);
        GifFile *in = DGifOpenMemory(data.data(), data.size());
        ASSERT_TRUE(in && DGifSlurp(in)) << path;
        TempFile tmp;
        ASSERT_TRUE(SpewCopyOf(EGifOpenFileHandleWith(tmp.fd, nullptr), in)) << path;
        const Bytes file = ReadFile(tmp.path);
        void *memory = nullptr;
        size_t size = 0;
        ASSERT_TRUE(SpewCopyOf(EGifOpenMemory(&memory, &size, nullptr), in)) << path;
        ASSERT_NE(memory, nullptr);
        EXPECT_TRUE(Bytes(static_cast<uint8_t *>(memory), static_cast<uint8_t *>(memory) + size) ==
                    file)
            << path;
        std::free(memory);
        Sink sink;
        ASSERT_TRUE(SpewCopyOf(EGifOpenWrite(WriteSink, &sink, nullptr), in)) << path;
        EXPECT_TRUE(sink.got == file) << path;
        DGifCloseFile(in);
        Outcome original = SlurpMemory(data), copy = SlurpMemory(file);
        EXPECT_EQ(copy.slurpError, GIF_ERR_NONE) << path;
        EXPECT_EQ(copy.images, original.images) << path;
    }
    // A spew that fails leaves the handle to the caller, whose close hands
    // over what was written: the screen, the first image and the second's
    // descriptor (it has no pixels).
    void *memory = nullptr;
    size_t size = 0;
    GifFile *f = EGifOpenMemory(&memory, &size, nullptr);
    f->ScreenWidth = f->ScreenHeight = 4;
    f->ScreenMap = MakeMapObject(2, nullptr);
    for (int k = 0; k < 2; ++k) {
        SavedImage *image = MakeSavedImage(f, nullptr);
        image->Desc = ImageDesc{0, 0, 4, 4, 0, nullptr};
        image->Pixels = k ? nullptr : static_cast<GifPixelType *>(std::calloc(16, 1));
    }
    EXPECT_FALSE(EGifSpew(f));
    EXPECT_EQ(GifLastError(), E_GIF_ERR_BAD_VALUE);
    EXPECT_EQ(memory, nullptr);
    EXPECT_FALSE(EGifCloseFile(f));
    ASSERT_NE(memory, nullptr);
    const Outcome read =
        SlurpMemory(Bytes(static_cast<uint8_t *>(memory), static_cast<uint8_t *>(memory) + size));
    EXPECT_EQ(read.images, 1);
    EXPECT_EQ(read.slurpError, D_GIF_ERR_EOF_TOO_SOON);
    std::free(memory);
}

// ---- Limits -------------------------------------------------------------------

GifOptions Limits(unsigned long long image, unsigned long long file)
{
    GifOptions o;
    GifInitOptions(&o);
    o.MaxImagePixels = image;
    o.MaxFilePixels = file;
    return o;
}

// Reads record by record; the index of the descriptor that failed (the
// image count when none did) and the error.
std::pair<int, int> DescriptorThatFails(const Bytes &data, const GifOptions &o)
{
    GifFile *f = DGifOpenMemoryWith(data.data(), data.size(), &o);
    int k = 0;
    RecordType type = UndefinedRecordType;
    int error = GIF_ERR_NONE;
    while (DGifGetRecordType(f, &type) && type != TerminateRecord) {
        if (type != ImageDescRecord)
            continue;
        if (!DGifGetImageDesc(f)) {
            error = GifLastError();
            break;
        }
        ++k;
    }
    DGifCloseFile(f);
    return {k, error};
}

TEST(Limits, ImageAndFilePixelsFailAtTheDescriptor)
{
    for (const char *name : {"corpus/real/animated-red-blue.gif", "corpus/real/muybridge.gif",
                             "corpus/edge/zero-width-frame.gif"}) {
        const Bytes data = ReadFile(FixtureDir(name));
        GifFile *f = DGifOpenMemory(data.data(), data.size());
        ASSERT_TRUE(DGifSlurp(f));
        std::vector<unsigned long long> pixels;
        for (int k = 0; k < f->ImageTotal; ++k)
            pixels.push_back(static_cast<unsigned long long>(f->Images[k].Desc.Width) *
                             static_cast<unsigned long long>(f->Images[k].Desc.Height));
        DGifCloseFile(f);
        const int n = static_cast<int>(pixels.size());
        unsigned long long largest = 0, total = 0;
        int firstLargest = 0;
        for (int k = 0; k < n; ++k) {
            if (pixels[static_cast<size_t>(k)] > largest)
                largest = pixels[static_cast<size_t>(k)], firstLargest = k;
            total += pixels[static_cast<size_t>(k)];
        }
        // (image limit, file limit, index of the image that fails; n: none)
        struct Row {
            unsigned long long image, file;
            int fails;
        };
        std::vector<Row> rows = {
            {0, 0, n}, {largest, 0, n}, {0, total, n}, {largest, total, n}, {0, total + 1, n}};
        if (largest > 0) {
            rows.push_back({largest - 1, 0, firstLargest});
            rows.push_back({largest - 1, total, firstLargest});
        }
        if (total > 0) {
            int last = n - 1;
            while (pixels[static_cast<size_t>(last)] == 0)
                --last;
            rows.push_back({0, total - 1, last});
            rows.push_back({1, 0, 0}); // every image has more than one pixel
        }
        for (const Row &row : rows) {
            const GifOptions o = Limits(row.image, row.file);
            const std::string where = std::string(name) + ", limits " + std::to_string(row.image) +
                                      " " + std::to_string(row.file);
            const Outcome got = SlurpMemory(data, &o);
            EXPECT_EQ(got.images, row.fails) << where;
            EXPECT_EQ(got.slurpError, row.fails < n ? int{D_GIF_ERR_OVER_LIMIT} : GIF_ERR_NONE)
                << where;
            EXPECT_EQ(DescriptorThatFails(data, o),
                      std::make_pair(row.fails, row.fails < n ? int{D_GIF_ERR_OVER_LIMIT} : 0))
                << where;
        }
    }
}

TEST(Limits, AHugeDescriptorFailsBeforeItsMapOrData)
{
    // 65535 x 65535 pixels promised, with a local map of 256 entries that
    // is not there: the limit is met before anything after the descriptor
    // is read or made.
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff, 0,   0,
                       0,   ',', 0,   0,   0,   0,   0xff, 0xff, 0xff, 0xff, 0x87};
    const Outcome unlimited = SlurpMemory(gif);
    EXPECT_EQ(unlimited.slurpError, D_GIF_ERR_EOF_TOO_SOON);
    for (const GifOptions &o :
         {Limits(1 << 20, 0), Limits(0, 1 << 20), Limits(65535ull * 65535 - 1, 0)}) {
        const Outcome got = SlurpMemory(gif, &o);
        EXPECT_EQ(got.slurpError, D_GIF_ERR_OVER_LIMIT);
        EXPECT_EQ(got.images, 0);
        EXPECT_EQ(DescriptorThatFails(gif, o), std::make_pair(0, int{D_GIF_ERR_OVER_LIMIT}));
    }
    const GifOptions exact = Limits(65535ull * 65535, 65535ull * 65535);
    EXPECT_EQ(SlurpMemory(gif, &exact).slurpError, D_GIF_ERR_EOF_TOO_SOON);
}

// ---- Refusing ---------------------------------------------------------------------

GifOptions Refusing(bool missingTrailer, bool dataPastEnd)
{
    GifOptions o;
    GifInitOptions(&o);
    o.RefuseMissingTrailer = missingTrailer;
    o.RefuseDataPastEnd = dataPastEnd;
    return o;
}

// The files cut after their last end code read whole by default and fail as
// cut files when the handle refuses that.
TEST(Refusing, CutAfterTheEndCode)
{
    int seen = 0;
    for (const std::string &path : Fixtures()) {
        const std::string name = Base(path);
        if (!CutAfterEndFixture(name))
            continue;
        ++seen;
        const Bytes data = ReadFile(path);
        GifOptions o;
        GifInitOptions(&o);
        EXPECT_EQ(SlurpMemory(data, &o).slurpError, GIF_ERR_NONE) << name;
        o.RefuseCutAfterEnd = 1;
        EXPECT_EQ(SlurpMemory(data, &o).slurpError, D_GIF_ERR_EOF_TOO_SOON) << name;
    }
    EXPECT_EQ(seen, 2);
}

// Coded blocks copied from a read function, whose bytes cannot be read
// again, come out as from memory, the files cut after their last end code
// included, whole and cut in every sub-block of their last image.
TEST(ReadFunctions, CodedBlocksOfCutFilesAsFromMemory)
{
    int seen = 0;
    for (const std::string &path : Fixtures()) {
        const std::string name = Base(path);
        if (!CutAfterEndFixture(name) && name != "hat.gif")
            continue;
        ++seen;
        const Bytes whole = ReadFile(path);
        for (size_t cut = whole.size() > 40 ? whole.size() - 40 : 0; cut <= whole.size(); ++cut) {
            const Bytes data(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(cut));
            const Outcome memory = CopyCodes(DGifOpenMemory(data.data(), data.size()));
            Source s{&data};
            s.maxPiece = 7;
            const Outcome read = CopyCodes(DGifOpenRead(ReadPieces, &s, nullptr));
            EXPECT_EQ(read.openError, memory.openError) << name << " cut at " << cut;
            EXPECT_EQ(read.slurpError, memory.slurpError) << name << " cut at " << cut;
            EXPECT_EQ(read.images, memory.images) << name << " cut at " << cut;
            EXPECT_EQ(read.content, memory.content) << name << " cut at " << cut;
        }
    }
    EXPECT_EQ(seen, 3);
}

// Every fixture whole and cut before its trailer, read with and without
// each flag: only the rows named change, and to the error named.
TEST(Refusing, EachFlagChangesExactlyItsRows)
{
    // Whole fixtures read without a trailer or with data past an image's end.
    const std::vector<std::string> pastEnd = {"pixel-data-too-much-bad-lzw.gif",
                                              "pixel-data-too-much-good-lzw.gif"};
    const std::vector<std::string> noTrailer = {
        "gofuzz__gif__all__corpus__5c513ae8324533b861e8c63492f99ef7be5651c6-9.gif",
        "gofuzz__gif__all__corpus__ee2eaca8bb94fa4ed9b08db29ac4d50ec6d1e239-1.gif",
        "gofuzz__gif__all__corpus__f50877946576b59a389a9d7f6166183ce5a90613-3.gif",
        // These end inside their last image's data after its end code and
        // every pixel: the image is complete and the file ends there, with no
        // trailer either.
        "gofuzz__gif__all__corpus__80f7447f2fe2ae11def1676b0d113637e65b46f5-17.gif",
        "gofuzz__gif__all__corpus__9c4235bc5e608ed2f490f977a434df38841b5a6b-5.gif"};
    int cutRows = 0;
    for (const std::string &path : Fixtures()) {
        const Bytes whole = ReadFile(path);
        std::vector<std::pair<std::string, Bytes>> rows = {{Base(path), whole}};
        if (!whole.empty() && whole.back() == ';')
            rows.push_back(
                {Base(path) + " cut before its trailer", Bytes(whole.begin(), whole.end() - 1)});
        for (auto &[name, data] : rows) {
            const bool cut = name != Base(path);
            const Outcome plain = SlurpMemory(data);
            for (int flag : {0, 1}) {
                const GifOptions o = Refusing(flag == 0, flag == 1);
                const Outcome got = SlurpMemory(data, &o);
                const std::vector<std::string> &listed = flag == 0 ? noTrailer : pastEnd;
                bool changes = std::find(listed.begin(), listed.end(), name) != listed.end();
                if (flag == 0 && cut && plain.slurpError == GIF_ERR_NONE && !plain.openError) {
                    changes = true;
                    ++cutRows;
                }
                if (flag == 1 && cut &&
                    std::find(pastEnd.begin(), pastEnd.end(), Base(path)) != pastEnd.end())
                    changes = true;
                const std::string where =
                    name + (flag == 0 ? ", refusing no trailer" : ", refusing data past end");
                if (!changes) {
                    EXPECT_TRUE(got == plain) << where << ": error " << got.slurpError;
                    continue;
                }
                EXPECT_EQ(got.slurpError,
                          flag == 0 ? int{D_GIF_ERR_EOF_TOO_SOON} : int{D_GIF_ERR_DATA_PAST_END})
                    << where;
                EXPECT_EQ(plain.slurpError, GIF_ERR_NONE) << where;
                // Refusing the missing trailer keeps every image read.
                if (flag == 0) {
                    EXPECT_EQ(got.images, plain.images) << where;
                }
            }
        }
    }
    EXPECT_GE(cutRows, 20);
}

// ---- The options' Size ------------------------------------------------------------

// A caller built when the options held Threads alone passes that Size: the
// library reads no further, so whatever follows in memory is not an option.
TEST(Options, FieldsPastSizeKeepTheirDefaults)
{
    GifOptions full;
    std::memset(&full, 0xff, sizeof full);
    full.Threads = 1;
    full.MaxImagePixels = full.MaxFilePixels = 1;
    full.RefuseMissingTrailer = full.RefuseDataPastEnd = 1;
    const size_t threadsOnly = offsetof(GifOptions, Threads) + sizeof(int);
    std::vector<std::pair<std::string, Bytes>> inputs;
    for (const char *name :
         {"corpus/real/muybridge.gif", "corpus/edge/pixel-data-too-much-good-lzw.gif"})
        inputs.push_back({name, ReadFile(FixtureDir(name))});
    inputs.push_back({"cut before its trailer", inputs[0].second});
    inputs.back().second.pop_back();
    for (auto &[name, data] : inputs) {
        const Outcome plain = SlurpMemory(data);
        ASSERT_EQ(plain.slurpError, GIF_ERR_NONE) << name;
        for (size_t size : {size_t{0}, sizeof(size_t), threadsOnly}) {
            GifOptions o = full;
            o.Size = size;
            EXPECT_TRUE(SlurpMemory(data, &o) == plain) << name << ", Size " << size;
            Source s{&data};
            EXPECT_TRUE(SlurpRead(&s, &o) == plain) << name << ", Size " << size;
        }
        // The whole struct: the limit of one pixel holds.
        GifOptions o = full;
        o.Size = sizeof o;
        EXPECT_EQ(SlurpMemory(data, &o).slurpError, D_GIF_ERR_OVER_LIMIT) << name;
    }
    GifOptions init;
    std::memset(&init, 0xff, sizeof init);
    GifInitOptions(&init);
    EXPECT_EQ(init.Size, sizeof init);
    EXPECT_EQ(init.Threads, 0);
    EXPECT_EQ(init.MaxImagePixels, 0u);
    EXPECT_EQ(init.MaxFilePixels, 0u);
    EXPECT_EQ(init.RefuseMissingTrailer, 0);
    EXPECT_EQ(init.RefuseDataPastEnd, 0);
}

// ---- Threads per handle -----------------------------------------------------------

// A large image (coded in segments) written with one thread and with two:
// the same bytes, which read back as the picture.
TEST(Options, ThreadsPerHandleDoNotChangeTheBytes)
{
    const int w = 1500, h = 1000;
    const std::vector<GifPixelType> pixels = Picture(w, h, 256);
    Bytes out[3];
    for (int threads : {0, 1, 2}) {
        GifOptions o;
        GifInitOptions(&o);
        o.Threads = threads;
        void *data = nullptr;
        size_t size = 0;
        GifFile *f = EGifOpenMemory(&data, &size, &o);
        ColorMap *map = MakeMapObject(256, nullptr);
        ASSERT_TRUE(EGifPutScreenDesc(f, w, h, 8, 0, map));
        ASSERT_TRUE(EGifPutImageDesc(f, 0, 0, w, h, 0, nullptr));
        ASSERT_TRUE(EGifPutImagePixels(f, pixels.data()));
        ASSERT_TRUE(EGifCloseFile(f));
        FreeMapObject(map);
        out[threads].assign(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
        std::free(data);
    }
    EXPECT_TRUE(out[1] == out[0]);
    EXPECT_TRUE(out[2] == out[1]);
    GifFile *f = DGifOpenMemory(out[2].data(), out[2].size());
    ASSERT_TRUE(DGifSlurp(f));
    ASSERT_EQ(f->ImageTotal, 1);
    EXPECT_EQ(std::memcmp(f->Images[0].Pixels, pixels.data(), pixels.size()), 0);
    DGifCloseFile(f);
}

} // namespace
