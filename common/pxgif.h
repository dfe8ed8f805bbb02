// The px GIF library: records and operations shared by every program.
//
// Conventions: every operation that can fail returns a null handle or 0 on
// failure (GIF_ERROR) and non-zero on success (GIF_OK); after a failure
// GifLastError() gives the error code and PrintGifError() prints its message
// on standard error. The library owns every GifFile and the records it hands
// out; a GifFile and everything it holds is freed when it is closed.
//
// A handle that fails stays failed: every later call on it gives the same
// error, and only closing it is useful. What the decoder accepts and refuses
// in damaged files is listed in docs/decoder-policy.md.
//
// This header is the library's whole interface, valid C99 and C++ alike;
// the manual page pxgif(3) describes it.
#ifndef PXGIF_H
#define PXGIF_H

#include <stddef.h>

#if defined(__GNUC__)
// The library is built with hidden symbols: what is declared here is all it
// exports.
#pragma GCC visibility push(default)
#define PXGIF_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define PXGIF_PRINTF(fmt, args)
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char GifByteType;
typedef unsigned char GifPixelType;

#define GIF_ERROR 0
#define GIF_OK 1

// Extension function codes of the GIF89a standard.
#define COMMENT_EXT_FUNC_CODE 0xfe
#define GRAPHICS_EXT_FUNC_CODE 0xf9
#define PLAINTEXT_EXT_FUNC_CODE 0x01
#define APPLICATION_EXT_FUNC_CODE 0xff
// Marks an ExtensionBlock that continues the extension begun by the block
// before it (a further data sub-block of the same extension record).
// It lies outside 0..255, so that a record of any code, 0 included, keeps apart.
#define CONTINUE_EXT_FUNC_CODE (-1)

typedef enum RecordType {
    UndefinedRecordType = 0,
    ScreenDescRecord = 1,
    ImageDescRecord = 2,
    ExtensionRecord = 3,
    TerminateRecord = 4,
} RecordType;

// Error codes reported by GifLastError(). Decoding errors lie in 100..199,
// encoding errors in 200..299; every code is non-zero.
typedef enum GifErrorCode {
    GIF_ERR_NONE = 0,
    D_GIF_ERR_OPEN_FAILED = 101,    // the input file cannot be opened
    D_GIF_ERR_READ_FAILED = 102,    // reading the input failed
    D_GIF_ERR_NOT_GIF_FILE = 103,   // no GIF signature
    D_GIF_ERR_NO_SCRN_DSCR = 104,   // the screen descriptor is missing
    D_GIF_ERR_NO_IMAG_DSCR = 105,   // an image descriptor is missing
    D_GIF_ERR_WRONG_RECORD = 107,   // a record of unknown type
    D_GIF_ERR_DATA_TOO_BIG = 108,   // more pixels asked for than the image has
    D_GIF_ERR_NOT_ENOUGH_MEM = 109, // out of memory while reading
    D_GIF_ERR_CLOSE_FAILED = 110,   // closing the input failed
    D_GIF_ERR_NOT_READABLE = 111,   // the handle is not open for reading
    D_GIF_ERR_IMAGE_DEFECT = 112,   // a bad LZW code while pixels are owed
    D_GIF_ERR_EOF_TOO_SOON = 113,   // the file ended where data was still owed
    D_GIF_ERR_DATA_TOO_SHORT = 114, // the image data ended before every pixel
    D_GIF_ERR_BAD_CODE_SIZE = 115,  // an LZW minimum code size above 11
    D_GIF_ERR_TOO_LARGE = 116,      // an image too large to hold in memory
    D_GIF_ERR_OUT_OF_ORDER = 117,   // an operation called out of sequence
    D_GIF_ERR_OVER_LIMIT = 118,     // an image beyond the handle's pixel limits
    D_GIF_ERR_DATA_PAST_END = 119,  // pixel data past the image's last pixel (refused)
    E_GIF_ERR_OPEN_FAILED = 201,    // the output file cannot be opened
    E_GIF_ERR_WRITE_FAILED = 202,   // writing the output failed
    E_GIF_ERR_HAS_SCRN_DSCR = 203,  // a second screen descriptor
    E_GIF_ERR_HAS_IMAG_DSCR = 204,  // an image descriptor while pixels are owed
    E_GIF_ERR_NO_COLOR_MAP = 205,   // no colour map to size the pixels by
    E_GIF_ERR_DATA_TOO_BIG = 206,   // more pixels than the image has
    E_GIF_ERR_NOT_ENOUGH_MEM = 207, // out of memory while writing
    E_GIF_ERR_DISK_IS_FULL = 208,   // the output device is full
    E_GIF_ERR_CLOSE_FAILED = 209,   // closing the output failed
    E_GIF_ERR_NOT_WRITEABLE = 210,  // the handle is not open for writing
    E_GIF_ERR_FILE_EXISTS = 211,    // the output file exists and may not be replaced
    E_GIF_ERR_BAD_VALUE = 212,      // a size, position or value the format cannot store
    E_GIF_ERR_OUT_OF_ORDER = 213,   // an operation called out of sequence
    E_GIF_ERR_DATA_TOO_SHORT = 214, // the image was ended before every pixel
} GifErrorCode;

