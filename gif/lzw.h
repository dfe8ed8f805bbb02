// The LZW coders of GIF image data, apart from any file: the decoder turns
// code-stream bytes into pixels, the encoder pixels into code-stream bytes.
// Neither reads, writes or knows a GifFile; the record layer (gif_read.cpp,
// gif_write.cpp) cuts the data sub-blocks and drives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr int kLzwMaxCodes = 4096;
constexpr int kLzwMaxWidth = 12;
// The largest LZW minimum code size that leaves room for a code: 11 (clear
// 2048, end 2049, first width 12).
constexpr int kLzwMaxMinSize = kLzwMaxWidth - 1;
constexpr size_t kLzwCodeBufferSize = 255 * 64; // code bytes the decoder holds

// ---- Byte order -------------------------------------------------------------
// Codes are packed least significant bit first, so the coders move 8 bytes of
// the stream at once as a little-endian word, and the decoder keeps its
// string chunks the same way: a plain load or store where the machine is
// little-endian, with a byte swap where it is big-endian, assembled byte by
// byte where the compiler does not say.

#if defined(__BYTE_ORDER__) && defined(__ORDER_LITTLE_ENDIAN__) &&                                 \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define PX_LZW_BYTE_ORDER 1 // little-endian
#elif defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) &&                                  \
    __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#define PX_LZW_BYTE_ORDER 2 // big-endian
#else
#define PX_LZW_BYTE_ORDER 0 // not known
#endif

static inline uint64_t LzwLoadLittle64(const uint8_t *at)
{
#if PX_LZW_BYTE_ORDER != 0
    uint64_t word;
    std::memcpy(&word, at, 8);
#if PX_LZW_BYTE_ORDER == 2
    word = __builtin_bswap64(word);
#endif
    return word;
#else
    uint64_t word = 0;
    for (int k = 7; k >= 0; --k)
        word = word << 8 | at[k];
    return word;
#endif
}

static inline void LzwStoreLittle64(uint8_t *at, uint64_t word)
{
#if PX_LZW_BYTE_ORDER != 0
#if PX_LZW_BYTE_ORDER == 2
    word = __builtin_bswap64(word);
#endif
    std::memcpy(at, &word, 8);
#else
    for (int k = 0; k < 8; ++k, word >>= 8)
        at[k] = static_cast<uint8_t>(word);
#endif
}

// ---- Decoder ----------------------------------------------------------------

// LZW decoder state, kept between calls. Every table index is a code of at
// most 12 bits, so the fixed tables cannot overflow.
//
// A code's string is stored as chunks of 8 bytes counted from its start:
// chunk[code] holds the last, partial or full, chunk, and prefix[code] the
// code whose string is everything before that chunk. Writing a string out
// thus takes one step per 8 bytes.
struct LzwDecoder {
    uint8_t chunk[kLzwMaxCodes][8];
    uint16_t prefix[kLzwMaxCodes];
    uint8_t first[kLzwMaxCodes];       // first byte of each code's string
    uint16_t length[kLzwMaxCodes];     // string length, 1..4096
    uint8_t pending[kLzwMaxCodes + 8]; // tail of a string not yet handed out
    int pendingPos, pendingEnd;
    int minSize, clearCode, endCode;
    int width, nextSlot, prev;
    uint64_t bits;
    int bitCount;
    // Code bytes fed and not yet read; padded so that an 8-byte load at any
    // position before codeEnd stays inside the array.
    uint8_t codes[kLzwCodeBufferSize + 8];
    size_t codePos, codeEnd;
};

enum LzwStatus {
    kLzwDone,      // every pixel asked for was written
    kLzwNeedInput, // the bytes fed ran out first: feed more and call again
    kLzwEndCode,   // an end code came first
    kLzwBadCode,   // a code not yet defined
};

// Readies d for a new code stream of the given minimum code size (0 to
// kLzwMaxMinSize; under sizes 9 to 11 the roots above 255 are bad codes).
void GifDecodeStart(LzwDecoder *d, int codeSize);
// Moves the bytes not yet read to the front and returns how many more
// LzwFeed may take.
size_t LzwFeedRoom(LzwDecoder *d);
// Appends n (at most LzwFeedRoom) bytes of the code stream.
void LzwFeed(LzwDecoder *d, const uint8_t *bytes, size_t n);
// Decodes up to n pixels into out and sets *written to their count; a code
// that ends between bytes fed is completed by the next call. Once the n
// pixels are written nothing more is read: a longer stream is no error.
LzwStatus LzwDecode(LzwDecoder *d, uint8_t *out, size_t n, size_t *written);

// ---- Walker -----------------------------------------------------------------
// Follows a code stream without writing pixels, to learn where its end code
// falls: the code widths and, unless strict, how many pixels the codes
// before it stand for (a length per code, no strings).
enum LzwWalkState {
    kLzwWalkOff,   // not judging
    kLzwWalkOn,    // no end code yet
    kLzwWalkEnded, // the end code came right after exactly `total` pixels
    kLzwWalkWrong, // anything else: a bad code, an end code after more or fewer pixels
};
struct LzwWalker {
    LzwWalkState state;
    bool strict; // after every pixel: only clear codes may precede the end code
    int minSize, clearCode, endCode, width, nextSlot, prev;
    uint64_t bits;
    int bitCount;
    uint64_t pixels, total;
    uint16_t length[kLzwMaxCodes];
};
// Walks a new code stream of the given minimum code size that should stand
// for total pixels.
void LzwWalkStart(LzwWalker *w, int codeSize, uint64_t total);
// Walks on from where d stands after handing out every pixel asked for (and
// nothing more: none pending): its unread bits and bytes first, strictly.
void LzwWalkAfter(LzwWalker *w, const LzwDecoder *d);
// Walks n more bytes of the code stream.
void LzwWalk(LzwWalker *w, const uint8_t *bytes, size_t n);

