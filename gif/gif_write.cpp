// Writing GIF streams: opening, descriptors, pixel lines, compressed blocks,
// extensions, whole files, closing.
//
// Output is buffered in 64 KiB and written with write(2); every write and the
// final close are checked, so a full disk or a closed pipe is reported as an
// error, never as success. In program mode (GifSetProgramMode) SIGPIPE is
// ignored once an output is opened, so that writing to a closed pipe gives
// EPIPE rather than a silent death.
//
// The header says GIF87a when the caller asks for it (Version 87) and GIF89a
// otherwise: the screen descriptor goes out before the library knows what
// follows, so a stream writer decides (see pxgif.h); EGifSpew, which knows,
// writes GIF89a when what it writes needs it.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "gif_private.h"
#include "lzw.h"
#include "threads.h"

// ---- Output buffer ------------------------------------------------------------

// A full device or an exhausted quota (where the system has quotas).
static bool DeviceFull(int error)
{
#ifdef EDQUOT
    if (error == EDQUOT)
        return true;
#endif
    return error == ENOSPC;
}

static int WriteErrorCode(int error)
{
    return DeviceFull(error) ? E_GIF_ERR_DISK_IS_FULL : E_GIF_ERR_WRITE_FAILED;
}

static bool WriteAll(GifFile *f, const uint8_t *data, size_t n)
{
    GifPrivate *p = f->Private;
    while (n > 0) {
        ssize_t done = write(p->fd, data, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            GifFailErrno(f, WriteErrorCode(errno), errno);
            p->outLen = 0;
            p->writeFailed = true;
            return false;
        }
        data += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

static bool FlushOutput(GifFile *f)
{
    GifPrivate *p = f->Private;
    if (p->writeFailed)
        return false;
    size_t n = p->outLen;
    p->outLen = 0;
    return WriteAll(f, p->outStorage, n);
}

bool GifWriteBytes(GifFile *f, const void *data, size_t n)
{
    GifPrivate *p = f->Private;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    if (p->outLen + n > kIoBufferSize) {
        if (!FlushOutput(f))
            return false;
        if (n >= kIoBufferSize)
            return WriteAll(f, bytes, n);
    }
    std::memcpy(p->outStorage + p->outLen, bytes, n);
    p->outLen += n;
    return true;
}

// Appends n bytes to bytes held in memory; false when memory is short.
static bool Append(GifHeldBytes *h, const uint8_t *bytes, size_t n)
{
    return GifHoldBytes(h, bytes, n, 65536);
}

// Appends n bytes to an image coding held in memory; a shortage of memory
// fails f, unless f is null (a coding on another thread).
static bool Hold(GifFile *f, GifHeldBytes *h, const uint8_t *bytes, size_t n)
{
    if (Append(h, bytes, n))
        return true;
    if (f)
        GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
    return false;
}

// Writes n bytes, or holds them in memory when held is not null.
static bool Emit(GifFile *f, GifHeldBytes *held, const uint8_t *bytes, size_t n)
{
    return held ? Hold(f, held, bytes, n) : GifWriteBytes(f, bytes, n);
}

// Cuts data into sub-blocks of up to 255 bytes (no terminator).
static bool WriteSubBlocks(GifFile *f, GifHeldBytes *held, const uint8_t *data, size_t n)
{
    while (n > 0) {
        size_t size = n > 255 ? 255 : n;
        uint8_t length = static_cast<uint8_t>(size);
        if (!Emit(f, held, &length, 1) || !Emit(f, held, data, size))
            return false;
        data += size;
        n -= size;
    }
    return true;
}

// ---- Image data through the LZW encoder ------------------------------------------
// An image of GifPrivate::kTrialMinPixels..kTrialMaxPixels pixels is coded
// twice, the second time clearing as soon as the table is full, both codings
// held in memory; the smaller is written (it wins on some dithered pictures).
// From kTrialApartPixels pixels on, and with a second thread to use, the
// pixels are gathered instead and the two codings run side by side at the
// image's end; the bytes are the same.

// Where an encoder's bytes go: data sub-blocks written to the output, or held.
struct CodeSink {
    GifFile *f;
    GifHeldBytes *held;
};

static bool PutCodeBytes(void *context, const uint8_t *bytes, size_t n)
{
    const CodeSink *s = static_cast<const CodeSink *>(context);
    return WriteSubBlocks(s->f, s->held, bytes, n);
}

// Begins the coding of an image of the given number of pixels on this thread.
static int EncodeStart(GifFile *f, int codeSize, uint64_t pixels)
{
    GifPrivate *p = f->Private;
    if (!p->encoder && !(p->encoder = LzwNewEncoder()))
        return GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
    p->trialActive = pixels >= GifPrivate::kTrialMinPixels && pixels <= GifPrivate::kTrialMaxPixels;
    if (p->trialActive && !p->trial && !(p->trial = LzwNewEncoder()))
        p->trialActive = false; // the kept-table coding alone will do
    LzwEncodeStart(p->encoder, codeSize, false);
    p->held.size = 0;
    p->trialApart = false;
    if (p->trialActive) {
        LzwEncodeStart(p->trial, codeSize, true);
        p->trialHeld.size = 0;
        p->trialApart = pixels >= GifPrivate::kTrialApartPixels && GifThreadLimit() >= 2;
        p->trialPixels.size = 0;
    }
    uint8_t size = static_cast<uint8_t>(codeSize);
    if (!GifWriteBytes(f, &size, 1))
        return GIF_ERROR;
    return GIF_OK;
}

int GifEncodeStart(GifFile *f, int codeSize)
{
    return EncodeStart(f, codeSize, f->Private->pixelsLeft);
}

// Codes n pixels on this thread: with the image's encoder, and with the
// trial's too while there is one.
static int EncodeBoth(GifFile *f, const GifPixelType *in, size_t n)
{
    GifPrivate *p = f->Private;
    CodeSink main = {f, p->trialActive ? &p->held : nullptr};
    if (!LzwEncode(p->encoder, in, n, LzwSink{PutCodeBytes, &main}))
        return GIF_ERROR;
    if (!p->trialActive)
        return GIF_OK;
    CodeSink trial = {f, &p->trialHeld};
    return LzwEncode(p->trial, in, n, LzwSink{PutCodeBytes, &trial}) ? GIF_OK : GIF_ERROR;
}

int GifEncodePixels(GifFile *f, const GifPixelType *in, size_t n)
{
    GifPrivate *p = f->Private;
    if (p->trialApart) {
        if (Append(&p->trialPixels, in, n))
            return GIF_OK;
        // Short of memory: on with the codings here, as on one thread.
        p->trialApart = false;
        if (!EncodeBoth(f, p->trialPixels.data, p->trialPixels.size))
            return GIF_ERROR;
    }
    return EncodeBoth(f, in, n);
}

// Writes e's last codes, its last sub-block and the terminator.
static int FinishWith(GifFile *f, LzwEncoder *e, GifHeldBytes *held)
{
    CodeSink sink = {f, held};
    const uint8_t terminator = 0;
    if (!LzwEncodeFinish(e, LzwSink{PutCodeBytes, &sink}) || !Emit(f, held, &terminator, 1))
        return GIF_ERROR;
    return GIF_OK;
}

// The two codings of a trial image gathered whole, one per task: each codes
// into its own held bytes and touches nothing else.
struct TrialCodings {
    LzwEncoder *encoders[2];
    GifHeldBytes *held[2];
    const GifPixelType *pixels;
    size_t n;
    bool coded[2];
};

// Codes the n pixels with e into held to the end, terminator included;
// false when memory ran short (f, when not null, then fails).
static bool CodeHeld(GifFile *f, LzwEncoder *e, GifHeldBytes *held, const GifPixelType *pixels,
                     size_t n)
{
    CodeSink sink = {f, held};
    return LzwEncode(e, pixels, n, LzwSink{PutCodeBytes, &sink}) && FinishWith(f, e, held);
}

static void CodeTrial(void *context, size_t k)
{
    TrialCodings *t = static_cast<TrialCodings *>(context);
    t->coded[k] = CodeHeld(nullptr, t->encoders[k], t->held[k], t->pixels, t->n);
}

// Runs the two codings of a gathered trial image side by side; one that ran
// short of memory is coded again here, where only a failure counts, as on
// one thread.
static int CodeTrialApart(GifFile *f)
{
    GifPrivate *p = f->Private;
    p->trialApart = false;
    TrialCodings t = {{p->encoder, p->trial},
                      {&p->held, &p->trialHeld},
                      p->trialPixels.data,
                      p->trialPixels.size,
                      {false, false}};
    GifParallelFor(2, CodeTrial, &t);
    for (int k = 0; k < 2; ++k) {
        if (t.coded[k])
            continue;
        LzwEncodeStart(t.encoders[k], t.encoders[k]->minSize, k == 1);
        t.held[k]->size = 0;
        if (!CodeHeld(f, t.encoders[k], t.held[k], t.pixels, t.n))
            return GIF_ERROR;
    }
    return GIF_OK;
}

int GifEncodeFinish(GifFile *f)
{
    GifPrivate *p = f->Private;
    if (p->trialApart) {
        if (!CodeTrialApart(f))
            return GIF_ERROR;
    } else if (!FinishWith(f, p->encoder, p->trialActive ? &p->held : nullptr) ||
               (p->trialActive && !FinishWith(f, p->trial, &p->trialHeld))) {
        return GIF_ERROR;
    }
    if (!p->trialActive)
        return GIF_OK;
    p->trialActive = false;
    const GifHeldBytes &smaller = p->trialHeld.size < p->held.size ? p->trialHeld : p->held;
    return GifWriteBytes(f, smaller.data, smaller.size) ? GIF_OK : GIF_ERROR;
}

// ---- Segment coding of large images -------------------------------------------
// An image of more than kSegmentPixels pixels is cut, in the order its pixels
// are coded, into segments of kSegmentPixels (the last one shorter). Each is
// coded on its own from a clear code into memory, by up to GifThreadLimit()
// threads, each with its own encoder; the calling thread joins them in order
// at the bit level: the clear code that begins segment k + 1 goes out at the
// width the decoder reads after segment k, then that segment's codes after
// its own clear code, shifted to where they now fall. Only the last segment
// ends with the end code. The cuts depend on the image alone, so the bytes
// written do not depend on the number of threads. Only the calling thread
// writes, in order, between the segments it codes itself and after the
// rest, so a failed write is reported as on one thread; a segment another
// thread could not get memory for is coded again by the calling thread when
// its turn comes, and only a failure there is a memory failure.
//
// A cut costs the table built so far: little next to a segment of a
// photograph (some 600 KiB of codes), much next to one of a screenshot (some
// 20 KiB), whose table pays across the picture and which codes several times
// faster anyway. So the first segment decides: when it codes to less than a
// bit per pixel, the image is coded whole on the calling thread as below
// kSegmentPixels, and the segments coded meanwhile are dropped. The choice
// depends on the image alone.
//
// EGifPutImagePixels codes every segment of the image in one parallel loop
// from the caller's pixels. EGifPutLine writes behind the caller: it gathers
// rows into a ring of two segments per thread, and each full segment goes to
// helper threads, which code it while the caller produces the next rows. The
// caller joins what is done at each full segment, and codes a waiting
// segment itself when the ring is full, so memory stays at a few segments
// per thread whatever the image's size. On one thread the segment is coded
// and joined as soon as it is full.

constexpr uint64_t kSegmentPixels = uint64_t(1) << 19;
constexpr size_t kSegmentMinBytes = kSegmentPixels / 8; // a first segment under this: no cuts

// One segment's coding.
struct SegmentResult {
    GifHeldBytes bytes; // its code stream, its own clear code first
    int lastBits;       // bits of the last byte that are codes (1..8)
    int endWidth;       // the width of the decoder's next code after it
    bool failed;        // memory ran short (or the image had failed)
    bool direct;        // coded straight into the output: nothing to join
    std::atomic<bool> done;
};

constexpr size_t kJoinLimit = 255 * 64; // joined bytes gathered before writing

// A segment gathered by EGifPutLine.
struct RingSlot {
    uint8_t *pixels; // kSegmentPixels bytes of GifSegmentCoder::ringPixels
    size_t count;    // pixels in it
    bool last;       // it ends the image
    SegmentResult result;
};

struct GifSegmentCoder {
    std::mutex lock; // guards the idle encoders and buffers
    LzwEncoder *idleEncoders[kGifMaxThreads];
    int idleEncoderCount;
    GifHeldBytes idleBuffers[2 * kGifMaxThreads];
    int idleBufferCount;
    SegmentResult *results; // one per segment of the loop under way
    size_t resultCapacity;
    // EGifPutLine: the ring of segments gathered (slots[k % slotCount]
    // holds segment k), and the helper threads that code them. Segments
    // below queued are full; helpers and the caller take them in order
    // (taken) and mark them done; the caller joins them in order (joined).
    // ringLock guards queued, taken, the results' done and quit.
    RingSlot *slots;
    size_t slotCount;
    uint8_t *ringPixels; // the slots' pixels, made when the first is needed
    size_t fill;         // pixels gathered into segment queued
    size_t queued, taken, joined;
    std::mutex ringLock;
    std::condition_variable work;  // for the helpers: a segment queued, or quit
    std::condition_variable ready; // for the caller: a segment done
    bool quit;
    GifThread helpers[kGifMaxThreads];
    int helperCount;
    // Whether the first segment has been seen, and whether it chose to code
    // the image whole after all.
    bool decided, whole;
    // The joiner: bits not yet a whole byte, and bytes not yet written.
    int codeSize;
    int width; // the width at which the decoder reads the next code
    uint64_t bits;
    int bitCount;
    size_t outFill;
    uint8_t out[kJoinLimit + 16];
};

static void StopHelpers(GifSegmentCoder *s);

void GifFreeSegmentCoder(GifSegmentCoder *s)
{
    if (!s)
        return;
    StopHelpers(s);
    for (int k = 0; k < s->idleEncoderCount; ++k)
        LzwFreeEncoder(s->idleEncoders[k]);
    for (int k = 0; k < s->idleBufferCount; ++k)
        std::free(s->idleBuffers[k].data);
    delete[] s->results;
    std::free(s->ringPixels);
    for (size_t k = 0; k < s->slotCount; ++k)
        std::free(s->slots[k].result.bytes.data);
    delete[] s->slots;
    delete s;
}

// An idle encoder, else a new one; null when memory is short.
static LzwEncoder *TakeEncoder(GifSegmentCoder *s)
{
    {
        std::lock_guard<std::mutex> hold(s->lock);
        if (s->idleEncoderCount > 0)
            return s->idleEncoders[--s->idleEncoderCount];
    }
    return LzwNewEncoder();
}

static void GiveEncoder(GifSegmentCoder *s, LzwEncoder *e)
{
    {
        std::lock_guard<std::mutex> hold(s->lock);
        if (s->idleEncoderCount < kGifMaxThreads) {
            s->idleEncoders[s->idleEncoderCount++] = e;
            return;
        }
    }
    LzwFreeEncoder(e);
}

// An idle buffer, emptied, else none yet (Append allocates).
static GifHeldBytes TakeBuffer(GifSegmentCoder *s)
{
    std::lock_guard<std::mutex> hold(s->lock);
    GifHeldBytes h = {nullptr, 0, 0};
    if (s->idleBufferCount > 0)
        h = s->idleBuffers[--s->idleBufferCount];
    h.size = 0;
    return h;
}

static void GiveBuffer(GifSegmentCoder *s, GifHeldBytes *h)
{
    if (!h->data)
        return;
    {
        std::lock_guard<std::mutex> hold(s->lock);
        if (s->idleBufferCount < 2 * kGifMaxThreads) {
            s->idleBuffers[s->idleBufferCount++] = *h;
            *h = GifHeldBytes{nullptr, 0, 0};
            return;
        }
    }
    std::free(h->data);
    *h = GifHeldBytes{nullptr, 0, 0};
}

// Writes the joined bytes gathered as sub-blocks: the whole 255-byte pieces,
// or with all every byte.
static bool FlushJoined(GifFile *f, GifSegmentCoder *s, bool all)
{
    const size_t n = all ? s->outFill : s->outFill - s->outFill % 255;
    if (!WriteSubBlocks(f, nullptr, s->out, n))
        return false;
    std::memmove(s->out, s->out + n, s->outFill - n);
    s->outFill -= n;
    return true;
}

// Appends the n (at most 16) low bits of value to the joined stream.
static bool JoinBits(GifFile *f, GifSegmentCoder *s, uint32_t value, int n)
{
    s->bits |= static_cast<uint64_t>(value) << s->bitCount;
    s->bitCount += n;
    for (; s->bitCount >= 8; s->bitCount -= 8, s->bits >>= 8)
        s->out[s->outFill++] = static_cast<uint8_t>(s->bits);
    return s->outFill < kJoinLimit || FlushJoined(f, s, false);
}

// Appends n whole bytes, shifted past the bits still held.
static bool JoinBytes(GifFile *f, GifSegmentCoder *s, const uint8_t *bytes, size_t n)
{
    while (n > 0) {
        const size_t take = std::min(n, kJoinLimit - s->outFill);
        uint8_t *to = s->out + s->outFill;
        const int shift = s->bitCount;
        if (shift == 0) {
            std::memcpy(to, bytes, take);
        } else {
            uint64_t carry = s->bits;
            size_t i = 0;
            for (; i + 8 <= take; i += 8) {
                const uint64_t word = LzwLoadLittle64(bytes + i);
                LzwStoreLittle64(to + i, carry | word << shift);
                carry = word >> (64 - shift);
            }
            for (; i < take; ++i) {
                to[i] = static_cast<uint8_t>(carry | static_cast<uint64_t>(bytes[i]) << shift);
                carry = bytes[i] >> (8 - shift);
            }
            s->bits = carry;
        }
        s->outFill += take;
        bytes += take;
        n -= take;
        if (s->outFill >= kJoinLimit && !FlushJoined(f, s, false))
            return false;
    }
    return true;
}

// Appends a segment: a clear code at the decoder's width, then the
// segment's codes after its own clear code.
static bool JoinSegment(GifFile *f, GifSegmentCoder *s, const SegmentResult *r)
{
    const uint8_t *data = r->bytes.data;
    const uint64_t end = r->bytes.size * 8 - static_cast<uint64_t>(8 - r->lastBits);
    uint64_t at = static_cast<uint64_t>(s->codeSize) + 1; // past its clear code
    if (!JoinBits(f, s, 1u << s->codeSize, s->width))
        return false;
    if (at % 8 != 0) { // the rest of the byte the clear code ends in
        const uint64_t stop = std::min(end, (at / 8 + 1) * 8);
        const int n = static_cast<int>(stop - at);
        if (!JoinBits(f, s, (data[at / 8] >> (at % 8)) & ((1u << n) - 1), n))
            return false;
        at = stop;
    }
    if (at < end) {
        const size_t whole = static_cast<size_t>(end / 8 - at / 8);
        if (!JoinBytes(f, s, data + at / 8, whole))
            return false;
        at += whole * 8;
        if (at < end) {
            const int n = static_cast<int>(end - at);
            if (!JoinBits(f, s, data[at / 8] & ((1u << n) - 1), n))
                return false;
        }
    }
    s->width = r->endWidth;
    return true;
}

// Segments to code in one parallel loop, and where their pixels are.
struct SegmentLoop {
    GifFile *f;
    GifSegmentCoder *s;
    // The pixels in coded order: from rows of width pixels, which an
    // interlaced image takes in the order of its passes.
    const GifPixelType *pixels;
    size_t width;
    int height;
    bool interlaced;
    uint64_t end;   // pixels coded in this loop (segment k starts at k * kSegmentPixels)
    bool endsImage; // its last segment ends the image
    size_t count;
    std::thread::id caller;
    size_t joined; // segments joined so far (calling thread only)
    std::atomic<bool> stop;
};

static bool EncodeRange(LzwEncoder *e, const SegmentLoop *loop, uint64_t from, uint64_t to,
                        const LzwSink &sink)
{
    if (!loop->interlaced)
        return LzwEncode(e, loop->pixels + from, static_cast<size_t>(to - from), sink);
    const size_t width = loop->width;
    while (from < to) {
        const size_t row = static_cast<size_t>(from / width),
                     column = static_cast<size_t>(from % width);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(width - column, to - from));
        const size_t source =
            static_cast<size_t>(GifInterlacedRow(loop->height, static_cast<int>(row)));
        if (!LzwEncode(e, loop->pixels + source * width + column, n, sink))
            return false;
        from += n;
    }
    return true;
}

// A segment's code stream, first in a byte per pixel, which a photograph's
// segment does not outgrow. Room for the longest (12 bits a pixel) would put
// every buffer on a huge page: pxmerge's peak memory on the 16 and 64 Mpx
// tiles went from 10.2 MiB to 14.3 and 16.3.
static bool PutHeld(void *context, const uint8_t *bytes, size_t n)
{
    return GifHoldBytes(static_cast<GifHeldBytes *>(context), bytes, n, kSegmentPixels);
}

// Codes segment k of a loop into r; false when memory is short.
static bool CodeInto(SegmentLoop *loop, size_t k, SegmentResult *r)
{
    const uint64_t from = k * kSegmentPixels;
    const uint64_t to = std::min(from + kSegmentPixels, loop->end);
    LzwEncoder *e = TakeEncoder(loop->s);
    if (!e)
        return false;
    r->direct = false;
    if (!r->bytes.data)
        r->bytes = TakeBuffer(loop->s);
    r->bytes.size = 0;
    LzwEncodeStart(e, loop->s->codeSize, false);
    const LzwSink sink{PutHeld, &r->bytes};
    const bool coded = EncodeRange(e, loop, from, to, sink) &&
                       LzwEncodeEnd(e, sink, loop->endsImage && to == loop->end, &r->lastBits);
    r->endWidth = e->width;
    GiveEncoder(loop->s, e);
    return coded;
}

// Joins segment k of a loop, coded into r, to the output; a segment another
// thread could not get memory for is coded again here first, so that memory
// fails only where it would on one thread. The image's first segment decides
// whether it is cut at all. Once the output has failed, or the image is to be
// coded whole, it only returns the buffer. False when no more segments are
// to be joined. Calling thread only.
static bool JoinOne(SegmentLoop *loop, size_t k, SegmentResult *r)
{
    GifFile *f = loop->f;
    GifSegmentCoder *s = loop->s;
    if (f->Private->error == GIF_ERR_NONE && !s->whole && !r->direct) {
        if (r->failed && !CodeInto(loop, k, r)) {
            GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
        } else if (!s->decided) { // the image's first segment
            s->decided = true;
            s->whole = r->bytes.size < kSegmentMinBytes;
            const uint8_t size = static_cast<uint8_t>(s->codeSize);
            if (!s->whole && GifWriteBytes(f, &size, 1))
                JoinSegment(f, s, r);
        } else {
            JoinSegment(f, s, r);
        }
    }
    GiveBuffer(s, &r->bytes);
    return f->Private->error == GIF_ERR_NONE && !s->whole;
}

// Joins the segments coded, in order, as far as they are. Calling thread
// only.
static void JoinReady(SegmentLoop *loop)
{
    for (; loop->joined < loop->count &&
           loop->s->results[loop->joined].done.load(std::memory_order_acquire);
         ++loop->joined)
        if (!JoinOne(loop, loop->joined, &loop->s->results[loop->joined]))
            loop->stop.store(true, std::memory_order_relaxed);
}

// The calling thread codes segment k of a loop straight into the output
// when it is the next to join (next) in an image being cut: its codes then
// need no copy. False when it cannot (another segment comes first, the image
// is not cut or has failed, no encoder), and the segment is coded into
// memory.
static bool CodeDirect(SegmentLoop *loop, size_t k, SegmentResult *r, bool next)
{
    GifFile *f = loop->f;
    GifSegmentCoder *s = loop->s;
    if (!next || !s->decided || s->whole || f->Private->error != GIF_ERR_NONE)
        return false;
    LzwEncoder *e = TakeEncoder(s);
    if (!e)
        return false;
    const uint64_t from = k * kSegmentPixels;
    const uint64_t to = std::min(from + kSegmentPixels, loop->end);
    CodeSink out{f, nullptr};
    const LzwSink sink{PutCodeBytes, &out};
    if (FlushJoined(f, s, false)) {
        LzwEncodeContinue(e, s->codeSize, s->out, s->outFill, s->bits, s->bitCount, s->width);
        if (EncodeRange(e, loop, from, to, sink) &&
            LzwEncodePause(e, sink, loop->endsImage && to == loop->end)) {
            std::memcpy(s->out, e->stage, e->staged);
            s->outFill = e->staged;
            s->bits = e->bits;
            s->bitCount = e->bitCount;
            s->width = e->width;
        }
    }
    GiveEncoder(s, e);
    r->direct = true;
    r->failed = false;
    return true;
}

// Codes segment k of a loop into memory (any thread), or on the calling
// thread straight into the output when it can; on the calling thread then
// joins what is ready.
static void CodeSegment(void *context, size_t k)
{
    SegmentLoop *loop = static_cast<SegmentLoop *>(context);
    SegmentResult *r = &loop->s->results[k];
    const bool caller = std::this_thread::get_id() == loop->caller;
    if (!caller || loop->stop.load(std::memory_order_relaxed) ||
        !CodeDirect(loop, k, r, k == loop->joined))
        r->failed = loop->stop.load(std::memory_order_relaxed) || !CodeInto(loop, k, r);
    r->done.store(true, std::memory_order_release);
    if (caller)
        JoinReady(loop);
}

// Codes and joins the segments of pixels[0..end) (see SegmentLoop).
static int CodeSegments(GifFile *f, const GifPixelType *pixels, size_t width, int height,
                        bool interlaced, uint64_t end, bool endsImage)
{
    GifSegmentCoder *s = f->Private->segments;
    const size_t count = static_cast<size_t>((end + kSegmentPixels - 1) / kSegmentPixels);
    if (count > s->resultCapacity) {
        SegmentResult *grown = new (std::nothrow) SegmentResult[count]();
        if (!grown)
            return GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
        delete[] s->results;
        s->results = grown;
        s->resultCapacity = count;
    }
    for (size_t k = 0; k < count; ++k)
        s->results[k].done.store(false, std::memory_order_relaxed);
    SegmentLoop loop;
    loop.f = f;
    loop.s = s;
    loop.pixels = pixels;
    loop.width = width;
    loop.height = height;
    loop.interlaced = interlaced;
    loop.end = end;
    loop.endsImage = endsImage;
    loop.count = count;
    loop.caller = std::this_thread::get_id();
    loop.joined = 0;
    loop.stop.store(false, std::memory_order_relaxed);
    GifParallelFor(count, CodeSegment, &loop);
    JoinReady(&loop);
    return f->Private->error == GIF_ERR_NONE ? GIF_OK : GIF_ERROR;
}

// Begins an image coded in segments (the code size byte goes out with the
// first segment).
static int StartSegments(GifFile *f, int codeSize)
{
    GifPrivate *p = f->Private;
    if (!p->segments && !(p->segments = new (std::nothrow) GifSegmentCoder()))
        return GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
    GifSegmentCoder *s = p->segments;
    StopHelpers(s); // an image left unfinished may have left them busy
    s->codeSize = codeSize;
    s->width = codeSize + 1;
    s->bits = 0;
    s->bitCount = 0;
    s->outFill = 0;
    s->fill = s->queued = s->taken = s->joined = 0;
    s->decided = false;
    s->whole = false;
    p->segmented = true;
    return GIF_OK;
}

// Ends an image coded in segments: the last bits, sub-block and terminator.
static int FinishSegments(GifFile *f)
{
    GifPrivate *p = f->Private;
    GifSegmentCoder *s = p->segments;
    p->segmented = false;
    if (s->bitCount > 0)
        s->out[s->outFill++] = static_cast<uint8_t>(s->bits);
    s->bitCount = 0;
    const uint8_t terminator = 0;
    if (!FlushJoined(f, s, true) || !GifWriteBytes(f, &terminator, 1))
        return GIF_ERROR;
    return GIF_OK;
}

// ---- Writing behind the caller (EGifPutLine) ----

// Sets loop over one segment of the ring, for CodeInto and JoinOne.
static void SlotLoop(SegmentLoop *loop, GifFile *f, GifSegmentCoder *s, const RingSlot *slot)
{
    loop->f = f;
    loop->s = s;
    loop->pixels = slot->pixels;
    loop->width = slot->count;
    loop->height = 1;
    loop->interlaced = false;
    loop->end = slot->count;
    loop->endsImage = slot->last;
    loop->count = 1;
    loop->joined = 0;
}

// Codes the next segment queued and not yet taken (ringLock held by hold,
// which it releases while coding): on a helper thread (f null) into memory,
// on the calling thread straight into the output when it can.
static void CodeNext(GifFile *f, GifSegmentCoder *s, std::unique_lock<std::mutex> &hold)
{
    const size_t k = s->taken++;
    RingSlot *slot = &s->slots[k % s->slotCount];
    const size_t joined = s->joined;
    hold.unlock();
    SegmentLoop loop;
    SlotLoop(&loop, f, s, slot);
    const bool coded = (f && CodeDirect(&loop, 0, &slot->result, k == joined)) ||
                       CodeInto(&loop, 0, &slot->result);
    hold.lock();
    slot->result.failed = !coded;
    slot->result.done.store(true, std::memory_order_relaxed);
    s->ready.notify_one();
}

// A helper thread: codes segments as they are queued until told to quit.
static void CodeBehind(void *context)
{
    GifSegmentCoder *s = static_cast<GifSegmentCoder *>(context);
    std::unique_lock<std::mutex> hold(s->ringLock);
    for (;;) {
        s->work.wait(hold, [s] { return s->quit || s->taken < s->queued; });
        if (s->quit)
            return;
        CodeNext(nullptr, s, hold);
    }
}

// Tells the helpers to quit once done with what they code, and waits.
static void StopHelpers(GifSegmentCoder *s)
{
    if (s->helperCount == 0)
        return;
    {
        std::lock_guard<std::mutex> hold(s->ringLock);
        s->quit = true;
    }
    s->work.notify_all();
    for (int k = 0; k < s->helperCount; ++k)
        GifJoinThread(&s->helpers[k]);
    s->helperCount = 0;
    s->quit = false;
}

// Joins the segments done, in order. With wait it also makes sure of the
// oldest segment, coding segments nobody has taken yet itself: until the
// ring has room for one more (some), or until every segment queued is
// joined (all). False once the output has failed or the image is to be
// coded whole.
enum JoinWait {
    kJoinDone,
    kJoinSome,
    kJoinAll
};
static bool JoinRing(GifFile *f, GifSegmentCoder *s, JoinWait wait)
{
    std::unique_lock<std::mutex> hold(s->ringLock);
    while (s->joined < s->queued) {
        RingSlot *slot = &s->slots[s->joined % s->slotCount];
        if (slot->result.done.load(std::memory_order_relaxed)) {
            hold.unlock();
            SegmentLoop loop;
            SlotLoop(&loop, f, s, slot);
            const bool more = JoinOne(&loop, 0, &slot->result);
            hold.lock();
            ++s->joined;
            if (!more)
                return false;
            continue;
        }
        if (wait == kJoinDone || (wait == kJoinSome && s->queued - s->joined < s->slotCount))
            break;
        if (s->taken < s->queued)
            CodeNext(f, s, hold);
        else
            s->ready.wait(hold);
    }
    return true;
}

// Queues the segment gathered; on one thread codes it at once.
static void QueueSegment(GifFile *f, GifSegmentCoder *s)
{
    if (s->helperCount == 0 && s->queued == 0) {
        const int helpers = GifThreadLimit() - 1; // at most kGifMaxThreads - 1
        while (s->helperCount < helpers &&
               GifStartThread(&s->helpers[s->helperCount], CodeBehind, s))
            ++s->helperCount;
    }
    std::unique_lock<std::mutex> hold(s->ringLock);
    ++s->queued;
    if (s->helperCount == 0)
        CodeNext(f, s, hold);
    else
        s->work.notify_one();
}

// The ring: two slots per thread (one without helpers), made at the first
// image that needs them; false when memory is short.
static bool MakeRing(GifSegmentCoder *s)
{
    if (s->slots)
        return true;
    const size_t count = GifThreadLimit() > 1 ? 2 * static_cast<size_t>(GifThreadLimit()) : 1;
    if (!(s->slots = new (std::nothrow) RingSlot[count]()))
        return false;
    s->slotCount = count;
    return true;
}

// The ring's pixels, one block for all its slots (on two threads its four
// segments fill one huge page), backed at once as far as the image's left
// pixels will fill it; false when memory is short.
static bool MakeRingPixels(GifSegmentCoder *s, uint64_t left)
{
    const size_t size = s->slotCount * static_cast<size_t>(kSegmentPixels);
    if (!(s->ringPixels = GifAllocPixels(size)))
        return false;
    GifPrefault(s->ringPixels, static_cast<size_t>(std::min<uint64_t>(left, size)));
    for (size_t k = 0; k < s->slotCount; ++k)
        s->slots[k].pixels = s->ringPixels + k * kSegmentPixels;
    return true;
}

// The image is coded whole after all (its first segment said so): the
// segments gathered (all still in the ring, none having been joined before
// the first), the part of one being gathered and the n pixels of the call go
// to the encoder of this thread, as do later lines; left is what the image
// still lacks past those n.
static int CodeWhole(GifFile *f, GifSegmentCoder *s, const GifPixelType *pixels, size_t n,
                     uint64_t left)
{
    GifPrivate *p = f->Private;
    StopHelpers(s);
    p->segmented = false;
    if (!EncodeStart(f, s->codeSize,
                     static_cast<uint64_t>(f->Image.Width) *
                         static_cast<uint64_t>(f->Image.Height)))
        return GIF_ERROR;
    for (size_t k = 0; k < s->queued; ++k) {
        const RingSlot *slot = &s->slots[k % s->slotCount];
        if (!GifEncodePixels(f, slot->pixels, slot->count))
            return GIF_ERROR;
    }
    if (s->fill > 0 && !GifEncodePixels(f, s->slots[s->queued % s->slotCount].pixels, s->fill))
        return GIF_ERROR;
    if (!GifEncodePixels(f, pixels, n) || (left == 0 && !GifEncodeFinish(f)))
        return GIF_ERROR;
    return GIF_OK;
}

// An image left unfinished (the output closed, or the program exiting): every
// full segment gathered is coded and joined, or the image coded whole as far
// as it came, so that the output holds what it would hold on one thread.
static void SettleSegments(GifFile *f)
{
    GifPrivate *p = f->Private;
    if (!p->segmented || p->error != GIF_ERR_NONE)
        return;
    GifSegmentCoder *s = p->segments;
    if (JoinRing(f, s, kJoinAll))
        FlushJoined(f, s, false); // as far as a segment coded straight out goes
    else if (s->whole && p->error == GIF_ERR_NONE)
        CodeWhole(f, s, nullptr, 0, p->pixelsLeft);
    StopHelpers(s);
}

// EGifPutLine on an image coded in segments: gathers the n pixels (left of
// them and after them still to come) into the ring, queueing each full
// segment and joining what is done.
static int GatherPixels(GifFile *f, const GifPixelType *pixels, size_t n, uint64_t left)
{
    GifSegmentCoder *s = f->Private->segments;
    if (!MakeRing(s))
        return GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
    while (n > 0) {
        RingSlot *slot = &s->slots[s->queued % s->slotCount];
        if (s->fill == 0) { // a new segment: room for it in the ring
            if (!JoinRing(f, s, kJoinSome))
                break;
            if (!s->ringPixels && !MakeRingPixels(s, left)) {
                StopHelpers(s);
                return GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
            }
        }
        const size_t take = std::min(n, static_cast<size_t>(kSegmentPixels) - s->fill);
        std::memcpy(slot->pixels + s->fill, pixels, take);
        s->fill += take;
        pixels += take;
        n -= take;
        left -= take;
        if (s->fill == kSegmentPixels || left == 0) {
            slot->count = s->fill;
            slot->last = left == 0;
            slot->result.done.store(false, std::memory_order_relaxed);
            s->fill = 0;
            QueueSegment(f, s);
            if (!JoinRing(f, s, left == 0 ? kJoinAll : kJoinDone))
                break;
        }
    }
    if (f->Private->error != GIF_ERR_NONE) {
        StopHelpers(s);
        return GIF_ERROR;
    }
    if (s->whole)
        return CodeWhole(f, s, pixels, n, left - n);
    if (left > 0)
        return GIF_OK;
    StopHelpers(s);
    return FinishSegments(f);
}

static void PutWord(uint8_t *at, int value)
{
    at[0] = static_cast<uint8_t>(value & 0xff);
    at[1] = static_cast<uint8_t>((value >> 8) & 0xff);
}

// ---- Checks -------------------------------------------------------------------

static bool Usable(GifFile *f)
{
    if (!f || !f->Private || !f->Private->writing) {
        GifSetError(E_GIF_ERR_NOT_WRITEABLE);
        return false;
    }
    if (f->Private->error != GIF_ERR_NONE) {
        GifReport(f, f->Private->error);
        return false;
    }
    return true;
}

static bool ValidMap(const ColorMap *map)
{
    return !map || (map->Entries && map->Count >= 1 && map->Count <= 256);
}

// Bits per entry of a map as written: enough for Count, or Depth if larger.
static int MapBits(const ColorMap *map)
{
    int bits = BitSize(map->Count);
    if (map->Depth > bits && map->Depth <= 8)
        bits = map->Depth;
    return bits;
}

static bool WriteMap(GifFile *f, const ColorMap *map, int bits)
{
    uint8_t raw[768];
    int count = 1 << bits;
    std::memset(raw, 0, sizeof raw);
    for (int i = 0; i < map->Count && i < count; ++i) {
        raw[3 * i] = map->Entries[i].Red;
        raw[3 * i + 1] = map->Entries[i].Green;
        raw[3 * i + 2] = map->Entries[i].Blue;
    }
    return GifWriteBytes(f, raw, static_cast<size_t>(count) * 3);
}

// Ends the current image, if any: a zero-pixel image that received no data
// gets an empty LZW stream; an image still owed pixels or blocks is an error
// (code). Leaves the stream at a record boundary.
static bool EndImage(GifFile *f, int code)
{
    GifPrivate *p = f->Private;
    if (p->state == kStateExtData) { // an extension begun and not ended
        GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
        return false;
    }
    if (p->state != kStateImageData)
        return true;
    if (p->imageByCodes || p->pixelsLeft > 0) {
        GifFail(f, code);
        return false;
    }
    if (!p->imageHasData) {
        if (!GifEncodeStart(f, p->imageCodeSize) || !GifEncodeFinish(f))
            return false;
    }
    p->state = kStateRecords;
    return true;
}

// ---- Program mode: outputs open at exit --------------------------------------
// A program that stops on a fatal error exits without closing its output; what
// it had written must still reach the file, so in program mode the bytes
// waiting in the buffers of open outputs are written out when the process
// exits (without a trailer: the stream stays as far as it got). The list is
// kept only in program mode and guarded, as outputs may open and close on
// several threads.

static std::atomic<bool> gProgramMode{false};
static std::mutex gOpenOutputsLock;
static GifFile *gOpenOutputs = nullptr; // guarded by gOpenOutputsLock

void GifSetProgramMode()
{
    gProgramMode.store(true);
}

static void FlushOpenOutputsAtExit()
{
    std::lock_guard<std::mutex> hold(gOpenOutputsLock);
    for (GifFile *f = gOpenOutputs; f; f = f->Private->nextOpenOutput) {
        SettleSegments(f);
        FlushOutput(f);
    }
}

static void RememberOutput(GifFile *f)
{
    static const bool registered = std::atexit(FlushOpenOutputsAtExit) == 0;
    (void)registered;
    std::lock_guard<std::mutex> hold(gOpenOutputsLock);
    f->Private->nextOpenOutput = gOpenOutputs;
    f->Private->remembered = true;
    gOpenOutputs = f;
}

void GifForgetOutput(GifFile *f)
{
    if (!f->Private->remembered)
        return;
    std::lock_guard<std::mutex> hold(gOpenOutputsLock);
    for (GifFile **at = &gOpenOutputs; *at; at = &(*at)->Private->nextOpenOutput) {
        if (*at == f) {
            *at = f->Private->nextOpenOutput;
            return;
        }
    }
}

// ---- Opening ------------------------------------------------------------------

static GifFile *OpenOutput(int fd, bool ownsFd, const char *name)
{
    const bool programMode = gProgramMode.load();
#ifdef SIGPIPE
    if (programMode)
        std::signal(SIGPIPE, SIG_IGN);
#endif
    GifFile *f = GifNewFile(true, fd, ownsFd);
    GifSetName(f, name);
    if (f && programMode)
        RememberOutput(f);
    return f;
}

GifFile *EGifOpenFileName(const char *name, int flag)
{
    int fd = -1;
    if (name)
        fd = open(name, O_WRONLY | O_CREAT | (flag ? O_EXCL : O_TRUNC), 0666);
    if (fd < 0) {
        GifSetErrorNamed(name && errno == EEXIST ? E_GIF_ERR_FILE_EXISTS : E_GIF_ERR_OPEN_FAILED,
                         name, name ? errno : 0);
        return nullptr;
    }
    GifFile *f = OpenOutput(fd, true, name);
    if (!f)
        close(fd);
    return f;
}

GifFile *EGifOpenFileHandle(int fd)
{
    if (fd < 0) {
        GifSetError(E_GIF_ERR_OPEN_FAILED);
        return nullptr;
    }
    return OpenOutput(fd, true, fd == 1 ? "standard output" : nullptr);
}

// ---- Records ------------------------------------------------------------------

int EGifPutScreenDesc(GifFile *f, int width, int height, int colorResolution, int background,
                      const ColorMap *map)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->screenWritten)
        return GifFail(f, E_GIF_ERR_HAS_SCRN_DSCR);
    if (width < 0 || width > 65535 || height < 0 || height > 65535 || background < 0 ||
        background > 255 || !ValidMap(map))
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    if (colorResolution < 1)
        colorResolution = 1;
    if (colorResolution > 8)
        colorResolution = 8;
    if (map && map != f->ScreenMap) {
        ColorMap *copy = GifCopyMap(map);
        if (!copy)
            return GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
        FreeMapObject(f->ScreenMap);
        f->ScreenMap = copy;
    } else if (!map) {
        FreeMapObject(f->ScreenMap);
        f->ScreenMap = nullptr;
    }
    f->ScreenWidth = width;
    f->ScreenHeight = height;
    f->ColorResolution = colorResolution;
    f->BackgroundColor = background;

    uint8_t head[13] = {'G', 'I', 'F', '8', f->Version == 87 ? uint8_t('7') : uint8_t('9'), 'a'};
    PutWord(head + 6, width);
    PutWord(head + 8, height);
    int bits = map ? MapBits(map) : 0;
    head[10] = static_cast<uint8_t>(
        ((colorResolution - 1) << 4) |
        (map ? 0x80 | (GifMapSortFlag(map) << 3) | (bits - 1) : f->ScreenBits & 0x0f));
    head[11] = static_cast<uint8_t>(background);
    head[12] = static_cast<uint8_t>(f->AspectByte);
    if (!GifWriteBytes(f, head, sizeof head) || (map && !WriteMap(f, map, bits)))
        return GIF_ERROR;
    p->screenWritten = true;
    return GIF_OK;
}