typedef struct RgbColor {
    unsigned char Red, Green, Blue;
} RgbColor;

// A map's sort flag (its colours in order of decreasing importance, as the
// file says) is not a field: ColorMap keeps the size that programs built
// against earlier versions of the library know, and that some allocate
// themselves. Maps made by the library (MakeMapObject, read from files,
// copies) carry the flag beside them; GifMapSortFlag and GifSetMapSortFlag
// reach it, and any other map reads as unsorted.
typedef struct ColorMap {
    int Count;         // number of entries
    int Depth;         // bits per colour index: BitSize(Count)
    RgbColor *Entries; // Count entries
} ColorMap;

typedef struct ImageDesc {
    int Left, Top;      // position on the logical screen
    int Width, Height;  // size in pixels
    int Interlace;      // non-zero: rows stored in interlace order
    ColorMap *LocalMap; // the image's own map, null when absent
} ImageDesc;

// One data block of an extension held in memory. Function is the extension
// code of the record the block begins, or CONTINUE_EXT_FUNC_CODE when the
// block is a further sub-block of the record begun by the block before it.
typedef struct ExtensionBlock {
    int ByteCount;
    GifByteType *Bytes;
    int Function;
} ExtensionBlock;

typedef struct SavedImage {
    ImageDesc Desc;
    GifPixelType *Pixels;    // Width * Height, rows from the top of the picture
    int Function;            // code set by MakeExtension for the blocks that follow
    int ExtensionBlockCount; // extension records written ahead of the image
    ExtensionBlock *ExtensionBlocks;
} SavedImage;

typedef struct GifPrivate GifPrivate;

typedef struct GifFile {
    int ScreenWidth, ScreenHeight;
    int ColorResolution; // bits
    int BackgroundColor; // colour index
    ColorMap *ScreenMap; // global map, null when absent
    int ImageTotal;      // number of entries in Images
    ImageDesc Image;     // the image being read or written
    SavedImage *Images;  // filled by DGifSlurp and MakeSavedImage
    // Extension records after the last image, kept by DGifSlurp and written
    // by EGifSpew ahead of the trailer.
    int ExtensionBlockCount;
    ExtensionBlock *ExtensionBlocks;
    GifPrivate *Private; // library state
    // Appended after the fields above (a GifFile is always made by the
    // library): what the header and the descriptors hold beyond the fields
    // above, so that a copy keeps what the file's author set. An input
    // fills them; an output writes them (set them before the descriptor
    // that carries them) and a fresh output has them all 0.
    int Version;    // 87 or 89: the signature (GIF87a, GIF89a); output: 0 writes GIF89a
    int AspectByte; // the screen's pixel aspect ratio byte, 0 for none given
    // The bits of the screen descriptor's packed byte that no field holds:
    // without a global map, its sort flag and map size bits (mask 0x0f).
    int ScreenBits;
    // The same for the current image descriptor: its reserved bits (0x18)
    // and, without a local map, its sort flag and map size bits (0x27).
    // EGifPutImageDesc writes them and sets ImageBits back to 0, so they
    // must be given again for each image; saved images do not keep them.
    int ImageBits;
} GifFile;

