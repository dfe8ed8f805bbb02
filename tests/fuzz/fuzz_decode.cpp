// Fuzz target over the decoding paths of pxpass and pxsoak, from memory:
// 1. the record loop: every image either copied as compressed blocks or
//    decoded line by line (in pieces of a size taken from the input) and
//    encoded again (the code size widened to the input image's, as the
//    programs that write lines do), every extension copied whole;
// 2. the whole-file path: DGifSlurp, a deep copy with MakeSavedImage and
//    EGifSpew.
// Both outputs go to memory and are read back: the copy must hold the
// input's records in order (extensions with every block, copied images
// with their coded data unchanged, re-encoded images with their pixels), the
// whole-file write everything the input held; a difference aborts.
// 3. the caller's paths: the file read through a read function that gives
//    short pieces and may fail or stop at some byte, with per-handle limits
//    and refusing flags, against the same options on memory input; what is
//    read written to memory and through a write function that may fail.
//    These choices come from a hash of the input, so that every input makes
//    its own and the same input always the same.
// Images larger than kMaxPixels are only copied as blocks, so that one input
// cannot take minutes of decoding.
#include <unistd.h>

#include <random>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gif_check.h"
#include "pxgif.h"
#include "../unit/gif_test_files.h"

namespace {

using gifcheck::Expect;

constexpr uint64_t kMaxPixels = 1 << 22;

// Notes the first failure of a call on the output.
void Out(int result, int *error)
{
    if (!result && *error == GIF_ERR_NONE)
        *error = GifLastError();
}

// The record loop; returns the largest image size met.
uint64_t RecordLoop(const uint8_t *data, size_t size)
{
    GifFile *in = DGifOpenMemory(data, size);
    if (!in)
        return 0;
    int fd = gifcheck::MemoryFile();
    GifFile *out = EGifOpenFileHandle(dup(fd));
    Expect(out != nullptr, "output opens");
    int outError = GIF_ERR_NONE; // the output's first failure
    uint64_t largest = 0;
    int piece = size > 0 ? 1 + data[size - 1] % 61 : 1;
    std::vector<bool> decoded;                     // per image: re-encoded from its pixels
    std::vector<std::vector<GifPixelType>> stored; // their pixels in stored order
    Out(EGifPutScreenDesc(out, in->ScreenWidth, in->ScreenHeight, in->ColorResolution,
                          in->BackgroundColor, in->ScreenMap),
        &outError);
    std::vector<GifPixelType> line;
    RecordType type = UndefinedRecordType;
    int images = 0;
    while (type != TerminateRecord && DGifGetRecordType(in, &type)) {
        if (type == ImageDescRecord) {
            if (!DGifGetImageDesc(in))
                break;
            const ImageDesc d = in->Image;
            uint64_t pixels = static_cast<uint64_t>(d.Width) * static_cast<uint64_t>(d.Height);
            if (pixels > largest)
                largest = pixels;
            Out(EGifPutImageDesc(out, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.LocalMap),
                &outError);
            bool copy = images++ % 2 == 0 || pixels > kMaxPixels;
            decoded.push_back(!copy);
            stored.emplace_back();
            if (copy) {
                int copied = CopyCodedImage(in, out);
                Out(copied, &outError);
                if (!copied) {
                    // The output may have failed alone: read the rest of the image.
                    int codeSize;
                    GifByteType *block = nullptr;
                    if (DGifGetCode(in, &codeSize, &block))
                        while (block && DGifGetCodeNext(in, &block)) {
                        }
                }
            } else {
                Out(EGifWidenCodeSize(out, DGifGetCodeSize(in)), &outError);
                line.resize(static_cast<size_t>(piece));
                uint64_t left = pixels;
                bool ok = true;
                while (left > 0 && ok) {
                    int n = left < static_cast<uint64_t>(piece) ? static_cast<int>(left) : piece;
                    ok = DGifGetLine(in, line.data(), n);
                    if (ok) {
                        Out(EGifPutLine(out, line.data(), n), &outError);
                        stored.back().insert(stored.back().end(), line.begin(), line.begin() + n);
                    }
                    left -= static_cast<uint64_t>(n);
                }
                if (!ok)
                    break;
            }
        } else if (type == ExtensionRecord) {
            int copied = CopyExtension(in, out);
            if (!copied) {
                if (GifLastError() >= E_GIF_ERR_OPEN_FAILED)
                    Out(copied, &outError);
                break;
            }
        }
    }
    bool inputRead = type == TerminateRecord;
    DGifCloseFile(in);
    Out(EGifCloseFile(out), &outError);
    std::vector<uint8_t> written = gifcheck::Contents(fd);
    if (!inputRead)
        return largest;
    // Every value decoded fits the widened code size: no output of a file
    // that reads whole may fail.
    Expect(outError == GIF_ERR_NONE, "copy of a readable file written without error");
    std::vector<uint8_t> input(data, data + size);
    gifcheck::Picture source;
    Expect(gifcheck::ReadRecords(input, &source, [](int) { return false; }),
           "input reads again record by record");
    size_t image = 0;
    for (gifcheck::Record &r : source.records) {
        if (!r.image || !decoded[image++])
            continue;
        r.codedKnown = false;
        r.pixelsKnown = true;
        r.pixels.assign(stored[image - 1].size(), 0);
        std::vector<int> rows = gifcheck::StoredRows(r.height, r.interlace);
        for (size_t k = 0; k < rows.size(); ++k)
            std::copy(stored[image - 1].begin() + k * r.width,
                      stored[image - 1].begin() + (k + 1) * r.width,
                      r.pixels.begin() + static_cast<size_t>(rows[k]) * r.width);
    }
    gifcheck::Picture got;
    Expect(gifcheck::ReadRecords(
               written, &got,
               [&](int i) { return static_cast<size_t>(i) < decoded.size() && decoded[i]; }),
           "copy reads back");
    gifcheck::Compare(got, source);
    return largest;
}

void WholeFile(const uint8_t *data, size_t size)
{
    GifFile *in = DGifOpenMemory(data, size);
    if (!in)
        return;
    if (DGifSlurp(in)) {
        // What was read, written whole, must read back the same.
        int fd = gifcheck::MemoryFile();
        GifFile *out = EGifOpenFileHandle(dup(fd));
        if (out) {
            const gifcheck::Picture want = gifcheck::PictureOf(in);
            if (SpewCopyOf(out, in)) {
                gifcheck::CheckWritten(gifcheck::Contents(fd), want);
                fd = -1;
            } else {
                // Only memory can be short here: every value came from a file.
                Expect(GifLastError() == E_GIF_ERR_NOT_ENOUGH_MEM, "EGifSpew of a file read");
            }
        }
        if (fd >= 0)
            close(fd);
    }
    DGifCloseFile(in);
}

// ---- The caller's paths ---------------------------------------------------------

// What a whole-file read gave: its error (GIF_ERR_NONE when it read whole;
// an open's failure included) and what it held.
struct Read {
    int error = GIF_ERR_NONE;
    gifcheck::Picture picture;
};

Read SlurpOf(GifFile *f)
{
    Read r;
    if (!f) {
        r.error = GifLastError();
        return r;
    }
    if (!DGifSlurp(f))
        r.error = GifLastError();
    r.picture = gifcheck::PictureOf(f);
    DGifCloseFile(f);
    return r;
}

// An input handed out in pieces of 1 to maxPiece bytes, failing (or ending)
// at byte stopAt when told.
struct Source {
    const uint8_t *data;
    size_t size, at = 0, maxPiece = 1, stopAt = SIZE_MAX;
    bool fail = false;
    bool stopped = false; // the function failed or ended early
    std::minstd_rand *rng = nullptr;
};

ptrdiff_t ReadPieces(void *user, void *buffer, size_t size)
{
    Source *s = static_cast<Source *>(user);
    Expect(!s->stopped || !s->fail, "no read after a failed one");
    const size_t end = std::min(s->size, s->stopAt);
    if (s->at >= end) {
        s->stopped = s->at < s->size;
        return s->fail && s->stopped ? -1 : 0;
    }
    size_t n = 1 + (*s->rng)() % s->maxPiece;
    n = std::min({n, size, end - s->at});
    std::memcpy(buffer, s->data + s->at, n);
    s->at += n;
    return static_cast<ptrdiff_t>(n);
}

// Writes what f holds to out with EGifSpew; GIF_ERR_NONE or its error, out
// closed either way.
int SpewTo(GifFile *out, const GifFile *f)
{
    Expect(out != nullptr, "output opens");
    if (SpewCopyOf(out, f))
        return GIF_ERR_NONE;
    return GifLastError();
}

void CallersPaths(const uint8_t *data, size_t size)
{
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 16777619u;
    std::minstd_rand rng(hash | 1);
    GifOptions o;
    GifInitOptions(&o);
    const unsigned choice = rng();
    if (choice & 1)
        o.MaxImagePixels = rng() % 5000;
    if (choice & 2)
        o.MaxFilePixels = rng() % 20000;
    o.RefuseMissingTrailer = (choice & 4) != 0;
    o.RefuseDataPastEnd = (choice & 8) != 0;

    // Memory with the options, and memory without them.
    const Read plain = SlurpOf(DGifOpenMemory(data, size));
    const Read memory = SlurpOf(DGifOpenMemoryWith(data, size, &o));
    // The options only refuse more, each with its own error.
    if (memory.error == GIF_ERR_NONE) {
        Expect(plain.error == GIF_ERR_NONE, "a file read with options reads without");
        gifcheck::Compare(memory.picture, plain.picture);
    } else if (plain.error == GIF_ERR_NONE) {
        Expect((memory.error == D_GIF_ERR_OVER_LIMIT && (o.MaxImagePixels || o.MaxFilePixels)) ||
                   (memory.error == D_GIF_ERR_EOF_TOO_SOON && o.RefuseMissingTrailer) ||
                   (memory.error == D_GIF_ERR_DATA_PAST_END && o.RefuseDataPastEnd),
               "an option's refusal has its own error");
    }

    // The same through a read function in short pieces: the same result;
    // stopped early, what the bytes before give, or a read failure.
    Source s{data, size};
    s.rng = &rng;
    s.maxPiece = 1 + rng() % 600;
    const unsigned how = rng() % 4; // 0, 1: whole; 2: fails; 3: ends early
    if (how >= 2 && size > 0) {
        s.stopAt = rng() % size;
        s.fail = how == 2;
    }
    const Read piecewise = SlurpOf(DGifOpenRead(ReadPieces, &s, &o));
    if (!s.stopped) {
        Expect(piecewise.error == memory.error, "pieces read as memory");
        gifcheck::Compare(piecewise.picture, memory.picture);
    } else if (s.fail) {
        // A failure of the bytes before it (a bad code in the data already
        // read, a limit) may come first; an input merely cut short may not.
        const Read cut = SlurpOf(DGifOpenMemoryWith(data, s.stopAt, &o));
        Expect(piecewise.error == D_GIF_ERR_READ_FAILED ||
                   (piecewise.error == cut.error && cut.error != D_GIF_ERR_EOF_TOO_SOON &&
                    cut.error != GIF_ERR_NONE),
               "a failed read is a read failure");
    } else {
        const Read cut = SlurpOf(DGifOpenMemoryWith(data, s.stopAt, &o));
        Expect(piecewise.error == cut.error, "pieces ending early read as the bytes before");
        gifcheck::Compare(piecewise.picture, cut.picture);
    }

    // What read whole is written to memory and through write functions.
    if (memory.error != GIF_ERR_NONE || memory.picture.records.size() > 64)
        return;
    GifFile *f = DGifOpenMemoryWith(data, size, &o);
    Expect(f && DGifSlurp(f), "a file read once reads again");
    uint64_t pixels = 0;
    for (int i = 0; i < f->ImageTotal; ++i)
        pixels += static_cast<uint64_t>(f->Images[i].Desc.Width) *
                  static_cast<uint64_t>(f->Images[i].Desc.Height);
    if (pixels <= kMaxPixels) {
        void *bytes = nullptr;
        size_t written = 0;
        const int error = SpewTo(EGifOpenMemory(&bytes, &written, nullptr), f);
        Expect(error == GIF_ERR_NONE || error == E_GIF_ERR_NOT_ENOUGH_MEM, "EGifSpew to memory");
        const std::vector<uint8_t> whole(static_cast<uint8_t *>(bytes),
                                         static_cast<uint8_t *>(bytes) + written);
        std::free(bytes);
        if (error == GIF_ERR_NONE) {
            gifcheck::CheckWritten(whole, gifcheck::PictureOf(f));
            gifcheck::Sink sink;
            sink.failAt = rng() % 4;
            const int sinkError = SpewTo(EGifOpenWrite(gifcheck::TakeBytes, &sink, nullptr), f);
            Expect(sink.bytes.size() <= whole.size() &&
                       std::equal(sink.bytes.begin(), sink.bytes.end(), whole.begin()),
                   "a write function gets the bytes of memory output");
            if (sink.failAt == 0 || sink.calls < sink.failAt)
                Expect(sinkError == GIF_ERR_NONE && sink.bytes == whole,
                       "a write function gets every byte");
            else
                Expect(sinkError == E_GIF_ERR_WRITE_FAILED && sink.calls == sink.failAt,
                       "a failed write is a write failure, the last call");
        }
    }
    DGifCloseFile(f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (RecordLoop(data, size) <= kMaxPixels) {
        WholeFile(data, size);
        CallersPaths(data, size);
    }
    return 0;
}