// Readies f for a new record after the screen: a usable output whose image,
// if any, is complete (else fails with code). False when it is not.
static bool AtRecordStart(GifFile *f, int code)
{
    if (!Usable(f))
        return false;
    if (!f->Private->screenWritten) {
        GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
        return false;
    }
    return EndImage(f, code);
}

int EGifPutImageDesc(GifFile *f, int left, int top, int width, int height, int interlace,
                     const ColorMap *map)
{
    if (!AtRecordStart(f, E_GIF_ERR_HAS_IMAG_DSCR))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (left < 0 || left > 65535 || top < 0 || top > 65535 || width < 0 || width > 65535 ||
        height < 0 || height > 65535 || !ValidMap(map))
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    ColorMap *copy = nullptr;
    if (map) {
        copy = map == f->Image.LocalMap ? f->Image.LocalMap : GifCopyMap(map);
        if (!copy)
            return GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
    }
    if (f->Image.LocalMap != copy)
        FreeMapObject(f->Image.LocalMap);
    f->Image.Left = left;
    f->Image.Top = top;
    f->Image.Width = width;
    f->Image.Height = height;
    f->Image.Interlace = interlace != 0;
    f->Image.LocalMap = copy;

    uint8_t desc[10] = {','};
    PutWord(desc + 1, left);
    PutWord(desc + 3, top);
    PutWord(desc + 5, width);
    PutWord(desc + 7, height);
    int bits = copy ? MapBits(copy) : 0;
    desc[9] = static_cast<uint8_t>((copy ? 0x80 | (GifMapSortFlag(copy) << 5) | (bits - 1) : 0) |
                                   (interlace ? 0x40 : 0) | (f->ImageBits & (copy ? 0x18 : 0x3f)));
    f->ImageBits = 0;
    if (!GifWriteBytes(f, desc, sizeof desc) || (copy && !WriteMap(f, copy, bits)))
        return GIF_ERROR;

    const ColorMap *sizing = copy ? copy : f->ScreenMap;
    int codeSize = sizing ? MapBits(sizing) : 8;
    p->imageCodeSize = codeSize < 2 ? 2 : codeSize;
    p->pixelsLeft = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    p->imageHasData = false;
    p->imageByCodes = false;
    p->segmented = false;
    if (p->segments)
        p->segments->decided = p->segments->whole = false;
    p->state = kStateImageData;
    return GIF_OK;
}