// ---- Options per handle -----------------------------------------------------
// Given at open (the *With and callback opens); a null options pointer, or
// the plain opens, give the defaults. The library reads only the first Size
// bytes of the struct, so a caller built against an older header keeps its
// meaning as the struct grows: GifInitOptions sets Size and the defaults.
// Every default is 0, so a zeroed struct with Size set is the default too.
typedef struct GifOptions {
    size_t Size; // sizeof(GifOptions) as the caller was built with it
    // Threads this handle's calls may use, the caller's included: a large
    // image written is then coded in segments on several. 0: the process's
    // count (GifSetThreads), which is 1 unless a program sets it.
    int Threads;
    // Reading: an image of more pixels than MaxImagePixels, or images of
    // more than MaxFilePixels in all, fail with D_GIF_ERR_OVER_LIMIT at the
    // image's descriptor, before anything is allocated for its pixels. 0: no
    // limit.
    unsigned long long MaxImagePixels;
    unsigned long long MaxFilePixels;
    // Reading, where the default is to accept what other readers show
    // (docs/decoder-policy.md); non-zero refuses instead:
    // an input that ends where the next record should begin (no trailer)
    // fails with D_GIF_ERR_EOF_TOO_SOON instead of reading as the trailer;
    int RefuseMissingTrailer;
    // pixel data after an image's last pixel (more pixels, or codes other
    // than clear and end codes) fails with D_GIF_ERR_DATA_PAST_END when the pixels
    // are decoded, instead of being skipped;
    int RefuseDataPastEnd;
    // an input that ends inside an image's data sub-blocks after the image's
    // end code and every one of its pixels fails with D_GIF_ERR_EOF_TOO_SOON
    // instead of reading as the image complete and the file ended there.
    int RefuseCutAfterEnd;
} GifOptions;

// Sets options->Size and every option to its default.
void GifInitOptions(GifOptions *options);

// A caller's input: reads up to size bytes into buffer and returns how many
// (1 to size), 0 at the end of the input, or a negative number when reading
// failed (D_GIF_ERR_READ_FAILED). It is called only from calls on the
// handle, on the caller's thread.
typedef ptrdiff_t (*GifReadFunc)(void *user, void *buffer, size_t size);
// A caller's output: takes all size bytes and returns GIF_OK, or GIF_ERROR
// when writing failed (E_GIF_ERR_WRITE_FAILED). Called from calls on the
// handle, its close included, on the caller's thread.
typedef int (*GifWriteFunc)(void *user, const void *data, size_t size);

// ---- Signature ------------------------------------------------------------
// The header an output begins with says GIF87a when its Version is 87 and
// GIF89a otherwise. EGifPutScreenDesc writes what it is given: a stream
// writer that copies an input gives the input's Version, and an input that
// says GIF87a while it carries what only GIF89a defines (extension records,
// an aspect byte, a sort flag) is copied as it is. EGifSpew, which knows the
// whole file, writes GIF89a whenever what it writes needs it.

