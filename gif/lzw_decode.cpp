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
// Literals and known strings take the same path, with one well-predicted
// test for the rare codes: a branch on "literal or string" follows the
// picture and is mispredicted about every third code of a photograph (the
// photo decoded at 0.59 of its present speed with it).
//
// Width rule: a clear code (and the start of an image) sets the next slot to
// the end code; every other code moves the next slot on by one while the
// table is not full, defining it (the first code after a clear defines the
// end code's slot, which no code reads), and widens the code when the next
// slot reaches 1 << width. This holds for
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
    d->prev = d->clearCode; // see DecodeCodes
    d->bits = 0;
    d->bitCount = 0;
    d->codePos = d->codeEnd = 0;
    d->pendingPos = d->pendingEnd = 0;
    // The clear and end codes' entries too: the slot defined after a clear
    // reads the clear code's, as if it were a string (see DecodeCodes).
    for (int i = 0; i < d->clearCode + 2; ++i) {
        d->prefix[i] = 0;
        d->chunk[i][0] = static_cast<uint8_t>(i);
        d->first[i] = static_cast<uint8_t>(i);
        d->length[i] = 1;
    }
}

// The code loop, after any pending bytes are handed out. WideRoots: code
// sizes 9 to 11, whose roots above 255 are bad codes.
template <bool WideRoots>
static LzwStatus DecodeCodes(LzwDecoder *d, uint8_t *const out, const size_t n, size_t *const done)
{
    // Tables are reached through d (one register); the scalars live in locals.
    const int clearCode = d->clearCode;
    int width = d->width;
    int nextSlot = d->nextSlot;
    int prev = d->prev;
    uint64_t bits = d->bits;
    int bitCount = d->bitCount;
    const uint8_t *cp = d->codes + d->codePos;
    const uint8_t *const ce = d->codes + d->codeEnd;
    uint8_t *op = out + *done;
    uint8_t *const oe = out + n;
    LzwStatus status = kLzwDone;

    while (op < oe) {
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

        // Rare codes: clear, end, one not yet defined (only the next slot
        // may come, as the string of prev plus its own first byte) and, under
        // code sizes 9 to 11, roots above 255. Right after a clear the next
        // slot is the end code, so a first code past the roots is bad here.
        if (__builtin_expect(code >= nextSlot || static_cast<unsigned>(code - clearCode) < 2 ||
                                 (WideRoots && code >= 256 && code < clearCode),
                             0)) {
            if (code == clearCode) {
                width = d->minSize + 1;
                nextSlot = d->endCode;
                prev = clearCode;
                continue;
            }
            if (code == d->endCode) {
                status = kLzwEndCode;
                break;
            }
            if (code != nextSlot) {
                status = kLzwBadCode;
                break;
            }
        }
        if (nextSlot < kLzwMaxCodes) {
            // The next slot: prev's string plus the first byte of this code's
            // (of prev's own when this code is that slot, defined here before
            // it is written out). After a clear prev is the clear code and
            // the slot is the end code's, which no code ever reads.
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
            ++nextSlot;
            if ((nextSlot >> width) != 0 && width < kLzwMaxWidth)
                ++width;
        }
        prev = code;
        const size_t size = d->length[code];
        if (size <= 8 && oe - op >= 8) {
            // The whole string is one chunk: one 8-byte store, the bytes past
            // the string are overwritten by the strings that follow.
            std::memcpy(op, d->chunk[code], 8);
            op += size;
            continue;
        }
        // The last chunk first, then whole chunks backwards.
        const size_t room = static_cast<size_t>(oe - op);
        const bool fits = size <= room;
        uint8_t *dst = fits ? op : d->pending;
        size_t pos = size - (((size - 1) & 7) + 1);
        int c = code;
        if (!fits || pos + 8 <= room)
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
            op += size;
        } else {
            std::memcpy(op, d->pending, room);
            d->pendingPos = static_cast<int>(room);
            d->pendingEnd = static_cast<int>(size);
            op = oe;
        }
    }

    d->width = width;
    d->nextSlot = nextSlot;
    d->prev = prev;
    d->bits = bits;
    d->bitCount = bitCount;
    d->codePos = static_cast<size_t>(cp - d->codes);
    *done = static_cast<size_t>(op - out);
    return status;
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
    const LzwStatus status =
        d->clearCode > 256 ? DecodeCodes<true>(d, out, n, &o) : DecodeCodes<false>(d, out, n, &o);
    *written = o;
    return status;
}