// Encodes n pixels of the current image after checking that the code size
// carries every one of them (unless the caller has).
static int PutPixels(GifFile *f, const GifPixelType *pixels, size_t n, bool checked = false)
{
    GifPrivate *p = f->Private;
    // Writing no pixels changes nothing, also on an image of no pixels that
    // is already complete (its data goes out with the next record).
    if (n == 0 && !p->imageByCodes && (p->state == kStateImageData || p->state == kStateRecords))
        return GIF_OK;
    if (p->state != kStateImageData || p->imageByCodes)
        return GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
    if (n > p->pixelsLeft)
        return GifFail(f, E_GIF_ERR_DATA_TOO_BIG);
    if (n > 0 && !pixels)
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    if (p->imageCodeSize < 8 && !checked) {
        unsigned all = 0;
        for (size_t i = 0; i < n; ++i)
            all |= pixels[i];
        if (all >> p->imageCodeSize)
            return GifFail(f, E_GIF_ERR_BAD_VALUE);
    }
    if (!p->imageHasData) {
        const bool whole = p->segments && p->segments->whole; // chosen by its first segment
        if (!(p->pixelsLeft > kSegmentPixels && !whole ? StartSegments(f, p->imageCodeSize)
                                                       : GifEncodeStart(f, p->imageCodeSize)))
            return GIF_ERROR;
        p->imageHasData = true;
    }
    if (p->segmented) {
        const uint64_t left = p->pixelsLeft;
        p->pixelsLeft -= n;
        if (!GatherPixels(f, pixels, n, left))
            return GIF_ERROR;
        if (p->pixelsLeft == 0)
            p->state = kStateRecords;
        return GIF_OK;
    }
    if (!GifEncodePixels(f, pixels, n))
        return GIF_ERROR;
    p->pixelsLeft -= n;
    if (p->pixelsLeft == 0) {
        if (!GifEncodeFinish(f))
            return GIF_ERROR;
        p->state = kStateRecords;
    }
    return GIF_OK;
}

