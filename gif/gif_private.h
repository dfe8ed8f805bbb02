// Private state of a GifFile and the helpers the library's files share.
// Nothing here is visible to programs: they see only pxgif.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxgif.h"

constexpr int kLzwMaxCodes = 4096;
constexpr int kLzwMaxWidth = 12;
// The largest LZW minimum code size that leaves room for a code: 11 (clear
// 2048, end 2049, first width 12).
constexpr int kLzwMaxMinSize = kLzwMaxWidth - 1;
constexpr size_t kIoBufferSize = 1 << 16;   // input and output buffers
constexpr size_t kCodeBufferSize = 255 * 64; // LZW bytes gathered from sub-blocks

// Where a stream stands between records.
enum GifStreamState {
    kStateRecords,     // at a record boundary
    kStateImageIntro,  // ',' read, descriptor not yet
    kStateExtIntro,    // '!' read, code not yet
    kStateImageData,   // descriptor read, data sub-blocks follow
    kStateExtData,     // extension blocks follow
    kStateTrailer,     // ';' read (input) or written (output)
};

// How the current input image's data is being read.
enum GifImageMode {
    kModeNone,   // nothing read yet
    kModeLines,  // through the LZW decoder
    kModeCodes,  // as compressed blocks
    kModeDone,   // data terminator consumed
};

// LZW decoder state, kept between calls of DGifGetLine. Every table index
// is a code of at most 12 bits, so the fixed tables cannot overflow.
//
// A code's string is stored as chunks of 8 bytes counted from its start:
// chunk[code] holds the last, partial or full, chunk, and prefix[code] the
// code whose string is everything before that chunk. Writing a string out
// thus takes one step per 8 bytes.
struct LzwDecoder {
    uint8_t chunk[kLzwMaxCodes][8];
    uint16_t prefix[kLzwMaxCodes];
    uint8_t first[kLzwMaxCodes];   // first byte of each code's string
    uint16_t length[kLzwMaxCodes]; // string length, 1..4096
    uint8_t pending[kLzwMaxCodes + 8]; // tail of a string not yet handed out
    int pendingPos, pendingEnd;
    int minSize, clearCode, endCode;
    int width, nextSlot, prev;
    uint64_t bits;
    int bitCount;
    // LZW bytes copied out of the data sub-blocks; padded so that an 8-byte
    // load at any position before codeEnd stays inside the array.
    uint8_t codes[kCodeBufferSize + 8];
    size_t codePos, codeEnd;
    bool dataEnded;   // the zero-length block was consumed
    bool truncated;   // the input ended inside the sub-blocks
    bool readFailed;  // reading the input failed inside the sub-blocks
};

// LZW encoder state, kept between calls of EGifPutLine.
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
    // the root v is the run of one), defined for k up to runLength[v]; a run
    // in the input is matched in one step. A value's codes lie together, and
    // pages are touched only as long runs define them.
    uint16_t runCode[256][kLzwMaxCodes];
    uint16_t runLength[256];
    uint16_t runTop[256];  // the code of the longest run of v
    int minSize, clearCode, endCode;
    int width;      // width of the next code written
    int nextCode;   // next dictionary entry of the encoder
    int decoderSlot;// the decoder's next slot, which sets the width
    int current;    // code of the string matched so far, -1 for none
    uint64_t bits;
    int bitCount;
    // Deferred clear: a full table is kept, frozen, while each window of
    // about kCheckBits output bits compresses at least as well as the table
    // did while it was being built (pixels per bit since the clear code).
    static constexpr uint64_t kCheckBits = 6000;
    uint64_t pixelsSinceClear, bitsSinceClear;  // counted from the last clear
    uint64_t buildPixels, buildBits;  // from the clear to the full table
    uint64_t windowPixels, windowBits;  // at the start of the current window
    static constexpr size_t kStageLimit = 255 * 32;
    uint8_t stage[kStageLimit + 16];  // packed bytes waiting for their sub-block
    size_t staged;
    // Policy: a full table is cleared at once instead of kept while it pays.
    bool clearWhenFull;
    // Output held in memory instead of written (an image coded both ways).
    bool holding;
    uint8_t *held;
    size_t heldSize, heldCapacity;
    void *mapping;  // what GifFreeEncoder unmaps
    size_t mappingSize;
};

