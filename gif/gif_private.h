// Private state of a GifFile and the helpers the library's files share.
// Nothing here is visible to programs: they see only pxgif.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pxgif.h"

constexpr size_t kIoBufferSize = 1 << 16; // input and output buffers

// Where a stream stands between records.
enum GifStreamState {
    kStateRecords,    // at a record boundary
    kStateImageIntro, // ',' read, descriptor not yet
    kStateExtIntro,   // '!' read, code not yet
    kStateImageData,  // descriptor read, data sub-blocks follow
    kStateExtData,    // extension blocks follow
    kStateTrailer,    // ';' read (input) or written (output)
};

// How the current input image's data is being read.
enum GifImageMode {
    kModeNone,  // nothing read yet
    kModeLines, // through the LZW decoder
    kModeCodes, // as compressed blocks
    kModeDone,  // data terminator consumed
};

struct LzwDecoder;
struct LzwWalker;
struct LzwEncoder;
struct GifSegmentCoder;

// Bytes of an image coding held in memory (an image coded both ways).
struct GifHeldBytes {
    uint8_t *data;
    size_t size, capacity;
};

struct GifPrivate {
    int fd;
    bool writing;
    bool ownsFd;
    int error; // sticky: the first failure of this handle
    // What its messages name: a copy of the file name given at open,
    // "standard input" or "standard output" for descriptors 0 and 1 opened
    // by handle; null for other descriptors and memory.
    char *name;
    int sysErrno; // errno of the last failed open, read, write or close, else 0
    GifStreamState state;

    // Options (GifOptions), fixed at open.
    int threads;                            // 0: the process's count
    uint64_t maxImagePixels, maxFilePixels; // 0: no limit
    bool refuseMissingTrailer, refuseDataPastEnd;
    uint64_t filePixels; // the pixels of the images read so far

    // The caller's input or output function (null: the descriptor, or
    // memory), and its argument.
    GifReadFunc readFunc;
    GifWriteFunc writeFunc;
    void *user;
    // Output to memory: the bytes written, and where the close puts them.
    bool toMemory;
    GifHeldBytes memory;
    void **memoryData;
    size_t *memorySize;

    // Input: a window on the file (or on the caller's memory).
    const uint8_t *in;
    size_t inPos, inEnd;
    uint8_t *inStorage; // kIoBufferSize bytes, null for memory input
    bool inEof;
    bool inReadError;

    // Current input image.
    GifImageMode mode;
    uint64_t pixelsLeft;
    int codeSize;
    GifByteType block[256]; // the block last handed out
    LzwDecoder *decoder;
    // How the data sub-blocks of the current image ended, as far as read.
    bool codesEnded;      // the zero-length block was consumed
    bool codesTruncated;  // the input ended inside the sub-blocks
    bool codesReadFailed; // reading the input failed inside the sub-blocks
    bool endCodeTaken;    // the end code after the last pixel was decoded
    // Where the input stands: the offset of in[0] in the stream, and whether
    // the input can give its bytes again (memory, a regular file); then the
    // walker judging a cut walks the image's blocks only if the cut comes
    // (walkLater), from dataStart, the offset of its first sub-block. An
    // input that cannot (a pipe, a read function) keeps the image's
    // sub-blocks as they pass instead (in passed; passedLost when memory
    // ran short), for that walk: copying them costs a fraction of walking
    // them.
    uint64_t inOffset;
    bool rereadable;
    uint64_t dataStart;
    bool walkLater;
    bool passedLost;
    GifHeldBytes passed;
    // Leniency for a cut file (gif_read.cpp, CutAfterEnd): when the input
    // ends inside an image's data sub-blocks after its end code and every
    // one of its pixels, the image is complete and the file ends there. On
    // unless the handle's options refuse it (RefuseCutAfterEnd); off, such a
    // file fails as any other cut one.
    bool acceptCutAfterEnd;
    LzwWalker *walker; // follows the codes not decoded, to judge a cut
    bool codesCut;     // code mode: the cut was accepted, the data have ended

