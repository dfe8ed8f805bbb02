// Writing behind the caller (EGifPutLine): an image coded in segments is
// gathered, as the caller writes its lines, into a ring of two segments per
// thread, and each full segment goes to helper threads, which code it while
// the caller produces the next rows. The caller joins what is done at each
// full segment, and codes a waiting segment itself when the ring is full, so
// memory stays at a few segments per thread whatever the image's size. On
// one thread the segment is coded and joined as soon as it is full. The
// coding and joining are segments.cpp's.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "gif_private.h"
#include "segments.h"
#include "threads.h"

// Sets loop over one segment of the ring, for GifCodeInto and GifJoinOne.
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
    const bool coded = (f && GifCodeDirect(&loop, 0, &slot->result, k == joined)) ||
                       GifCodeInto(&loop, 0, &slot->result);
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
void GifStopHelpers(GifSegmentCoder *s)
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
            const bool more = GifJoinOne(&loop, 0, &slot->result);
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
        const int helpers = s->threads - 1; // at most kGifMaxThreads - 1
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
    const size_t count = s->threads > 1 ? 2 * static_cast<size_t>(s->threads) : 1;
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
    GifBackAhead(s->ringPixels, static_cast<size_t>(std::min<uint64_t>(left, size)));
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
    GifStopHelpers(s);
    p->segmented = false;
    if (!GifEncodeStartSized(f, s->codeSize,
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
void GifSettleSegments(GifFile *f)
{
    GifPrivate *p = f->Private;
    if (!p->segmented || p->error != GIF_ERR_NONE)
        return;
    GifSegmentCoder *s = p->segments;
    if (JoinRing(f, s, kJoinAll))
        GifFlushJoined(f, s, false); // as far as a segment coded straight out goes
    else if (s->whole && p->error == GIF_ERR_NONE)
        CodeWhole(f, s, nullptr, 0, p->pixelsLeft);
    GifStopHelpers(s);
}

// EGifPutLine on an image coded in segments: gathers the n pixels (left of
// them and after them still to come) into the ring, queueing each full
// segment and joining what is done.
int GifGatherPixels(GifFile *f, const GifPixelType *pixels, size_t n, uint64_t left)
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
                GifStopHelpers(s);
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
        GifStopHelpers(s);
        return GIF_ERROR;
    }
    if (s->whole)
        return CodeWhole(f, s, pixels, n, left - n);
    if (left > 0)
        return GIF_OK;
    GifStopHelpers(s);
    return GifFinishSegments(f);
}