// ---- Decoding -------------------------------------------------------------
GifFile *DGifOpenFileName(const char *name);
GifFile *DGifOpenFileHandle(int fd); // 0 is standard input; never seeks
// An input reading size bytes at data (which must outlive the handle).
GifFile *DGifOpenMemory(const void *data, size_t size);
// The same with options (null: the defaults).
GifFile *DGifOpenFileNameWith(const char *name, const GifOptions *options);
GifFile *DGifOpenFileHandleWith(int fd, const GifOptions *options);
GifFile *DGifOpenMemoryWith(const void *data, size_t size, const GifOptions *options);
// An input read through read(user, ...), in pieces of up to 64 KiB.
GifFile *DGifOpenRead(GifReadFunc read, void *user, const GifOptions *options);
// The next record's type. Whatever the caller left unread of the record
// before (its descriptor, data or extension blocks) is skipped first.
int DGifGetRecordType(GifFile *f, RecordType *type);
int DGifGetImageDesc(GifFile *f);
// The next n pixels of the current image, in stored row order.
int DGifGetLine(GifFile *f, GifPixelType *line, int n);
// Compressed data: *block points at a length byte followed by that many
// bytes, owned by the library and valid until the next read; null after the
// last block.
int DGifGetCode(GifFile *f, int *codeSize, GifByteType **block);
// The LZW minimum code size of the current image (after DGifGetImageDesc):
// 0 to 11; -1 when no image has been read.
int DGifGetCodeSize(const GifFile *f);
int DGifGetCodeNext(GifFile *f, GifByteType **block);
// Extension data, blocks as for DGifGetCode; *block is null when the
// extension has no (further) data block.
int DGifGetExtension(GifFile *f, int *code, GifByteType **block);
int DGifGetExtensionNext(GifFile *f, GifByteType **block);
int DGifCloseFile(GifFile *f);
// Reads every remaining record: fills Images and ImageTotal, each image with
// the extension records before it; records after the last image go to
// ExtensionBlocks. Pixel memory grows with the pixels actually decoded.
int DGifSlurp(GifFile *f);

// ---- Encoding -------------------------------------------------------------
// flag non-zero: refuse to replace an existing file (E_GIF_ERR_FILE_EXISTS);
// flag 0: create or truncate.
GifFile *EGifOpenFileName(const char *name, int flag);
GifFile *EGifOpenFileHandle(int fd); // 1 is standard output
// The same with options (null: the defaults).
GifFile *EGifOpenFileNameWith(const char *name, int flag, const GifOptions *options);
GifFile *EGifOpenFileHandleWith(int fd, const GifOptions *options);
// An output written through write(user, ...), in pieces of up to 64 KiB.
GifFile *EGifOpenWrite(GifWriteFunc write, void *user, const GifOptions *options);
// An output into memory that grows as it is written. *data and *size are
// set to null and 0 here; the close (EGifCloseFile, or EGifSpew) sets them
// to the bytes written, a block from malloc of their size that the caller
// frees, also when
// the close reports a failure (then with what was written before it); null
// and 0 when nothing at all was written.
GifFile *EGifOpenMemory(void **data, size_t *size, const GifOptions *options);
int EGifPutScreenDesc(GifFile *f, int width, int height, int colorResolution, int background,
                      const ColorMap *map);
int EGifPutImageDesc(GifFile *f, int left, int top, int width, int height, int interlace,
                     const ColorMap *map);
// The next n pixels of the current image, in stored row order; a row may be
// given in several calls. Every value must fit the image's LZW code size,
// max(2, bits of the local map, else of the screen map, else 8): a larger
// one fails with E_GIF_ERR_BAD_VALUE before any pixel of the call is written
// (values are never masked into range).
int EGifPutLine(GifFile *f, const GifPixelType *line, int n);
// Compressed data copied unchanged: block is a length byte and that many
// bytes; a null block ends the image.
int EGifPutCode(GifFile *f, int codeSize, const GifByteType *block);
int EGifPutCodeNext(GifFile *f, const GifByteType *block);
// One whole extension record: code, then length bytes of data (split into
// sub-blocks of at most 255 bytes; length 0 writes a record without data).
int EGifPutExtension(GifFile *f, int code, int length, const void *data);
// One extension record block by block, as it is read: EGifBeginExtension
// writes the introducer and code; EGifPutExtensionBlock writes a block given
// as a length byte and that many bytes (a null block or one of length 0
// writes nothing); EGifEndExtension writes the terminator. Nothing else may be
// written while an extension is open.
int EGifBeginExtension(GifFile *f, int code);
int EGifPutExtensionBlock(GifFile *f, const GifByteType *block);
int EGifEndExtension(GifFile *f);
// Widens the current output image's LZW code size to at least codeSize (0 to
// 11; past 8 it is 8, enough for any pixel value), after EGifPutImageDesc and
// before the first pixel. A program writing an input's pixels line by line
// gives the input image's code size (DGifGetCodeSize), so every value the
// input carried can be written, even one past the map.
int EGifWidenCodeSize(GifFile *f, int codeSize);
// Writes the trailer, flushes, closes the file and frees f (also when it
// fails). A write that failed earlier, or fails now, is reported here. After
// another failure the bytes already given are still flushed, and the trailer
// is added when the stream stands between records; with no screen
// descriptor written nothing at all is written.
int EGifCloseFile(GifFile *f);
// Writes the screen, every image with its extension blocks ahead of it, the
// trailing extensions and the trailer, then closes and frees f. On failure
// (a write or the close) f stays allocated; EGifCloseFile frees it.
int EGifSpew(GifFile *f);