struct GifPrivate {
    int fd;
    bool writing;
    bool ownsFd;
    int error;         // sticky: the first failure of this handle
    GifStreamState state;

    // Input: a window on the file (or on the caller's memory).
    const uint8_t *in;
    size_t inPos, inEnd;
    uint8_t *inStorage;  // kIoBufferSize bytes, null for memory input
    bool inEof;
    bool inReadError;

    // Current input image.
    GifImageMode mode;
    uint64_t pixelsLeft;
    int codeSize;
    GifByteType block[256];  // the block last handed out
    LzwDecoder *decoder;

    // Output.
    uint8_t *outStorage;  // kIoBufferSize bytes
    size_t outLen;
    bool writeFailed;     // a write failed: nothing more goes out
    bool screenWritten;
    bool imageHasData;    // code size byte written for the current image
    bool imageByCodes;    // current output image written by EGifPutCode
    int imageCodeSize;
    LzwEncoder *encoder;
    // An image of kTrialMinPixels..kTrialMaxPixels pixels is also coded by
    // trial, clearing the table as soon as it is full; the smaller result is
    // written. Fewer pixels cannot fill the table; more would hold too much.
    static constexpr uint64_t kTrialMinPixels = 4096, kTrialMaxPixels = uint64_t(1) << 18;
    LzwEncoder *trial;
    bool trialActive;
    GifFile *nextOpenOutput;  // the list of outputs flushed at process exit
};

// ---- Shared helpers ---------------------------------------------------------
// Records code as the last error; returns GIF_ERROR.
int GifSetError(int code);
// Records code as f's sticky failure and the last error; returns GIF_ERROR.
int GifFail(GifFile *f, int code);
// A new GifFile with its private state, or null (error set).
GifFile *GifNewFile(bool writing, int fd, bool ownsFd);
// Frees f, its maps, images and extension blocks (no I/O).
void GifFreeFile(GifFile *f);
void GifFreeExtensionBlocks(int *count, ExtensionBlock **blocks);
// Appends a copy of data as a block; false when memory is short.
bool GifAppendExtensionBlock(int *count, ExtensionBlock **blocks, int function,
                             int length, const void *data);
ColorMap *GifCopyMap(const ColorMap *map);
// GifAllocPixels(newSize) holding the first oldSize pixels of old, which is
// freed; null (old kept) when memory is short.
GifPixelType *GifGrowPixels(GifPixelType *old, size_t oldSize, size_t newSize);

// Makes n bytes (n <= kIoBufferSize) available at p->in + p->inPos; false
// when the input ends or a read fails first.
bool GifInFill(GifPrivate *p, size_t n);
// Decoding: the tables for a new image; whole buffers (size_t counts, no
// int limit).
void GifDecodeStart(LzwDecoder *d, int codeSize);
int GifDecodePixels(GifFile *f, GifPixelType *out, size_t n);
// Encoding: the code size byte and a clear code; pixels (already checked
// against the code size); the last code, the end code and the terminator.
int GifEncodeStart(GifFile *f, int codeSize);
void GifFreeEncoder(LzwEncoder *e);
int GifEncodePixels(GifFile *f, const GifPixelType *in, size_t n);
int GifEncodeFinish(GifFile *f);
// Buffered output; false (error set, handle failed) when a write fails.
bool GifWriteBytes(GifFile *f, const void *data, size_t n);
// Takes an output off the list of those flushed at process exit.
void GifForgetOutput(GifFile *f);
