// Segment coding's private declarations, shared by segments.cpp (cutting a
// large image into segments, coding each from a clear code, joining them)
// and write_behind.cpp (EGifPutLine's ring of segments, coded behind the
// caller).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "gif_private.h"
#include "lzw.h"
#include "threads.h"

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
    int threads; // the handle's, the caller's included (1: no helper)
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

// Writes the joined bytes gathered as sub-blocks: the whole 255-byte pieces,
// or with all every byte.
bool GifFlushJoined(GifFile *f, GifSegmentCoder *s, bool all);
// Codes segment k of a loop into r; false when memory is short.
bool GifCodeInto(SegmentLoop *loop, size_t k, SegmentResult *r);
// Codes segment k of a loop straight into the output on the calling thread
// when it is the next to join (next); false when it cannot.
bool GifCodeDirect(SegmentLoop *loop, size_t k, SegmentResult *r, bool next);
// Joins segment k of a loop, coded into r, to the output; false when no more
// segments are to be joined. Calling thread only.
bool GifJoinOne(SegmentLoop *loop, size_t k, SegmentResult *r);
// Tells the helpers writing behind the caller to quit once done with what
// they code, and waits (none is fine).
void GifStopHelpers(GifSegmentCoder *s);