// ---- Whole images and record copying (shared by several programs) ---------
// Reads every pixel of the current image (after DGifGetImageDesc) into
// pixels (Width * Height bytes), rows in picture order: interlaced rows are
// put in their places.
int DGifGetImagePixels(GifFile *f, GifPixelType *pixels);
// Writes every pixel of the current image (after EGifPutImageDesc) from
// pixels in picture order, in the row order the descriptor asks for. The
// image's LZW code size is the smallest (2 to 8) that carries its values,
// whatever the map's size, so every value is written as given and an image
// using few entries of a large map gets short codes.
int EGifPutImagePixels(GifFile *f, const GifPixelType *pixels);
// Copies the compressed data of the current input image (after
// DGifGetImageDesc on in and EGifPutImageDesc on out) unchanged, block by
// block, ending the output image.
int CopyCodedImage(GifFile *in, GifFile *out);
// Copies the current extension record (after DGifGetRecordType reported it)
// whole: its code and every data block, unchanged and in order, so the record
// comes out byte for byte as it went in. An extension without any data block
// is written without data.
int CopyExtension(GifFile *in, GifFile *out);

// ---- Records in memory ----------------------------------------------------
// Memory for size pixels (or any bytes) from malloc (free releases it), or
// null. By default exactly that; with GifSetMemoryAdvice on, a block of
// 1 MiB or more is aligned to huge pages and rounded up to whole ones.
GifPixelType *GifAllocPixels(size_t size);
// Asks the system to back the pages of a block of 64 KiB or more that is
// about to be written whole, in one call instead of a fault at each page the
// writes reach (under a hypervisor a fault can cost 10 microseconds, 2.5 ms
// a MiB). Advice only: where the system cannot, the pages fault in as
// before. Back only what will be written soon: a block sized by what a file
// claims, not by data at hand, is better backed a step at a time. The
// library itself calls it only with GifSetMemoryAdvice on.
void GifPrefault(void *block, size_t size);
// For programs that own their process (the px programs turn it on): on
// (non-zero), the library's own large blocks (images read whole, encoder
// tables, the quantizer's tables) are given huge pages and backed ahead of
// the writes that fill them, which saves most of the cost of fresh memory
// for a run that makes a few large pictures, at the price of rounding
// blocks of 1 MiB or more up to whole 2 MiB. Off by default: no memory
// advice, no rounding.
void GifSetMemoryAdvice(int on);

// Appends a blank image (source null) or a deep copy of source (descriptor,
// local map, pixels, extension blocks) to f->Images and returns it; null when
// memory is short. f->Images may move: earlier pointers into it go stale. A
// blank image has no map and null Pixels; give it memory from malloc (the
// library frees Pixels, maps and blocks with the GifFile).
SavedImage *MakeSavedImage(GifFile *f, const SavedImage *source);
// Starts a new extension record with code: the next AddExtensionBlock begins
// the record, later ones add further data blocks to it until MakeExtension is
// called again. A block of length 0 that begins a record makes a record
// without data.
void MakeExtension(SavedImage *image, int code);
// Appends a copy of length bytes of data (0: out of memory).
int AddExtensionBlock(SavedImage *image, int length, const void *data);
// Appends copies of in's extension records after the last image to out's.
int CopyTrailingExtensions(GifFile *out, const GifFile *in);

