// LZW encoding of pixels into code-stream bytes, handed to a sink in pieces
// of kLzwOutputPiece bytes (the record writer makes each a data sub-block).
//
// Dictionary: a direct child table indexed by (pixel << 12 | prefix code);
// a clear resets only the entries the codes since the last one set. Runs of
// one value, common in drawn images, are matched in one step through the
// codes of that value repeated (see LzwEncoder::runCode), which are looked
// up only when such a run comes.
// Codes are packed into a 64-bit accumulator whose whole bytes go out after
// each code with one 8-byte store into a staging run (16 spare bytes past its
// limit) that goes to the sink in 255-byte pieces.
//
// Width rule: the decoder defines one slot per code it reads, one step behind
// the encoder, so the encoder tracks the decoder's next slot and widens after
// writing a code exactly where the decoder will; the end code is thus written
// at the width the decoder expects. A full table stays in use at 12 bits
// (decoders then define no new codes), and a clear code is written when the
// dictionary is full and a window of recent codes shows that the frozen
// table compresses worse than the table did while it was being filled.
// The policy of clearing as soon as the table is full is an option
// (clearWhenFull); the record writer codes small images both ways and keeps
// the smaller.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include "lzw.h"

// Fresh zero pages from the system where it offers anonymous mappings.
#if defined(MAP_ANONYMOUS) && defined(MAP_FAILED)
#define PX_LZW_MMAP 1
#else
#define PX_LZW_MMAP 0
#endif

// Forgets the codes defined since the last clear (before minSize, endCode
// and nextCode are set for a new run).
static void ClearTable(LzwEncoder *e)
{
    for (int code = e->endCode + 1; code < e->nextCode; ++code)
        e->child[e->keyOfCode[code]] = 0;
}

// The roots: every pixel value is its own run of one.
static void ResetRuns(LzwEncoder *e)
{
    for (int value = 0; value < 256; ++value) {
        e->runLength[value] = 1;
        e->runTop[value] = static_cast<uint16_t>(value);
    }
}

// How many of the first limit pixels equal value.
static inline size_t RunLength(const uint8_t *in, size_t limit, uint8_t value)
{
    const uint64_t pattern = 0x0101010101010101ull * value;
    size_t length = 0;
    while (length + 8 <= limit) {
        const uint64_t diff = LzwLoadLittle64(in + length) ^ pattern;
        if (diff != 0)
            return length + (static_cast<unsigned>(__builtin_ctzll(diff)) >> 3);
        length += 8;
    }
    while (length < limit && in[length] == value)
        ++length;
    return length;
}

// Hands the staged bytes to the sink in whole pieces; with all, the
// remainder too.
static bool FlushStage(LzwEncoder *e, const LzwSink &sink, bool all)
{
    const size_t done = all ? e->staged : e->staged - e->staged % kLzwOutputPiece;
    if (done == 0)
        return true;
    if (!sink.put(sink.context, e->stage, done))
        return false;
    std::memmove(e->stage, e->stage + done, e->staged - done);
    e->staged -= done;
    return true;
}

// Appends code at width to the bit accumulator and moves its whole bytes to
// the stage with one unconditional 8-byte store (the stage has spare bytes).
static inline void PackCode(uint64_t &bits, int &bitCount, uint8_t *stage, size_t &staged, int code,
                            int width)
{
    bits |= static_cast<uint64_t>(code) << bitCount;
    bitCount += width;
    LzwStoreLittle64(stage + staged, bits);
    staged += static_cast<unsigned>(bitCount) >> 3;
    bits >>= bitCount & ~7;
    bitCount &= 7;
}

static inline void PutCode(LzwEncoder *e, int code)
{
    PackCode(e->bits, e->bitCount, e->stage, e->staged, code, e->width);
}

// The decoder defines a slot for each code it reads after the first, until
// the table is full, and widens its codes when the next slot needs it.
static inline void FollowDecoder(int &decoderSlot, int &width)
{
    if (decoderSlot < kLzwMaxCodes) {
        ++decoderSlot;
        if ((decoderSlot >> width) != 0 && width < kLzwMaxWidth)
            ++width;
    }
}

void LzwFreeEncoder(LzwEncoder *e)
{
    if (!e)
        return;
#if PX_LZW_MMAP
    munmap(e->mapping, e->mappingSize);
#else
    std::free(e->mapping);
#endif
}

// A new encoder on fresh zero pages (only those the tables touch are ever
// backed), its child table (2 MiB, touched all over by a photograph) aligned
// to a huge page, which with hugePages is advised to be one (one fault
// instead of 512); null when memory is short. Without anonymous mappings,
// zeroed memory from calloc.
LzwEncoder *LzwNewEncoder(bool hugePages)
{
    const size_t huge = sizeof(LzwEncoder::child);
    const size_t size = sizeof(LzwEncoder) + huge;
#if PX_LZW_MMAP
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
#else
    void *memory = std::calloc(1, size);
    if (!memory)
        return nullptr;
#endif
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(memory) + huge - 1) & ~(huge - 1);
#if defined(MADV_HUGEPAGE)
    if (hugePages)
        madvise(reinterpret_cast<void *>(aligned), huge, MADV_HUGEPAGE);