int EGifPutLine(GifFile *f, const GifPixelType *line, int n)
{
    if (!Usable(f))
        return GIF_ERROR;
    if (n < 0)
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    return PutPixels(f, line, static_cast<size_t>(n));
}

int EGifPutImagePixels(GifFile *f, const GifPixelType *pixels)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state != kStateImageData || p->imageHasData)
        return GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
    size_t width = static_cast<size_t>(f->Image.Width);
    size_t height = static_cast<size_t>(f->Image.Height);
    size_t total = width * height;
    if (total > 0 && !pixels)
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    {
        // The whole image is at hand: the code size is the smallest that
        // carries every value (at least 2), so that an image using few
        // entries of a large map codes with short codes, and a value past
        // the map (a decoded image may hold one) is written as given rather
        // than refused or altered.
        unsigned all = 0;
        for (size_t i = 0; i < total; ++i)
            all |= pixels[i];
        int codeSize = 2;
        while (codeSize < 8 && (all >> codeSize) != 0)
            ++codeSize;
        p->imageCodeSize = codeSize;
    }
    if (total > kSegmentPixels) {
        // Every segment at once, from the caller's pixels.
        if (!StartSegments(f, p->imageCodeSize) ||
            !CodeSegments(f, pixels, width, f->Image.Height, f->Image.Interlace && height >= 2,
                          total, true))
            return GIF_ERROR;
        if (!p->segments->whole) {
            if (!FinishSegments(f))
                return GIF_ERROR;
            p->imageHasData = true;
            p->pixelsLeft = 0;
            p->state = kStateRecords;
            return GIF_OK;
        }
        p->segmented = false; // coded whole below after all
    }
    if (!f->Image.Interlace || height < 2)
        return PutPixels(f, pixels, total, true);
    for (int k = 0; k < f->Image.Height; ++k) {
        const size_t row = static_cast<size_t>(GifInterlacedRow(f->Image.Height, k));
        if (!PutPixels(f, pixels + row * width, width, true))
            return GIF_ERROR;
    }
    return GIF_OK;
}

