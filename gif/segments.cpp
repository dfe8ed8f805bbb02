// Segment coding of large images, on the handle's threads when it has more
// than one.
//
// An image of more than kSegmentPixels pixels is cut, in the order its pixels
// are coded, into segments of kSegmentPixels (the last one shorter). Each is
// coded on its own from a clear code into memory, by up to the handle's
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
// from the caller's pixels (GifCodeSegments). EGifPutLine gathers segments
// and has them coded behind it (write_behind.cpp), with the coding and
// joining here.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "gif_private.h"
#include "lzw.h"
#include "segments.h"
#include "threads.h"

constexpr size_t kSegmentMinBytes = kSegmentPixels / 8; // a first segment under this: no cuts

void GifFreeSegmentCoder(GifSegmentCoder *s)
{
    if (!s)
        return;
    GifStopHelpers(s);
    for (int k = 0; k < s->idleEncoderCount; ++k)
        GifGiveEncoder(s->idleEncoders[k]);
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
    return GifTakeEncoder();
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
bool GifFlushJoined(GifFile *f, GifSegmentCoder *s, bool all)
{
    const size_t n = all ? s->outFill : s->outFill - s->outFill % 255;
    if (!GifWriteSubBlocks(f, nullptr, s->out, n))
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
    return s->outFill < kJoinLimit || GifFlushJoined(f, s, false);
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
        if (s->outFill >= kJoinLimit && !GifFlushJoined(f, s, false))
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
bool GifCodeInto(SegmentLoop *loop, size_t k, SegmentResult *r)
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
bool GifJoinOne(SegmentLoop *loop, size_t k, SegmentResult *r)
{
    GifFile *f = loop->f;
    GifSegmentCoder *s = loop->s;
    if (f->Private->error == GIF_ERR_NONE && !s->whole && !r->direct) {
        if (r->failed && !GifCodeInto(loop, k, r)) {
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
        if (!GifJoinOne(loop, loop->joined, &loop->s->results[loop->joined]))
            loop->stop.store(true, std::memory_order_relaxed);
}

// The calling thread codes segment k of a loop straight into the output
// when it is the next to join (next) in an image being cut: its codes then
// need no copy. False when it cannot (another segment comes first, the image
// is not cut or has failed, no encoder), and the segment is coded into
// memory.
bool GifCodeDirect(SegmentLoop *loop, size_t k, SegmentResult *r, bool next)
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
    GifCodeSink out{f, nullptr};
    const LzwSink sink{GifPutCodeBytes, &out};
    if (GifFlushJoined(f, s, false)) {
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
        !GifCodeDirect(loop, k, r, k == loop->joined))
        r->failed = loop->stop.load(std::memory_order_relaxed) || !GifCodeInto(loop, k, r);
    r->done.store(true, std::memory_order_release);
    if (caller)
        JoinReady(loop);
}

// Codes and joins the segments of pixels[0..end) (see SegmentLoop).
int GifCodeSegments(GifFile *f, const GifPixelType *pixels, size_t width, int height,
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
    GifParallelFor(s->threads, count, CodeSegment, &loop);
    JoinReady(&loop);
    return f->Private->error == GIF_ERR_NONE ? GIF_OK : GIF_ERROR;
}

// Begins an image coded in segments (the code size byte goes out with the
// first segment).
int GifStartSegments(GifFile *f, int codeSize)
{
    GifPrivate *p = f->Private;
    if (!p->segments && !(p->segments = new (std::nothrow) GifSegmentCoder()))
        return GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
    GifSegmentCoder *s = p->segments;
    GifStopHelpers(s); // an image left unfinished may have left them busy
    s->threads = GifHandleThreads(f);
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
int GifFinishSegments(GifFile *f)
{
    GifPrivate *p = f->Private;
    GifSegmentCoder *s = p->segments;
    p->segmented = false;
    if (s->bitCount > 0)
        s->out[s->outFill++] = static_cast<uint8_t>(s->bits);
    s->bitCount = 0;
    const uint8_t terminator = 0;
    if (!GifFlushJoined(f, s, true) || !GifWriteBytes(f, &terminator, 1))
        return GIF_ERROR;
    return GIF_OK;
}

void GifSegmentsNewImage(GifPrivate *p)
{
    if (p->segments)
        p->segments->decided = p->segments->whole = false;
}

bool GifSegmentsChoseWhole(const GifPrivate *p)
{
    return p->segments && p->segments->whole;
}
