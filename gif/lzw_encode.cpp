// LZW encoding of pixels into data sub-blocks.
//
// Dictionary: an open-addressing hash keyed by (prefix code << 8 | pixel),
// 16384 slots of 32 bits (at most a quarter full), wiped at each clear code.
// Codes are packed into a 64-bit accumulator whose whole bytes go out after
// each code with one 8-byte store into a staging run (16 spare bytes past its
// limit) that is cut into 255-byte sub-blocks.
//
// Width rule: the decoder defines one slot per code it reads, one step behind
// the encoder, so the encoder tracks the decoder's next slot and widens after
// writing a code exactly where the decoder will; the end code is thus written
// at the width the decoder expects. A full table stays in use at 12 bits
// (decoders then define no new codes), and a clear code is written when the
// dictionary is full and a window of recent codes shows that the frozen
// table compresses worse than the table did while it was being filled.
#include <cstdlib>
#include <cstring>

#include "gif_private.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "codes are stored as little-endian words");

static void ClearTable(LzwEncoder *e)
{
    std::memset(e->table, 0, sizeof e->table);
}

// Writes the staged bytes as 255-byte sub-blocks; with all, the remainder
// too as a shorter block.
static bool FlushStage(GifFile *f, LzwEncoder *e, bool all)
{
    size_t done = 0;
    while (e->staged - done >= 255 || (all && e->staged > done)) {
        size_t size = e->staged - done >= 255 ? 255 : e->staged - done;
        uint8_t length = static_cast<uint8_t>(size);
        if (!GifWriteBytes(f, &length, 1) || !GifWriteBytes(f, e->stage + done, size))
            return false;
        done += size;
    }
    std::memmove(e->stage, e->stage + done, e->staged - done);
    e->staged -= done;
    return true;
}

static inline void PutCode(LzwEncoder *e, int code, int width)
{
    e->bits |= static_cast<uint64_t>(code) << e->bitCount;
    e->bitCount += width;
    if (e->bitCount >= 32) {
        uint32_t word = static_cast<uint32_t>(e->bits);
        std::memcpy(e->stage + e->staged, &word, 4);
        e->staged += 4;
        e->bits >>= 32;
        e->bitCount -= 32;
    }
}

int GifEncodeStart(GifFile *f, int codeSize)
{
    GifPrivate *p = f->Private;
    if (!p->encoder) {
        p->encoder = static_cast<LzwEncoder *>(std::calloc(1, sizeof(LzwEncoder)));
        if (!p->encoder)
            return GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
    }
    LzwEncoder *e = p->encoder;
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
    ClearTable(e);
    uint8_t size = static_cast<uint8_t>(codeSize);
    if (!GifWriteBytes(f, &size, 1))
        return GIF_ERROR;
    PutCode(e, e->clearCode, e->width);
    return GIF_OK;
}

int GifEncodePixels(GifFile *f, const GifPixelType *in, size_t n)
{
    LzwEncoder *e = f->Private->encoder;
    uint32_t *const table = e->table;
    uint8_t *const stage = e->stage;
    const uint32_t mask = LzwEncoder::kHashSize - 1;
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
            bits |= static_cast<uint64_t>(code) << bitCount;
            bitCount += width;
            bitsOut += static_cast<unsigned>(width);
            // Whole bytes out with one unconditional 8-byte store.
            std::memcpy(stage + staged, &bits, 8);
            staged += static_cast<unsigned>(bitCount) >> 3;
            bits >>= bitCount & ~7;
            bitCount &= 7;
        };
        if (current < 0)
            current = in[i++];
        for (; i < n; ++i) {
            const uint32_t pixel = in[i];
            const uint32_t key = (static_cast<uint32_t>(current) << 8) | pixel;
            uint32_t h = (key * 0x9E3779B1u) >> (32 - LzwEncoder::kHashBits);
            bool found = false;
            for (;;) {
                const uint32_t entry = table[h];
                if (entry == 0)
                    break;
                if ((entry >> 12) == key) {
                    current = static_cast<int>(entry & 0xfff);
                    found = true;
                    break;
                }
                h = (h + 1) & mask;
            }
            if (found)
                continue;
            put(current);
            if (decoderSlot < kLzwMaxCodes) {
                ++decoderSlot;
                if ((decoderSlot >> width) != 0 && width < kLzwMaxWidth)
                    ++width;
            }
            current = static_cast<int>(pixel);
            if (nextCode < kLzwMaxCodes) {
                table[h] = (key << 12) | static_cast<uint32_t>(nextCode);
                if (++nextCode == kLzwMaxCodes) {
                    const uint64_t pixels = e->pixelsSinceClear + (i - segmentStart);
                    e->buildPixels = e->windowPixels = pixels;
                    e->buildBits = e->windowBits = bitsOut;
                }
            } else if (bitsOut - e->windowBits >= LzwEncoder::kCheckBits) {
                // Window ratio below the build ratio: a fresh table pays.
                const uint64_t pixels = e->pixelsSinceClear + (i - segmentStart);
                if ((pixels - e->windowPixels) * e->buildBits < e->buildPixels * (bitsOut - e->windowBits)) {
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
        }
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
            e->width = e->minSize + 1;
            e->nextCode = e->endCode + 1;
            e->decoderSlot = e->endCode;
        }
        if (e->staged >= LzwEncoder::kStageLimit && !FlushStage(f, e, false))
            return GIF_ERROR;
    }
    return GIF_OK;
}

int GifEncodeFinish(GifFile *f)
{
    LzwEncoder *e = f->Private->encoder;
    if (e->current >= 0) {
        PutCode(e, e->current, e->width);
        if (e->decoderSlot < kLzwMaxCodes) {
            ++e->decoderSlot;
            if ((e->decoderSlot >> e->width) != 0 && e->width < kLzwMaxWidth)
                ++e->width;
        }
        e->current = -1;
    }
    PutCode(e, e->endCode, e->width);
    while (e->bitCount > 0) {
        e->stage[e->staged++] = static_cast<uint8_t>(e->bits);
        e->bits >>= 8;
        e->bitCount -= 8;
    }
    e->bitCount = 0;
    e->bits = 0;
    uint8_t terminator = 0;
    if (!FlushStage(f, e, true) || !GifWriteBytes(f, &terminator, 1))
        return GIF_ERROR;
    return GIF_OK;
}