#else
    (void)hugePages;
#endif
    LzwEncoder *e = reinterpret_cast<LzwEncoder *>(aligned);
    e->mapping = memory;
    e->mappingSize = size;
    return e;
}

// Readies e for a new piece of code stream, its clear code not yet put.
static void Reset(LzwEncoder *e, int codeSize, bool clearWhenFull)
{
    ClearTable(e);
    ResetRuns(e);
    e->minSize = codeSize;
    e->clearCode = 1 << codeSize;
    e->endCode = e->clearCode + 1;
    e->width = codeSize + 1;
    e->nextCode = e->endCode + 1;
    e->decoderSlot = e->endCode;
    e->current = -1;
    e->bits = 0;
    e->bitCount = 0;
    e->staged = 0;
    e->pixelsSinceClear = 0;
    e->bitsSinceClear = 0;
    e->clearWhenFull = clearWhenFull;
    e->filled = false;
}

void LzwEncodeStart(LzwEncoder *e, int codeSize, bool clearWhenFull)
{
    Reset(e, codeSize, clearWhenFull);
    PutCode(e, e->clearCode);
}

void LzwEncodeContinue(LzwEncoder *e, int codeSize, const uint8_t *staged, size_t n, uint64_t bits,
                       int bitCount, int clearWidth)
{
    Reset(e, codeSize, false);
    std::memcpy(e->stage, staged, n);
    e->staged = n;
    e->bits = bits;
    e->bitCount = bitCount;
    e->width = clearWidth;
    PutCode(e, e->clearCode);
    e->width = codeSize + 1;
}

// The run codes of value defined since they were last looked at are found
// by walking the table from the longest known run (a run code is only ever
// defined as the longest run plus one more pixel); returns how long the
// longest run now is.
static size_t CatchUpRun(LzwEncoder *e, uint32_t value)
{
    size_t length = e->runLength[value];
    uint16_t top = e->runTop[value];
    for (uint16_t code; (code = e->child[value << 12 | top]) != 0; top = code)
        e->runCode[value][length++ - 1] = code;
    e->runLength[value] = static_cast<uint16_t>(length);
    e->runTop[value] = top;
    return length;
}

// LzwEncode of in[0..n), which may read in[n]; with kRuns, long runs are
// matched in one step (the codes come out the same either way).
template <bool kRuns>
static bool EncodeAhead(LzwEncoder *e, const uint8_t *in, size_t n, const LzwSink &sink)
{
    uint16_t *const child = e->child;
    uint32_t *const keyOfCode = e->keyOfCode;
    uint8_t *const stage = e->stage;
    uint16_t(*const runCode)[kLzwMaxCodes] = e->runCode;
    size_t i = 0;
    while (i < n) {
        int width = e->width;
        int nextCode = e->nextCode;
        int decoderSlot = e->decoderSlot;
        int current = e->current;
        uint64_t bits = e->bits;
        int bitCount = e->bitCount;
        size_t staged = e->staged;
        uint64_t bitsOut = e->bitsSinceClear;
        const size_t segmentStart = i;
        bool cleared = false;
        auto put = [&](int code) {
            PackCode(bits, bitCount, stage, staged, code, width);
            bitsOut += static_cast<unsigned>(width);
        };
        if (current < 0)
            current = in[i++];
        // The code matched so far, as wide as an index: nothing to widen
        // between one lookup and the next.
        size_t code = static_cast<size_t>(current);
        for (; i < n; ++i) {
            const uint32_t pixel = in[i];
            const uint32_t key = (pixel << 12) | static_cast<uint32_t>(code);
            const uint16_t *const row = child + (static_cast<size_t>(pixel) << 12);
            const uint16_t found = row[code];
            // Should this be a miss, the next lookup starts from this pixel
            // (in[n] is readable: see LzwEncode).
            __builtin_prefetch(&child[(static_cast<uint32_t>(in[i + 1]) << 12) | pixel]);
            if (found != 0) {
                code = found;
                continue;
            }
            put(static_cast<int>(code));
            FollowDecoder(decoderSlot, width);
            code = pixel;
            if (nextCode < kLzwMaxCodes) {
                child[key] = static_cast<uint16_t>(nextCode);
                keyOfCode[nextCode] = key;
                if (++nextCode == kLzwMaxCodes && e->clearWhenFull) {
                    put(e->clearCode);
                    cleared = true;
                } else if (nextCode == kLzwMaxCodes) {
                    e->filled = true;
                    const uint64_t pixels = e->pixelsSinceClear + (i - segmentStart);
                    e->buildPixels = e->windowPixels = pixels;
                    e->buildBits = e->windowBits = bitsOut;
                }
            } else if (bitsOut - e->windowBits >= LzwEncoder::kCheckBits) {
                // Window ratio below the build ratio: a fresh table pays.
                const uint64_t pixels = e->pixelsSinceClear + (i - segmentStart);
                if ((pixels - e->windowPixels) * e->buildBits <
                    e->buildPixels * (bitsOut - e->windowBits)) {
                    put(e->clearCode);
                    cleared = true;
                } else {
                    e->windowPixels = pixels;
                    e->windowBits = bitsOut;
                }
            }
            if (staged >= LzwEncoder::kStageLimit || cleared) {
                ++i;
                break;
            }
            // A long run of this pixel (the next 8 equal it): walk its run
            // codes in one step, up to the longest defined or the run's end.
            // Shorter runs go through the table, which keeps the test rare
            // and well predicted.
            uint64_t next8;
            if (kRuns && i + 9 <= n &&
                (std::memcpy(&next8, in + i + 1, 8), next8 == 0x0101010101010101ull * pixel)) {
                const size_t longest = CatchUpRun(e, pixel);
                size_t length = 1 + RunLength(in + i + 1, std::min(n - i - 1, longest - 1),
                                              static_cast<uint8_t>(pixel));
                code = length == 1 ? pixel : runCode[pixel][length - 2];
                i += length - 1;
            }
        }
        current = static_cast<int>(code);
        e->width = width;
        e->nextCode = nextCode;
        e->decoderSlot = decoderSlot;
        e->current = current;
        e->bits = bits;
        e->bitCount = bitCount;
        e->staged = staged;
        e->pixelsSinceClear += i - segmentStart;
        e->bitsSinceClear = bitsOut;
        if (cleared) {
            e->pixelsSinceClear = 1;
            e->bitsSinceClear = 0;
            ClearTable(e);
            ResetRuns(e);
            e->width = e->minSize + 1;
            e->nextCode = e->endCode + 1;
            e->decoderSlot = e->endCode;
        }
        if (e->staged >= LzwEncoder::kStageLimit && !FlushStage(e, sink, false))
            return false;
    }
    return true;
}