// Checks that f's current image has a descriptor and no data yet, and that
// codeSize is an LZW minimum code size a decoder can read (0 to 11).
static bool BeforeImageData(GifFile *f, int codeSize)
{
    if (!Usable(f))
        return false;
    GifPrivate *p = f->Private;
    if (p->state != kStateImageData || p->imageHasData) {
        GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
        return false;
    }
    if (codeSize < 0 || codeSize > kLzwMaxMinSize) {
        GifFail(f, E_GIF_ERR_BAD_VALUE);
        return false;
    }
    return true;
}

int EGifPutCode(GifFile *f, int codeSize, const GifByteType *block)
{
    if (!BeforeImageData(f, codeSize))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    uint8_t size = static_cast<uint8_t>(codeSize);
    if (!GifWriteBytes(f, &size, 1))
        return GIF_ERROR;
    p->imageHasData = true;
    p->imageByCodes = true;
    return EGifPutCodeNext(f, block);
}

int EGifPutCodeNext(GifFile *f, const GifByteType *block)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state != kStateImageData || !p->imageByCodes) {
        // A null block after the image has ended asks for nothing.
        if (!block && p->state == kStateRecords)
            return GIF_OK;
        return GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
    }
    if (!block || block[0] == 0) {
        uint8_t terminator = 0;
        if (!GifWriteBytes(f, &terminator, 1))
            return GIF_ERROR;
        p->imageByCodes = false;
        p->pixelsLeft = 0;
        p->state = kStateRecords;
        return GIF_OK;
    }
    return GifWriteBytes(f, block, static_cast<size_t>(block[0]) + 1) ? GIF_OK : GIF_ERROR;
}