// ---- Colour maps ----------------------------------------------------------
// A new map of count entries (1 to 256) copied from colours, or black when
// colours is null; null when count is out of range or memory is short.
// Depth is BitSize(count); Entries has room for 256 colours, black past
// Count, so that any pixel value indexes it safely. Maps read from a file
// have Count = 2^bits.
ColorMap *MakeMapObject(int count, const RgbColor *colours);
void FreeMapObject(ColorMap *map);
// The map's sort flag (0 or 1); 0 for a null map or one the library did
// not make.
int GifMapSortFlag(const ColorMap *map);
// Sets it on a map the library made (GIF_OK); GIF_ERROR for another map.
int GifSetMapSortFlag(ColorMap *map, int sorted);
// a's colours at a's indexes (all Count of them), then b's colours not found
// among those (exact RGB); trans[i] receives the new index of b's entry i (0
// past b's Count). Count is rounded up to a power of two, padded with black.
// Null above 256 colours. b may be null: a copy of a and the identity.
ColorMap *UnionColorMap(const ColorMap *a, const ColorMap *b, GifPixelType trans[256]);
void ApplyTranslation(SavedImage *image, const GifPixelType trans[256]);
int BitSize(int n);

// ---- Quantizer and font ---------------------------------------------------
int QuantizeBuffer(unsigned width, unsigned height, int *colorCount, const GifByteType *red,
                   const GifByteType *green, const GifByteType *blue, GifByteType *out,
                   RgbColor *entries);
// 8x8 font: bytes 8c .. 8c+7 are the rows of code c, top first, bit 7 leftmost.
extern const unsigned char AsciiTable[128 * 8];

// ---- Errors and progress --------------------------------------------------
int GifLastError(void);
// Prints "\nGIF error: <message>.\n" on standard error for the last error.
// The message is the code's text (GifErrorString), then what failed: the
// name of the file, where the handle has one (the name given to
// DGifOpenFileName or EGifOpenFileName; "standard input" and "standard
// output" for descriptors 0 and 1 opened by handle), between double quotes
// with control characters, quotes and backslashes escaped, so the message
// stays one line; and, for a failed open, read, write or close, the system's
// reason. The name follows the text of those I/O failures directly, other
// texts in parentheses:
//   GIF error: cannot open the input file "missing.gif": No such file or directory.
//   GIF error: the file ended early ("cut.gif").
void PrintGifError(void);
// The same line for a code taken earlier on this thread (CloseOutputOnError's
// result): with the detail of the last failure here when it had that code,
// else the code's text alone.
void PrintGifErrorCode(int code);
// Message text of an error code (never null), without detail.
const char *GifErrorString(int code);
// Progress messages on standard error unless GifQuietPrint is set (the
// programs' -q); set it before starting threads.
extern int GifQuietPrint;
void GifQprintf(const char *format, ...) PXGIF_PRINTF(1, 2);

// ---- Threads and programs -------------------------------------------------
// Different handles may be used on different threads at once; a handle is
// used by one thread at a time. GifLastError is per thread.
//
// Program mode, for command-line programs (their frame turns it on first
// thing): from then on, opening an output ignores SIGPIPE, so that writing
// to a closed pipe fails with E_GIF_ERR_WRITE_FAILED instead of ending the
// process, and the bytes still buffered by outputs left open at process exit
// (a program that exits on a fatal error) are written out then, without a
// trailer. Without it the library changes no signal handling and registers
// nothing with atexit.
void GifSetProgramMode(void);
// Threads for work within one call, for the whole process: a large image
// written is coded in segments on several threads. The output never depends
// on the count. count threads at most, the caller's included; 0 or 1 keep
// every call on the calling thread, which is the default: the library starts
// no thread unless asked, here or per handle (GifOptions::Threads). The
// programs ask for the processors they may use (px(7)).
void GifSetThreads(int count);

// ---- Interlace order ------------------------------------------------------
// The picture row (0 is the top) of the index-th row stored in an interlaced
// image of height rows: four passes starting at rows 0, 4, 2, 1 with steps
// 8, 8, 4, 2. -1 when index is outside 0..height-1.
int GifInterlacedRow(int height, int index);

#ifdef __cplusplus
} // extern "C"
#endif

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif

#endif // PXGIF_H