// ---- Encoder ----------------------------------------------------------------

// Where an encoder's bytes go. Until the finish they come in whole multiples
// of kLzwOutputPiece bytes (a GIF data sub-block each); put returns false to
// stop the encoder.
constexpr size_t kLzwOutputPiece = 255;
struct LzwSink {
    bool (*put)(void *context, const uint8_t *bytes, size_t n);
    void *context;
};

// LZW encoder state, kept between calls.
struct LzwEncoder {
    // Dictionary: child[pixel << 12 | prefix] is the code of that string,
    // 0 for none (no code is 0): one load per pixel, no probing. The rows of
    // the pixel values an image uses are all that is touched, so an image of
    // few colours works in cache whatever its code size. Only the entries
    // named in keyOfCode are ever set and a clear resets just those, so the
    // 2 MiB start as fresh zero pages and are touched sparsely.
    uint16_t child[kLzwMaxCodes << 8];
    uint32_t keyOfCode[kLzwMaxCodes];
    // Runs: runCode[v][k - 2] is the code of v repeated k times (k >= 2;
    // the root v is the run of one), known for k up to runLength[v]; a run
    // in the input is matched in one step. The codes defined since are found
    // in the table when the next run of v comes. A value's codes lie
    // together, and pages are touched only as long runs are met.
    uint16_t runCode[256][kLzwMaxCodes];
    uint16_t runLength[256];
    uint16_t runTop[256]; // the code of the longest run of v
    int minSize, clearCode, endCode;
    int width;       // width of the next code written
    int nextCode;    // next dictionary entry of the encoder
    int decoderSlot; // the decoder's next slot, which sets the width
    int current;     // code of the string matched so far, -1 for none
    uint64_t bits;
    int bitCount;
    // Deferred clear: a full table is kept, frozen, while each window of
    // about kCheckBits output bits compresses at least as well as the table
    // did while it was being built (pixels per bit since the clear code).
    static constexpr uint64_t kCheckBits = 6000;
    uint64_t pixelsSinceClear, bitsSinceClear; // counted from the last clear
    uint64_t buildPixels, buildBits;           // from the clear to the full table
    uint64_t windowPixels, windowBits;         // at the start of the current window
    static constexpr size_t kStageLimit = 255 * 32;
    uint8_t stage[kStageLimit + 16]; // packed bytes waiting for the sink
    size_t staged;
    // Policy: a full table is cleared at once instead of kept while it pays.
    bool clearWhenFull;
    // The table has been full since the start (kept-table policy): only then
    // can the other policy give different codes.
    bool filled;
    void *mapping; // what LzwFreeEncoder releases
    size_t mappingSize;
};

// A new encoder, or null when memory is short; LzwFreeEncoder (null is fine)
// releases it. hugePages: its 2 MiB table is advised to be a huge page.
LzwEncoder *LzwNewEncoder(bool hugePages);
void LzwFreeEncoder(LzwEncoder *e);
// Readies e for a new image of the given minimum code size (2..8; the clear
// code is staged).
void LzwEncodeStart(LzwEncoder *e, int codeSize, bool clearWhenFull);
// Encodes n pixels (each below 1 << codeSize); false when the sink refused.
bool LzwEncode(LzwEncoder *e, const uint8_t *in, size_t n, const LzwSink &sink);
// Writes the last code, the end code and every byte still staged.
bool LzwEncodeFinish(LzwEncoder *e, const LzwSink &sink);
// Ends a piece of a code stream that another piece may follow (segment
// coding): writes the last code, the end code only when withEnd, and every
// byte still staged, the last one padded with zero bits. *lastBits is how
// many bits of that last byte are codes (1 to 8); e->width is then the width
// at which the decoder reads the next code, the clear code of the next piece.
bool LzwEncodeEnd(LzwEncoder *e, const LzwSink &sink, bool withEnd, int *lastBits);
// Segment coding straight into the stream that earlier pieces began:
// readies e (keeping a full table, as LzwEncodeStart without clearWhenFull)
// with the n (under kLzwOutputPiece) bytes of that stream not yet handed to
// the sink and the bitCount (under 8) bits of it not yet a byte in bits,
// then puts the clear code at clearWidth, the width the decoder has reached.
void LzwEncodeContinue(LzwEncoder *e, int codeSize, const uint8_t *staged, size_t n, uint64_t bits,
                       int bitCount, int clearWidth);
// Ends such a piece without ending the stream: puts the last code (and the
// end code when withEnd) and hands the sink the whole pieces; the rest stays
// in e->stage (e->staged bytes, under kLzwOutputPiece), e->bits and
// e->bitCount, for the next piece, and e->width is the decoder's width.
bool LzwEncodePause(LzwEncoder *e, const LzwSink &sink, bool withEnd);