int EGifPutExtension(GifFile *f, int code, int length, const void *data)
{
    if (!AtRecordStart(f, E_GIF_ERR_OUT_OF_ORDER))
        return GIF_ERROR;
    if (code < 0 || code > 255 || length < 0 || (length > 0 && !data))
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    if (!EGifBeginExtension(f, code) ||
        !WriteSubBlocks(f, nullptr, static_cast<const uint8_t *>(data),
                        static_cast<size_t>(length)))
        return GIF_ERROR;
    return EGifEndExtension(f);
}

int EGifBeginExtension(GifFile *f, int code)
{
    if (!AtRecordStart(f, E_GIF_ERR_OUT_OF_ORDER))
        return GIF_ERROR;
    if (code < 0 || code > 255)
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    uint8_t head[2] = {'!', static_cast<uint8_t>(code)};
    if (!GifWriteBytes(f, head, 2))
        return GIF_ERROR;
    f->Private->state = kStateExtData;
    return GIF_OK;
}

int EGifPutExtensionBlock(GifFile *f, const GifByteType *block)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state != kStateExtData)
        return GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
    if (!block || block[0] == 0)
        return GIF_OK;
    return GifWriteBytes(f, block, static_cast<size_t>(block[0]) + 1) ? GIF_OK : GIF_ERROR;
}