// Whether in[0..n) has runs enough to look for them: at least one group in
// eight of 8 pixels (from in, 8 at a time) is all one value. Photographs
// rarely have, and their loop is the faster without the test.
static bool WorthRuns(const uint8_t *in, size_t n)
{
    const size_t groups = n / 8;
    size_t flat = 0;
    for (size_t at = 0; at + 8 <= n && flat * 8 < groups; at += 8) {
        const uint64_t word = LzwLoadLittle64(in + at);
        flat += word == (word << 8 | word >> 56);
    }
    return flat * 8 >= groups;
}

// The coding loop looks one pixel ahead, so the last pixel goes through it
// from a copy with a byte after it. Pieces of kRunPiece pixels choose each
// their own loop.
bool LzwEncode(LzwEncoder *e, const uint8_t *in, size_t n, const LzwSink &sink)
{
    constexpr size_t kRunPiece = size_t(1) << 14;
    if (n == 0)
        return true;
    for (size_t at = 0; at + 1 < n;) {
        const size_t piece = std::min(kRunPiece, n - 1 - at);
        const bool coded = WorthRuns(in + at, piece) ? EncodeAhead<true>(e, in + at, piece, sink)
                                                     : EncodeAhead<false>(e, in + at, piece, sink);
        if (!coded)
            return false;
        at += piece;
    }
    const uint8_t last[2] = {in[n - 1], 0};
    return EncodeAhead<true>(e, last, 1, sink);
}

// Puts the last code, and the end code when withEnd.
static void PutLast(LzwEncoder *e, bool withEnd)
{
    if (e->current >= 0) {
        PutCode(e, e->current);
        FollowDecoder(e->decoderSlot, e->width);
        e->current = -1;
    }
    if (withEnd)
        PutCode(e, e->endCode);
}

bool LzwEncodePause(LzwEncoder *e, const LzwSink &sink, bool withEnd)
{
    PutLast(e, withEnd);
    return FlushStage(e, sink, false);
}

bool LzwEncodeEnd(LzwEncoder *e, const LzwSink &sink, bool withEnd, int *lastBits)
{
    PutLast(e, withEnd);
    *lastBits = e->bitCount > 0 ? e->bitCount : 8;
    if (e->bitCount > 0) // fewer than 8 bits are ever left over
        e->stage[e->staged++] = static_cast<uint8_t>(e->bits);
    e->bitCount = 0;
    e->bits = 0;
    return FlushStage(e, sink, true);
}

bool LzwEncodeFinish(LzwEncoder *e, const LzwSink &sink)
{
    int lastBits;
    return LzwEncodeEnd(e, sink, true, &lastBits);
}