    // Output.
    uint8_t *outStorage; // kIoBufferSize bytes
    size_t outLen;
    bool writeFailed;  // a write failed: nothing more goes out
    bool outputClosed; // the trailer and the last bytes went out (or could not)
    bool screenWritten;
    bool imageHasData; // code size byte written for the current image
    bool imageByCodes; // current output image written by EGifPutCode
    int imageCodeSize;
    LzwEncoder *encoder;
    // An image of kTrialMinPixels..kTrialMaxPixels pixels is held, coded and
    // with its pixels; when its table filled, it is coded again by trial,
    // clearing the table as soon as it is full, and the smaller result is
    // written. Fewer pixels cannot fill the table; more would hold too much.
    static constexpr uint64_t kTrialMinPixels = 4096, kTrialMaxPixels = uint64_t(1) << 18;
    LzwEncoder *trial;
    bool trialActive;
    GifHeldBytes held, trialHeld; // the two codings
    bool trialPixelsKept;         // trialPixels holds every pixel so far
    GifHeldBytes trialPixels;
    // Program mode: the list of outputs flushed at process exit.
    bool remembered; // on the list
    GifFile *nextOpenOutput;
    // Segment coding of a large image (segments.h): its encoders, buffers
    // and joiner, made at the first such image and kept for the next.
    GifSegmentCoder *segments;
    bool segmented; // the current output image is coded in segments
};

// ---- Shared helpers ---------------------------------------------------------
// Records code as the last error, without detail; returns GIF_ERROR.
int GifSetError(int code);
// Records code as the last error with its detail: the file's name (may be
// null) and, for an open, read, write or close failure, errnum's text (0:
// none); returns GIF_ERROR.
int GifSetErrorNamed(int code, const char *name, int errnum);
// Records code as the last error with f's detail (its name, and the text of
// its sysErrno where the code is an I/O failure); returns GIF_ERROR.
int GifReport(GifFile *f, int code);
// Records code as f's sticky failure and the last error, with f's detail;
// returns GIF_ERROR.
int GifFail(GifFile *f, int code);
// The same for a failure of the system: errnum becomes f's sysErrno.
int GifFailErrno(GifFile *f, int code, int errnum);
// Gives f a copy of name for its messages (null: none).
void GifSetName(GifFile *f, const char *name);
// A new GifFile with its private state, or null (error set).
GifFile *GifNewFile(bool writing, int fd, bool ownsFd);
// Frees f, its maps, images and extension blocks (no I/O).
void GifFreeFile(GifFile *f);
void GifFreeExtensionBlocks(int *count, ExtensionBlock **blocks);
// Appends a copy of data as a block; false when memory is short.
bool GifAppendExtensionBlock(int *count, ExtensionBlock **blocks, int function, int length,
                             const void *data);
ColorMap *GifCopyMap(const ColorMap *map);
// Appends n bytes to h, its capacity doubling from first; false (h kept)
// when memory is short.
bool GifHoldBytes(GifHeldBytes *h, const uint8_t *bytes, size_t n, size_t first);
// Frees f's images from index count on (their maps, pixels and extension
// blocks); f keeps the first count.
void GifKeepImages(GifFile *f, int count);
// GifAllocPixels(newSize) holding the first oldSize pixels of old (backed
// before they are copied; old may be null when oldSize is 0), which is
// freed; null (old kept) when memory is short.
GifPixelType *GifGrowPixels(GifPixelType *old, size_t oldSize, size_t newSize);
// With memory advice on (GifSetMemoryAdvice): lets the whole huge pages
// inside a block be backed by huge pages where the system offers them (one
// fault instead of 512 each), and backs a block about to be written whole
// (GifPrefault). Without, nothing.
bool GifMemoryAdvice();
void GifAdviseHugePages(void *block, size_t size);
void GifBackAhead(void *block, size_t size);
// An encoder from the calling thread's idle ones (memory.cpp), else a new
// one; null when memory is short. GifGiveEncoder (null is fine) keeps it
// for the thread's next image, or releases it.
LzwEncoder *GifTakeEncoder();
void GifGiveEncoder(LzwEncoder *e);
// The threads f's calls may use, the caller's included.
int GifHandleThreads(const GifFile *f);
// Sets p's options from options (null: the defaults).
void GifSetOptions(GifPrivate *p, const GifOptions *options);