// ---- Walker -------------------------------------------------------------------
// The same width rule as DecodeCodes, with lengths in place of strings.

void LzwWalkStart(LzwWalker *w, int codeSize, uint64_t total)
{
    w->state = kLzwWalkOn;
    w->strict = false;
    w->minSize = codeSize;
    w->clearCode = 1 << codeSize;
    w->endCode = w->clearCode + 1;
    w->width = codeSize + 1;
    w->nextSlot = w->endCode;
    w->prev = w->clearCode;
    w->bits = 0;
    w->bitCount = 0;
    w->pixels = 0;
    w->total = total;
    for (int i = 0; i < w->clearCode + 2; ++i)
        w->length[i] = 1;
}

// Takes the whole codes held in w->bits.
static void WalkCodes(LzwWalker *w)
{
    int width = w->width, nextSlot = w->nextSlot, prev = w->prev, bitCount = w->bitCount;
    uint64_t bits = w->bits, pixels = w->pixels;
    const int clearCode = w->clearCode, endCode = w->endCode;
    while (w->state == kLzwWalkOn && bitCount >= width) {
        const int code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        bitCount -= width;
        if (__builtin_expect(code >= nextSlot || static_cast<unsigned>(code - clearCode) < 2 ||
                                 w->strict || (clearCode > 256 && code >= 256 && code < clearCode),
                             0)) {
            if (code == clearCode) {
                width = w->minSize + 1;
                nextSlot = endCode;
                prev = clearCode;
                continue;
            }
            if (code == endCode) {
                w->state = pixels == w->total ? kLzwWalkEnded : kLzwWalkWrong;
                break;
            }
            if (w->strict || code != nextSlot || code < clearCode) {
                w->state = kLzwWalkWrong;
                break;
            }
        }
        if (nextSlot < kLzwMaxCodes) {
            w->length[nextSlot] = static_cast<uint16_t>(w->length[prev] + 1);
            ++nextSlot;
            if ((nextSlot >> width) != 0 && width < kLzwMaxWidth)
                ++width;
        }
        prev = code;
        pixels += w->length[code];
    }
    w->width = width;
    w->nextSlot = nextSlot;
    w->prev = prev;
    w->bits = bits;
    w->bitCount = bitCount;
    w->pixels = pixels;
}

void LzwWalkAfter(LzwWalker *w, const LzwDecoder *d)
{
    w->state = d->pendingPos < d->pendingEnd ? kLzwWalkWrong : kLzwWalkOn;
    w->strict = true;
    w->minSize = d->minSize;
    w->clearCode = d->clearCode;
    w->endCode = d->endCode;
    w->width = d->width;
    w->nextSlot = d->nextSlot;
    w->prev = d->prev;
    w->bits = d->bits;
    w->bitCount = d->bitCount;
    w->pixels = w->total = 0;
    WalkCodes(w);
    LzwWalk(w, d->codes + d->codePos, d->codeEnd - d->codePos);
}

void LzwWalk(LzwWalker *w, const uint8_t *bytes, size_t n)
{
    size_t i = 0;
    while (w->state == kLzwWalkOn && i < n) {
        // Up to 7 bytes at a time; the codes they complete are then taken.
        while (w->bitCount <= 56 && i < n) {
            w->bits |= static_cast<uint64_t>(bytes[i++]) << w->bitCount;
            w->bitCount += 8;
        }
        WalkCodes(w);
    }
}