int EGifEndExtension(GifFile *f)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state != kStateExtData)
        return GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
    uint8_t terminator = 0;
    if (!GifWriteBytes(f, &terminator, 1))
        return GIF_ERROR;
    p->state = kStateRecords;
    return GIF_OK;
}

int EGifWidenCodeSize(GifFile *f, int codeSize)
{
    if (!BeforeImageData(f, codeSize))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    // Pixels are bytes: no value needs more than 8 bits.
    if (codeSize > 8)
        codeSize = 8;
    if (codeSize > p->imageCodeSize)
        p->imageCodeSize = codeSize;
    return GIF_OK;
}

// Writes the trailer, flushes and closes the file descriptor; returns the
// first error of the handle (GIF_ERR_NONE when all went well). The handle is
// left allocated, with its descriptor closed.
static int FinishOutput(GifFile *f)
{
    GifPrivate *p = f->Private;
    SettleSegments(f);
    int error = p->error;
    // The trailer goes out only after a screen descriptor and at a record
    // boundary; whatever was written before a failure is kept.
    if (error == GIF_ERR_NONE && p->screenWritten) {
        if (EndImage(f, E_GIF_ERR_DATA_TOO_SHORT)) {
            uint8_t trailer = ';';
            GifWriteBytes(f, &trailer, 1);
        }
        error = p->error;
    } else if (p->screenWritten && p->state == kStateRecords && !p->writeFailed) {
        uint8_t trailer = ';';
        GifWriteBytes(f, &trailer, 1);
    }
    if (!p->writeFailed && !FlushOutput(f) && error == GIF_ERR_NONE)
        error = p->error;
    if (p->ownsFd && p->fd >= 0 && close(p->fd) != 0 && error == GIF_ERR_NONE) {
        error = DeviceFull(errno) ? E_GIF_ERR_DISK_IS_FULL : E_GIF_ERR_CLOSE_FAILED;
        p->sysErrno = errno;
    }
    p->fd = -1;
    p->writeFailed = true; // nothing more goes out
    // Closed: later calls fail with the close's error, or as not writeable.
    p->error = error != GIF_ERR_NONE ? error : E_GIF_ERR_NOT_WRITEABLE;
    return error;
}