// Makes n bytes (n <= kIoBufferSize) available at p->in + p->inPos; false
// when the input ends or a read fails first.
bool GifInFill(GifPrivate *p, size_t n);
// Decoding the current image's data into whole buffers (size_t counts, no
// int limit).
int GifDecodePixels(GifFile *f, GifPixelType *out, size_t n);
// ---- Writing: output.cpp ---------------------------------------------------
// Buffered output; false (error set, handle failed) when a write fails.
bool GifWriteBytes(GifFile *f, const void *data, size_t n);
// Writes out the buffer; false (error set) when the write fails.
bool GifFlushOutput(GifFile *f);
// A full device or an exhausted quota (where the system has quotas).
bool GifDeviceFull(int error);
// Appends n bytes to h (its capacity from 4 KiB, doubling); false when memory
// is short.
bool GifAppendHeld(GifHeldBytes *h, const uint8_t *bytes, size_t n);
// Writes n bytes, or holds them in h when h is not null; a shortage of
// memory fails f, unless f is null (a coding on another thread).
bool GifEmit(GifFile *f, GifHeldBytes *h, const uint8_t *bytes, size_t n);
// Cuts data into sub-blocks of up to 255 bytes (no terminator), written or
// held as GifEmit does.
bool GifWriteSubBlocks(GifFile *f, GifHeldBytes *held, const uint8_t *data, size_t n);
// Program mode: whether it is on, and the list of outputs flushed at exit.
bool GifProgramMode();
void GifRememberOutput(GifFile *f);
// Takes an output off the list of those flushed at process exit (if on it).
void GifForgetOutput(GifFile *f);

// ---- Writing: image_coding.cpp ---------------------------------------------
// Where an encoder's bytes go: data sub-blocks written to f, or held.
struct GifCodeSink {
    GifFile *f;
    GifHeldBytes *held;
};
// An LzwSink function for a GifCodeSink.
bool GifPutCodeBytes(void *context, const uint8_t *bytes, size_t n);
// Encoding on the calling thread: the code size byte and a clear code (for
// an image of the given pixels, or of the pixels left); pixels (already
// checked against the code size); the last code, the end code and the
// terminator.
int GifEncodeStartSized(GifFile *f, int codeSize, uint64_t pixels);
int GifEncodeStart(GifFile *f, int codeSize);
int GifEncodePixels(GifFile *f, const GifPixelType *in, size_t n);
int GifEncodeFinish(GifFile *f);

// ---- Writing: segments.cpp, write_behind.cpp -------------------------------
// An image of more than kSegmentPixels pixels is coded in segments.
constexpr uint64_t kSegmentPixels = uint64_t(1) << 19;
// Begins an image coded in segments (the code size byte goes out with the
// first segment).
int GifStartSegments(GifFile *f, int codeSize);
// Codes and joins the segments of pixels[0..end) of a whole image.
int GifCodeSegments(GifFile *f, const GifPixelType *pixels, size_t width, int height,
                    bool interlaced, uint64_t end, bool endsImage);
// Ends the image's data after its last segment.
int GifFinishSegments(GifFile *f);
// EGifPutLine's pixels for an image coded in segments: gathered into the
// ring and coded behind the caller; left is the image's pixels before them.
int GifGatherPixels(GifFile *f, const GifPixelType *pixels, size_t n, uint64_t left);
// Waits for the segments being coded behind the caller and writes them.
void GifSettleSegments(GifFile *f);
// A new image: its first segment decides again whether it is cut.
void GifSegmentsNewImage(GifPrivate *p);
// Whether the current image's first segment chose to code it whole.
bool GifSegmentsChoseWhole(const GifPrivate *p);
// Frees what segment coding kept on a handle (null is fine).
void GifFreeSegmentCoder(GifSegmentCoder *s);
