// LZW decoding of image data straight into the caller's buffer.
//
// The caller feeds the code bytes (the data sub-blocks without their length
// bytes) into a flat byte run (LzwDecoder::codes) a few kilobytes at a time,
// so the hot loop reads codes with one unaligned 8-byte load per several
// codes and never looks at block boundaries. Each
// code's string is written backwards from its known length by walking the
// prefix chain; a string that runs past the caller's buffer is parked in
// `pending` and handed out by the next call.
//
// Strings are kept in chunks of 8 bytes (see LzwDecoder), so a string of
// length L costs one table step per 8 bytes rather than per byte.
//
// Width rule: a clear code (and the start of an image) sets the next slot to
// the end code; every other code moves the next slot on by one while the
// table is not full, defining it (except for the first code after a clear),
// and widens the code when the next slot reaches 1 << width. This holds for
// every minimum code size from 0 to 11; under sizes 9 to 11 the roots above
// 255 stand for no pixel value and are bad codes. A full table is not an
// error: codes stay 12 bits wide until a clear code comes.
//
// Ending: once every pixel is delivered nothing more is decoded; whatever
// follows (an end code, more codes, bad codes, or nothing at all) is left to
// the caller (the record reader skips it with the rest of the sub-blocks).
#include <cstring>

#include "lzw.h"

size_t LzwFeedRoom(LzwDecoder *d)
{
    if (d->codePos > 0) {
        const size_t keep = d->codeEnd - d->codePos;
        std::memmove(d->codes, d->codes + d->codePos, keep);
        d->codePos = 0;
        d->codeEnd = keep;
    }
    return kLzwCodeBufferSize - d->codeEnd;
}

void LzwFeed(LzwDecoder *d, const uint8_t *bytes, size_t n)
{
    std::memcpy(d->codes + d->codeEnd, bytes, n);
    d->codeEnd += n;
    std::memset(d->codes + d->codeEnd, 0, 8);
}

void GifDecodeStart(LzwDecoder *d, int codeSize)
{
    d->minSize = codeSize;
    d->clearCode = 1 << codeSize;
    d->endCode = d->clearCode + 1;
    d->width = codeSize + 1;
    d->nextSlot = d->endCode;
    d->prev = -1;
    d->bits = 0;
    d->bitCount = 0;
    d->codePos = d->codeEnd = 0;
    d->pendingPos = d->pendingEnd = 0;
    for (int i = 0; i < d->clearCode; ++i) {
        d->prefix[i] = 0;
        d->chunk[i][0] = static_cast<uint8_t>(i);
        d->first[i] = static_cast<uint8_t>(i);
        d->length[i] = 1;
    }
}

LzwStatus LzwDecode(LzwDecoder *d, uint8_t *out, size_t n, size_t *written)
{
    size_t o = 0;

    if (d->pendingPos < d->pendingEnd) {
        size_t take = static_cast<size_t>(d->pendingEnd - d->pendingPos);
        if (take > n)
            take = n;
        std::memcpy(out, d->pending + d->pendingPos, take);
        d->pendingPos += static_cast<int>(take);
        o = take;
    }
    if (o == n) {
        *written = o;
        return kLzwDone;
    }

    // Tables are reached through d (one register); the scalars live in locals.
    const int clearCode = d->clearCode;
    // Codes from here up need a look: the clear and end codes, strings past
    // them, and (code sizes 9 to 11) roots above 255, which no pixel holds.
    const int special = clearCode < 256 ? clearCode : 256;
    int width = d->width;
    int nextSlot = d->nextSlot;
    int prev = d->prev;
    uint64_t bits = d->bits;
    int bitCount = d->bitCount;
    const uint8_t *cp = d->codes + d->codePos;
    const uint8_t *ce = d->codes + d->codeEnd;
    LzwStatus status = kLzwDone;

    // The hints keep the refill from the byte run and the special codes out
    // of the hot path: without them the photo decodes 8% slower.
    while (o < n) {
        if (bitCount < width) {
            if (__builtin_expect(ce - cp >= 8, 1)) {
                bits |= LzwLoadLittle64(cp) << bitCount;
                cp += (63 - bitCount) >> 3;
                bitCount |= 56;
            } else {
                while (bitCount < width && cp != ce) {
                    bits |= static_cast<uint64_t>(*cp++) << bitCount;
                    bitCount += 8;
                }
                if (bitCount < width) {
                    status = kLzwNeedInput;
                    break;
                }
            }
        }
        const int code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        bitCount -= width;

        if (__builtin_expect(code >= special, 0)) {
            if (code < clearCode) {
                status = kLzwBadCode;
                break;
            }
            if (code == clearCode) {
                width = d->minSize + 1;
                nextSlot = d->endCode;
                prev = -1;
                continue;
            }
            if (code == d->endCode) {
                status = kLzwEndCode;
                break;
            }
            if (code > nextSlot || (code == nextSlot && prev < 0)) {
                status = kLzwBadCode;
                break;
            }
        }
        // A literal, a known string, or the string of prev plus its own first
        // byte (code == nextSlot), which is defined before it is written out.
        if (prev >= 0 && nextSlot < kLzwMaxCodes) {
            const int s = nextSlot;
            const int before = d->length[prev];
            const uint64_t last = d->first[code == s ? prev : code];
            // One 8-byte store, so that a load of the chunk soon after is
            // forwarded from it.
            const unsigned at = static_cast<unsigned>(before & 7) * 8;
            uint64_t bytes = LzwLoadLittle64(d->chunk[prev]);
            bytes = at ? (bytes & ~(0xffull << at)) | (last << at) : last;
            LzwStoreLittle64(d->chunk[s], bytes);
            d->prefix[s] = at ? d->prefix[prev] : static_cast<uint16_t>(prev);
            d->length[s] = static_cast<uint16_t>(before + 1);
            d->first[s] = d->first[prev];
        }
        const size_t size = d->length[code];
        if (size <= 8 && n - o >= 8) {
            // The whole string is one chunk: one 8-byte store, the bytes past
            // the string are overwritten by the strings that follow.
            std::memcpy(out + o, d->chunk[code], 8);
            o += size;
        } else {
            // The last chunk first, then whole chunks backwards.
            const bool fits = size <= n - o;
            uint8_t *dst = fits ? out + o : d->pending;
            size_t pos = size - (((size - 1) & 7) + 1);
            int c = code;
            if (!fits || o + pos + 8 <= n)
                std::memcpy(dst + pos, d->chunk[c], 8); // spare room past the string
            else
                std::memcpy(dst + pos, d->chunk[c], size - pos);
            c = d->prefix[c];
            while (pos > 0) {
                pos -= 8;
                std::memcpy(dst + pos, d->chunk[c], 8);
                c = d->prefix[c];
            }
            if (fits) {
                o += size;
            } else {
                size_t take = n - o;
                std::memcpy(out + o, d->pending, take);
                d->pendingPos = static_cast<int>(take);
                d->pendingEnd = static_cast<int>(size);
                o = n;
            }
        }
        if (nextSlot < kLzwMaxCodes) {
            ++nextSlot;
            if ((nextSlot >> width) != 0 && width < kLzwMaxWidth)
                ++width;
        }
        prev = code;
    }

    d->width = width;
    d->nextSlot = nextSlot;
    d->prev = prev;
    d->bits = bits;
    d->bitCount = bitCount;
    d->codePos = static_cast<size_t>(cp - d->codes);
    *written = o;
    return status;
}