int EGifCloseFile(GifFile *f)
{
    if (!f || !f->Private || !f->Private->writing)
        return GifSetError(E_GIF_ERR_NOT_WRITEABLE);
    int error = f->Private->fd >= 0 || f->Private->error == GIF_ERR_NONE ? FinishOutput(f)
                                                                         : f->Private->error;
    if (error != GIF_ERR_NONE)
        GifReport(f, error);
    GifFreeFile(f);
    return error != GIF_ERR_NONE ? GIF_ERROR : GIF_OK;
}

// ---- Whole files --------------------------------------------------------------

// Writes extension blocks as records: a block whose Function is not
// CONTINUE_EXT_FUNC_CODE begins a record with that code, the blocks after it
// continue the record.
static bool WriteExtensionBlocks(GifFile *f, int count, const ExtensionBlock *blocks)
{
    if (count > 0 && !blocks) {
        GifFail(f, E_GIF_ERR_BAD_VALUE);
        return false;
    }
    for (int i = 0; i < count; ++i)
        if (blocks[i].ByteCount < 0 || (blocks[i].ByteCount > 0 && !blocks[i].Bytes)) {
            GifFail(f, E_GIF_ERR_BAD_VALUE);
            return false;
        }
    // Through the record writer, which ends the image before (even one of no
    // pixels) first.
    bool open = false;
    for (int i = 0; i < count; ++i) {
        const ExtensionBlock &b = blocks[i];
        if (b.Function != CONTINUE_EXT_FUNC_CODE || !open) {
            if ((open && !EGifEndExtension(f)) || !EGifBeginExtension(f, b.Function & 0xff))
                return false;
            open = true;
        }
        if (!WriteSubBlocks(f, nullptr, b.Bytes, static_cast<size_t>(b.ByteCount)))
            return false;
    }
    return !open || EGifEndExtension(f);
}

int EGifSpew(GifFile *f)
{
    if (!Usable(f))
        return GIF_ERROR;
    if (f->ImageTotal < 0 || (f->ImageTotal > 0 && !f->Images))
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    // GIF87a only for what it can say: no extension, aspect byte or sort flag.
    bool needs89 = f->ExtensionBlockCount > 0 || (f->AspectByte & 0xff) != 0 ||
                   GifMapSortFlag(f->ScreenMap) || (!f->ScreenMap && (f->ScreenBits & 0x08));
    for (int i = 0; i < f->ImageTotal; ++i)
        needs89 = needs89 || f->Images[i].ExtensionBlockCount > 0 ||
                  GifMapSortFlag(f->Images[i].Desc.LocalMap);
    if (f->Version == 87 && needs89)
        f->Version = 89;
    f->ImageBits = 0; // saved images do not keep them
    if (!EGifPutScreenDesc(f, f->ScreenWidth, f->ScreenHeight, f->ColorResolution,
                           f->BackgroundColor, f->ScreenMap))
        return GIF_ERROR;
    for (int i = 0; i < f->ImageTotal; ++i) {
        const SavedImage &image = f->Images[i];
        const ImageDesc &d = image.Desc;
        if (!WriteExtensionBlocks(f, image.ExtensionBlockCount, image.ExtensionBlocks) ||
            !EGifPutImageDesc(f, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.LocalMap) ||
            !EGifPutImagePixels(f, image.Pixels))
            return GIF_ERROR;
    }
    if (!WriteExtensionBlocks(f, f->ExtensionBlockCount, f->ExtensionBlocks))
        return GIF_ERROR;
    // A close that fails leaves f allocated, like every other failure here.
    int error = FinishOutput(f);
    if (error != GIF_ERR_NONE)
        return GifReport(f, error);
    GifFreeFile(f);
    return GIF_OK;
}
