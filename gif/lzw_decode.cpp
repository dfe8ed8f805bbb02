// LZW decoding of image data straight into the caller's buffer.
//
// The data sub-blocks are copied into a flat byte run (LzwDecoder::codes) a
// few kilobytes at a time, so the hot loop reads codes with one unaligned
// 8-byte load per several codes and never looks at block boundaries. Each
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
// 255 stand for no pixel value and are bad codes. A full table is not an error: codes
// stay 12 bits wide until a clear code comes.
//
// Ending: once every pixel is delivered nothing more is decoded; whatever
// follows (an end code, more codes, bad codes, or nothing at all) is skipped
// with the rest of the sub-blocks when the next record is read.
#include <cstring>

#include "gif_private.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "codes are loaded as little-endian words");

// Copies further data sub-blocks of the current image into d->codes, keeping
// the bytes not yet read. Stops at the zero-length block, at the end of the
// input, or when the run is nearly full.
static void FetchCodes(GifPrivate *p)
{
    LzwDecoder *d = p->decoder;
    size_t keep = d->codeEnd - d->codePos;
    if (d->codePos > 0) {
        std::memmove(d->codes, d->codes + d->codePos, keep);
        d->codePos = 0;
        d->codeEnd = keep;
    }
    while (!d->dataEnded && !d->truncated && !d->readFailed &&
           d->codeEnd + 255 <= kCodeBufferSize) {
        if (!GifInFill(p, 1)) {
            (p->inReadError ? d->readFailed : d->truncated) = true;
            break;
        }
        size_t length = p->in[p->inPos];
        if (length == 0) {
            ++p->inPos;
            d->dataEnded = true;
            break;
        }
        if (!GifInFill(p, length + 1)) {
            // Keep what the input still holds: it may carry pixels.
            size_t have = p->inEnd - p->inPos - 1;
            std::memcpy(d->codes + d->codeEnd, p->in + p->inPos + 1, have);
            d->codeEnd += have;
            p->inPos = p->inEnd;
            (p->inReadError ? d->readFailed : d->truncated) = true;
            break;
        }
        std::memcpy(d->codes + d->codeEnd, p->in + p->inPos + 1, length);
        d->codeEnd += length;
        p->inPos += length + 1;
    }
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
    d->dataEnded = d->truncated = d->readFailed = false;
    for (int i = 0; i < d->clearCode; ++i) {
        d->prefix[i] = 0;
        d->chunk[i][0] = static_cast<uint8_t>(i);
        d->first[i] = static_cast<uint8_t>(i);
        d->length[i] = 1;
    }
}

int GifDecodePixels(GifFile *f, GifPixelType *out, size_t n)
{
    GifPrivate *p = f->Private;
    LzwDecoder *d = p->decoder;
    p->mode = kModeLines;
    p->pixelsLeft -= n;
    size_t o = 0;

    if (d->pendingPos < d->pendingEnd) {
        size_t take = static_cast<size_t>(d->pendingEnd - d->pendingPos);
        if (take > n)
            take = n;
        std::memcpy(out, d->pending + d->pendingPos, take);
        d->pendingPos += static_cast<int>(take);
        o = take;
    }
    if (o == n)
        return GIF_OK;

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
    int error = GIF_ERR_NONE;

    while (o < n) {
        if (bitCount < width) {
            if (ce - cp >= 8) {
                uint64_t word;
                std::memcpy(&word, cp, 8);
                bits |= word << bitCount;
                cp += (63 - bitCount) >> 3;
                bitCount |= 56;
            } else {
                while (bitCount < width) {
                    if (cp == ce) {
                        d->codePos = d->codeEnd;
                        FetchCodes(p);
                        cp = d->codes + d->codePos;
                        ce = d->codes + d->codeEnd;
                        if (cp == ce)
                            break;
                    }
                    bits |= static_cast<uint64_t>(*cp++) << bitCount;
                    bitCount += 8;
                }
                if (bitCount < width) {
                    error = d->dataEnded ? D_GIF_ERR_DATA_TOO_SHORT
                            : d->readFailed ? D_GIF_ERR_READ_FAILED
                                            : D_GIF_ERR_EOF_TOO_SOON;
                    break;
                }
            }
        }
        const int code = static_cast<int>(bits & ((1u << width) - 1));
        bits >>= width;
        bitCount -= width;

        if (code >= special) {
            if (code < clearCode) {
                error = D_GIF_ERR_IMAGE_DEFECT;
                break;
            }
            if (code == clearCode) {
                width = d->minSize + 1;
                nextSlot = d->endCode;
                prev = -1;
                continue;
            }
            if (code == d->endCode) {
                error = D_GIF_ERR_DATA_TOO_SHORT;
                break;
            }
            if (code > nextSlot || (code == nextSlot && prev < 0)) {
                error = D_GIF_ERR_IMAGE_DEFECT;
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
            uint64_t bytes;
            std::memcpy(&bytes, d->chunk[prev], 8);
            bytes = at ? (bytes & ~(0xffull << at)) | (last << at) : last;
            std::memcpy(d->chunk[s], &bytes, 8);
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
                std::memcpy(dst + pos, d->chunk[c], 8);  // spare room past the string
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
    if (error != GIF_ERR_NONE)
        return GifFail(f, error);
    return GIF_OK;
}
