// Reading GIF streams: opening, the record loop, descriptors, extensions,
// compressed blocks, whole files. The LZW decoder (lzw_decode.cpp) is fed
// the bytes of the data sub-blocks here.
//
// Input is read in large chunks with read(2) and never seeks, so standard
// input may be a pipe. A handle that fails once stays failed: further calls
// give the same error without touching the stream.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <new>
#include <unistd.h>

#include "gif_private.h"
#include "lzw.h"

// ---- Input buffer -----------------------------------------------------------

// Makes n bytes (n <= kIoBufferSize) available at p->in + p->inPos; false
// when the input ends or a read fails first.
bool GifInFill(GifPrivate *p, size_t n)
{
    if (p->inEnd - p->inPos >= n)
        return true;
    if (!p->inStorage)
        return false; // memory input: nothing more to come
    size_t have = p->inEnd - p->inPos;
    if (p->inPos > 0) {
        p->inOffset += p->inPos;
        std::memmove(p->inStorage, p->inStorage + p->inPos, have);
        p->inPos = 0;
        p->inEnd = have;
    }
    while (p->inEnd < n && !p->inEof && !p->inReadError) {
        const size_t room = kIoBufferSize - p->inEnd;
        if (p->readFunc) {
            const ptrdiff_t got = p->readFunc(p->user, p->inStorage + p->inEnd, room);
            if (got > 0 && static_cast<size_t>(got) <= room)
                p->inEnd += static_cast<size_t>(got);
            else if (got == 0)
                p->inEof = true;
            else
                p->inReadError = true; // a failure, or more than was asked for
            continue;
        }
        ssize_t got = read(p->fd, p->inStorage + p->inEnd, room);
        if (got > 0)
            p->inEnd += static_cast<size_t>(got);
        else if (got == 0)
            p->inEof = true;
        else if (errno != EINTR) {
            p->inReadError = true;
            p->sysErrno = errno;
        }
    }
    return p->inEnd >= n;
}

// The error for an input that could not give the bytes asked for.
static int ShortInput(GifFile *f)
{
    return GifFail(f, f->Private->inReadError ? D_GIF_ERR_READ_FAILED : D_GIF_ERR_EOF_TOO_SOON);
}

static bool ReadBytes(GifFile *f, void *dst, size_t n)
{
    GifPrivate *p = f->Private;
    if (!GifInFill(p, n)) {
        ShortInput(f);
        return false;
    }
    std::memcpy(dst, p->in + p->inPos, n);
    p->inPos += n;
    return true;
}

static int Word(const uint8_t *b)
{
    return b[0] | (b[1] << 8);
}

// Reads a colour map of 2^bits entries.
static ColorMap *ReadMap(GifFile *f, int bits, bool sorted)
{
    uint8_t raw[768];
    int count = 1 << bits;
    if (!ReadBytes(f, raw, static_cast<size_t>(count) * 3))
        return nullptr;
    ColorMap *map = MakeMapObject(count, nullptr);
    if (!map) {
        GifFail(f, D_GIF_ERR_NOT_ENOUGH_MEM);
        return nullptr;
    }
    for (int i = 0; i < count; ++i) {
        map->Entries[i].Red = raw[3 * i];
        map->Entries[i].Green = raw[3 * i + 1];
        map->Entries[i].Blue = raw[3 * i + 2];
    }
    map->Depth = bits;
    GifSetMapSortFlag(map, sorted);
    return map;
}

// Reads one data sub-block into p->block; *block is null at the terminator.
static bool ReadBlock(GifFile *f, GifByteType **block)
{
    GifPrivate *p = f->Private;
    if (!GifInFill(p, 1)) {
        ShortInput(f);
        return false;
    }
    size_t length = p->in[p->inPos];
    if (length == 0) {
        ++p->inPos;
        *block = nullptr;
        return true;
    }
    if (!GifInFill(p, length + 1)) {
        ShortInput(f);
        return false;
    }
    std::memcpy(p->block, p->in + p->inPos, length + 1);
    p->inPos += length + 1;
    *block = p->block;
    return true;
}

// ---- A file cut after an image's end code ------------------------------------
//
// Some files end inside the data sub-blocks of their last image although the
// image is whole: a last sub-block whose length byte is one too large
// swallows the block terminator and takes the trailer for the length of a
// block running past the end. When the codes read before the end hold every
// pixel of the image and then its end code, the image is taken as complete
// and the file as ended there, like a file without its trailer. Any other
// cut still fails. The codes that are not decoded (blocks handed out by
// DGifGetCode or skipped, and what follows the last pixel decoded) are
// followed by the walker to judge it.

// Keeps n bytes of the current image's sub-blocks, as they pass, for
// WalkAgain; without the memory for them a cut cannot be judged.
static void HoldPassed(GifPrivate *p, const uint8_t *bytes, size_t n)
{
    if (!p->passedLost && n > 0 && !GifAppendHeld(&p->passed, bytes, n))
        p->passedLost = true;
}

// Walks the sub-blocks in bytes[0..size), the last one perhaps cut short.
static void WalkBlocks(LzwWalker *w, const uint8_t *bytes, size_t size)
{
    for (size_t at = 0; at < size && w->state == kLzwWalkOn;) {
        const size_t length = bytes[at];
        LzwWalk(w, bytes + at + 1, std::min(length, size - at - 1));
        at += 1 + length;
    }
}

// Walks the current image's sub-blocks from its first to the end of the
// input (the last one cut short), read again where the input can give them
// again: its memory, or the file at their offset; else as they were kept
// when they passed. Walking every block as it is read costs as much as
// copying it several times, and a cut is rare.
static void WalkAgain(GifPrivate *p)
{
    LzwWalker *w = p->walker;
    LzwWalkStart(w, w->minSize, w->total);
    if (!p->rereadable) {
        if (p->passedLost)
            w->state = kLzwWalkOff; // cannot judge: refused as any cut
        else
            WalkBlocks(w, p->passed.data, p->passed.size);
        return;
    }
    const uint64_t end = p->inOffset + p->inEnd;
    if (end < p->dataStart)
        return;
    const size_t size = static_cast<size_t>(end - p->dataStart);
    if (!p->inStorage) {
        WalkBlocks(w, p->in + p->dataStart, size);
        return;
    }
    uint8_t *copy = static_cast<uint8_t *>(std::malloc(size ? size : 1));
    size_t got = 0;
    while (copy && got < size) {
        const ssize_t n =
            pread(p->fd, copy + got, size - got, static_cast<off_t>(p->dataStart + got));
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    if (copy && got == size)
        WalkBlocks(w, copy, size);
    else
        w->state = kLzwWalkOff; // cannot judge: refused as any cut
    std::free(copy);
}

// Whether the input, which ended inside the current image's sub-blocks,
// ended after the image's end code and every pixel, and that is accepted.
static bool CutAfterEnd(const GifPrivate *p)
{
    return p->acceptCutAfterEnd && !p->inReadError && p->walker &&
           p->walker->state == kLzwWalkEnded;
}

// Reads one data sub-block of the current image into p->block, walking its
// codes; *block is null at the terminator. Where the input ends inside the
// sub-blocks and CutAfterEnd accepts it, the bytes there are (a block cut
// short) come as a block of that length, and the data end after them.
static bool ReadImageBlock(GifFile *f, GifByteType **block)
{
    GifPrivate *p = f->Private;
    if (p->codesCut) {
        *block = nullptr;
        return true;
    }
    size_t length = GifInFill(p, 1) ? p->in[p->inPos] : 0;
    if (length > 0 && GifInFill(p, length + 1)) {
        std::memcpy(p->block, p->in + p->inPos, length + 1);
        p->inPos += length + 1;
        if (p->walker && !p->walkLater)
            LzwWalk(p->walker, p->block + 1, length);
        else if (p->walker && !p->rereadable)
            HoldPassed(p, p->block, length + 1);
        *block = p->block;
        return true;
    }
    if (length == 0 && p->inPos < p->inEnd) {
        ++p->inPos;
        *block = nullptr;
        return true;
    }
    // The input has ended (or failed) inside the sub-blocks.
    const size_t have = p->inEnd - p->inPos > 1 ? p->inEnd - p->inPos - 1 : 0;
    if (p->walker && p->walkLater && p->acceptCutAfterEnd && !p->inReadError) {
        if (!p->rereadable)
            HoldPassed(p, p->in + p->inPos, p->inEnd - p->inPos);
        WalkAgain(p);
    } else if (p->walker && !p->walkLater)
        LzwWalk(p->walker, p->in + p->inPos + 1, have);
    if (!CutAfterEnd(p)) {
        ShortInput(f);
        return false;
    }
    p->block[0] = static_cast<GifByteType>(have);
    std::memcpy(p->block + 1, p->in + p->inPos + 1, have);
    p->inPos = p->inEnd;
    p->codesCut = true;
    *block = have > 0 ? p->block : nullptr;
    return true;
}

static bool SkipImageBlocks(GifFile *f)
{
    GifByteType *block = nullptr;
    do {
        if (!ReadImageBlock(f, &block))
            return false;
    } while (block);
    return true;
}

static bool SkipBlocks(GifFile *f)
{
    GifByteType *block = nullptr;
    do {
        if (!ReadBlock(f, &block))
            return false;
    } while (block);
    return true;
}

// Checks that f is an input that has not failed.
static bool Usable(GifFile *f)
{
    if (!f || !f->Private || f->Private->writing) {
        GifSetError(D_GIF_ERR_NOT_READABLE);
        return false;
    }
    if (f->Private->error != GIF_ERR_NONE) {
        GifReport(f, f->Private->error);
        return false;
    }
    return true;
}

// ---- Image data through the LZW decoder ---------------------------------------

// Feeds further data sub-blocks of the current image to the decoder. Stops at
// the zero-length block, at the end of the input, or when the decoder's run
// is nearly full.
static void FetchCodes(GifPrivate *p)
{
    LzwDecoder *d = p->decoder;
    while (!p->codesEnded && !p->codesTruncated && !p->codesReadFailed && LzwFeedRoom(d) >= 255) {
        if (!GifInFill(p, 1)) {
            (p->inReadError ? p->codesReadFailed : p->codesTruncated) = true;
            break;
        }
        size_t length = p->in[p->inPos];
        if (length == 0) {
            ++p->inPos;
            p->codesEnded = true;
            break;
        }
        if (!GifInFill(p, length + 1)) {
            // Keep what the input still holds: it may carry pixels.
            size_t have = p->inEnd - p->inPos - 1;
            LzwFeed(d, p->in + p->inPos + 1, have);
            p->inPos = p->inEnd;
            (p->inReadError ? p->codesReadFailed : p->codesTruncated) = true;
            break;
        }
        LzwFeed(d, p->in + p->inPos + 1, length);
        p->inPos += length + 1;
    }
}

// Decodes n pixels of the current image into out. Touches nothing of the
// handle but its input window, its decoder and the codes flags, and records
// no error: returns GIF_ERR_NONE, or the failure met after the *done pixels
// written.
static int DecodeRun(GifPrivate *p, GifPixelType *out, size_t n, size_t *done)
{
    *done = 0;
    for (;;) {
        size_t written = 0;
        const LzwStatus status = LzwDecode(p->decoder, out + *done, n - *done, &written);
        *done += written;
        switch (status) {
        case kLzwDone: return GIF_ERR_NONE;
        case kLzwNeedInput:
            if (!p->codesEnded && !p->codesTruncated && !p->codesReadFailed) {
                FetchCodes(p);
                continue;
            }
            return p->codesEnded        ? D_GIF_ERR_DATA_TOO_SHORT
                   : p->codesReadFailed ? D_GIF_ERR_READ_FAILED
                                        : D_GIF_ERR_EOF_TOO_SOON;
        case kLzwEndCode: return D_GIF_ERR_DATA_TOO_SHORT;
        case kLzwBadCode: break;
        }
        return D_GIF_ERR_IMAGE_DEFECT;
    }
}

// A failed decode of out[0..n) that wrote done pixels: the decoder's 8-byte
// stores may have left up to 7 stray bytes after them, which depend on how
// the pixels were asked for. They are cleared, so that what a failing call
// leaves is the same however the pixels were asked for: the pixels, then
// zeros up to 8 bytes on, then the caller's bytes.
constexpr size_t kStrayBytes = 8;
static void ClearStray(GifPixelType *out, size_t done, size_t n)
{
    std::memset(out + done, 0, n - done < kStrayBytes ? n - done : kStrayBytes);
}

// Whether the image's data holds more after its last pixel (decoded): a
// further pixel, or a code that is neither a clear nor the end code. An end
// of the data there, however it ends, is no more data. An end code taken
// here is noted (endCodeTaken), since the judge of a cut input
// (CutAfterEnd) can no longer see it.
static bool DataPastEnd(GifPrivate *p)
{
    GifPixelType scratch[16];
    for (;;) {
        size_t written = 0;
        const LzwStatus status = LzwDecode(p->decoder, scratch, 1, &written);
        if (written > 0 || status == kLzwBadCode)
            return true;
        if (status == kLzwEndCode) {
            p->endCodeTaken = true;
            return false;
        }
        if (status != kLzwNeedInput || p->codesEnded || p->codesTruncated || p->codesReadFailed)
            return false;
        FetchCodes(p);
    }
}

int GifDecodePixels(GifFile *f, GifPixelType *out, size_t n)
{
    GifPrivate *p = f->Private;
    p->mode = kModeLines;
    p->pixelsLeft -= n;
    size_t done = 0;
    const int error = DecodeRun(p, out, n, &done);
    if (error == GIF_ERR_NONE) {
        if (p->pixelsLeft == 0 && p->refuseDataPastEnd && DataPastEnd(p))
            return GifFail(f, D_GIF_ERR_DATA_PAST_END);
        return GIF_OK;
    }
    ClearStray(out, done, n);
    return GifFail(f, error);
}

// ---- Opening ------------------------------------------------------------------

static bool ReadScreen(GifFile *f)
{
    GifPrivate *p = f->Private;
    GifInFill(p, 6);
    size_t have = p->inEnd - p->inPos;
    const uint8_t *b = p->in + p->inPos;
    size_t prefix = have < 3 ? have : 3;
    if (have == 0 || std::memcmp(b, "GIF", prefix) != 0) {
        if (have == 0 && p->inReadError)
            GifFail(f, D_GIF_ERR_READ_FAILED);
        else
            GifFail(f, D_GIF_ERR_NOT_GIF_FILE);
        return false;
    }
    if (have < 6) {
        ShortInput(f);
        return false;
    }
    if (std::memcmp(b + 3, "87a", 3) != 0 && std::memcmp(b + 3, "89a", 3) != 0) {
        GifFail(f, D_GIF_ERR_NOT_GIF_FILE);
        return false;
    }
    f->Version = b[4] == '7' ? 87 : 89;
    p->inPos += 6;
    uint8_t screen[7];
    if (!ReadBytes(f, screen, sizeof screen))
        return false;
    f->ScreenWidth = Word(screen);
    f->ScreenHeight = Word(screen + 2);
    f->ColorResolution = ((screen[4] >> 4) & 7) + 1;
    f->BackgroundColor = screen[5];
    f->AspectByte = screen[6];
    f->ScreenBits = screen[4] & 0x80 ? 0 : screen[4] & 0x0f;
    if (screen[4] & 0x80) {
        f->ScreenMap = ReadMap(f, (screen[4] & 7) + 1, (screen[4] & 0x08) != 0);
        if (!f->ScreenMap)
            return false;
    }
    return true;
}

// An input from fd, from memory (when memory is not null), or through read
// (when not null), with options; name is what messages call it (or null).
static GifFile *OpenInput(int fd, bool ownsFd, const void *memory, size_t size, GifReadFunc read,
                          void *user, const GifOptions *options, const char *name)
{
    GifFile *f = GifNewFile(false, fd, ownsFd);
    if (!f)
        return nullptr;
    GifPrivate *p = f->Private;
    GifSetName(f, name);
    GifSetOptions(p, options);
    p->readFunc = read;
    p->user = user;
    if (memory) {
        std::free(p->inStorage);
        p->inStorage = nullptr;
        p->in = static_cast<const uint8_t *>(memory);
        p->inEnd = size;
        p->rereadable = true;
    } else if (fd >= 0 && !read) {
        // A regular file can give its bytes again (pread) from where it
        // stands now, without moving.
        struct stat st;
        const off_t at = lseek(fd, 0, SEEK_CUR);
        if (at >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            p->rereadable = true;
            p->inOffset = static_cast<uint64_t>(at);
        }
    }
    if (!ReadScreen(f)) {
        GifReport(f, f->Private->error);
        GifFreeFile(f);
        return nullptr;
    }
    return f;
}

GifFile *DGifOpenFileNameWith(const char *name, const GifOptions *options)
{
    int fd = name ? open(name, O_RDONLY) : -1;
    if (fd < 0) {
        GifSetErrorNamed(D_GIF_ERR_OPEN_FAILED, name, name ? errno : 0);
        return nullptr;
    }
    GifFile *f = OpenInput(fd, true, nullptr, 0, nullptr, nullptr, options, name);
    if (!f)
        close(fd);
    return f;
}

GifFile *DGifOpenFileName(const char *name)
{
    return DGifOpenFileNameWith(name, nullptr);
}

GifFile *DGifOpenFileHandleWith(int fd, const GifOptions *options)
{
    if (fd < 0) {
        GifSetError(D_GIF_ERR_OPEN_FAILED);
        return nullptr;
    }
    return OpenInput(fd, true, nullptr, 0, nullptr, nullptr, options,
                     fd == 0 ? "standard input" : nullptr);
}

GifFile *DGifOpenFileHandle(int fd)
{
    return DGifOpenFileHandleWith(fd, nullptr);
}

GifFile *DGifOpenMemoryWith(const void *data, size_t size, const GifOptions *options)
{
    static const uint8_t kEmpty[1] = {0};
    return OpenInput(-1, false, data ? data : kEmpty, data ? size : 0, nullptr, nullptr, options,
                     nullptr);
}

GifFile *DGifOpenMemory(const void *data, size_t size)
{
    return DGifOpenMemoryWith(data, size, nullptr);
}

GifFile *DGifOpenRead(GifReadFunc read, void *user, const GifOptions *options)
{
    if (!read) {
        GifSetError(D_GIF_ERR_OPEN_FAILED);
        return nullptr;
    }
    return OpenInput(-1, false, nullptr, 0, read, user, options, nullptr);
}

// ---- Records ------------------------------------------------------------------

static bool ReadImageDesc(GifFile *f)
{
    GifPrivate *p = f->Private;
    uint8_t desc[9];
    if (!ReadBytes(f, desc, sizeof desc))
        return false;
    FreeMapObject(f->Image.LocalMap);
    f->Image.LocalMap = nullptr;
    f->Image.Left = Word(desc);
    f->Image.Top = Word(desc + 2);
    f->Image.Width = Word(desc + 4);
    f->Image.Height = Word(desc + 6);
    f->Image.Interlace = (desc[8] & 0x40) != 0;
    f->ImageBits = desc[8] & (desc[8] & 0x80 ? 0x18 : 0x3f);
    // The limits are checked before anything is made for the image.
    const uint64_t pixels = static_cast<uint64_t>(f->Image.Width) * f->Image.Height;
    if ((p->maxImagePixels && pixels > p->maxImagePixels) ||
        (p->maxFilePixels &&
         pixels > p->maxFilePixels - std::min(p->maxFilePixels, p->filePixels))) {
        GifFail(f, D_GIF_ERR_OVER_LIMIT);
        return false;
    }
    p->filePixels += pixels;
    if (desc[8] & 0x80) {
        f->Image.LocalMap = ReadMap(f, (desc[8] & 7) + 1, (desc[8] & 0x20) != 0);
        if (!f->Image.LocalMap)
            return false;
    }
    uint8_t codeSize;
    if (!ReadBytes(f, &codeSize, 1))
        return false;
    // Sizes 9 to 11 are read as other decoders read them (clear code
    // 1 << size, first width size + 1); from 12 on no code has room.
    if (codeSize > kLzwMaxMinSize) {
        GifFail(f, D_GIF_ERR_BAD_CODE_SIZE);
        return false;
    }
    if (!p->decoder) {
        p->decoder = static_cast<LzwDecoder *>(std::calloc(1, sizeof(LzwDecoder)));
        if (!p->decoder) {
            GifFail(f, D_GIF_ERR_NOT_ENOUGH_MEM);
            return false;
        }
    }
    p->codeSize = codeSize;
    p->pixelsLeft = static_cast<uint64_t>(f->Image.Width) * static_cast<uint64_t>(f->Image.Height);
    p->mode = kModeNone;
    p->state = kStateImageData;
    p->codesEnded = p->codesTruncated = p->codesReadFailed = false;
    p->endCodeTaken = false;
    p->codesCut = false;
    if (p->acceptCutAfterEnd && !p->walker)
        p->walker = static_cast<LzwWalker *>(std::malloc(sizeof(LzwWalker)));
    if (p->walker)
        LzwWalkStart(p->walker, codeSize, p->pixelsLeft);
    p->dataStart = p->inOffset + p->inPos;
    p->walkLater = true;
    p->passedLost = false;
    p->passed.size = 0;

    GifDecodeStart(p->decoder, codeSize);
    return true;
}

// Finishes whatever record the caller left unread, so that the stream stands
// at a record boundary.
static bool SkipUnread(GifFile *f)
{
    GifPrivate *p = f->Private;
    if (p->state == kStateImageIntro && !ReadImageDesc(f))
        return false;
    if (p->state == kStateExtIntro) {
        uint8_t code;
        if (!ReadBytes(f, &code, 1))
            return false;
        p->state = kStateExtData;
    }
    if (p->state == kStateImageData) {
        bool ended = p->mode == kModeDone || (p->mode == kModeLines && p->codesEnded);
        if (!ended && p->mode == kModeLines && p->walker) {
            // What follows the pixels decoded: the end code, or a cut after it?
            p->walkLater = false; // the walk goes on from the decoder, block by block
            if (p->pixelsLeft == 0 && p->endCodeTaken)
                p->walker->state = kLzwWalkEnded;
            else if (p->pixelsLeft == 0)
                LzwWalkAfter(p->walker, p->decoder);
            else
                p->walker->state = kLzwWalkOff;
        }
        if (!ended && p->mode == kModeLines && (p->codesTruncated || p->codesReadFailed)) {
            if (!CutAfterEnd(p)) {
                ShortInput(f);
                return false;
            }
            ended = true;
        }
        if (!ended && !SkipImageBlocks(f))
            return false;
        p->mode = kModeDone;
        p->state = kStateRecords;
    }
    if (p->state == kStateExtData) {
        if (!SkipBlocks(f))
            return false;
        p->state = kStateRecords;
    }
    return true;
}

int DGifGetRecordType(GifFile *f, RecordType *type)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (!SkipUnread(f))
        return GIF_ERROR;
    if (p->state == kStateTrailer) {
        *type = TerminateRecord;
        return GIF_OK;
    }
    // An input that ends cleanly where the next record should begin has
    // lost nothing but its trailer: it is read as complete.
    if (!GifInFill(p, 1)) {
        if (p->inReadError || p->refuseMissingTrailer)
            return ShortInput(f);
        p->state = kStateTrailer;
        *type = TerminateRecord;
        return GIF_OK;
    }
    const uint8_t byte = p->in[p->inPos++];
    switch (byte) {
    case ',':
        p->state = kStateImageIntro;
        *type = ImageDescRecord;
        return GIF_OK;
    case '!':
        p->state = kStateExtIntro;
        *type = ExtensionRecord;
        return GIF_OK;
    case ';':
        p->state = kStateTrailer;
        *type = TerminateRecord;
        return GIF_OK;
    default: *type = UndefinedRecordType; return GifFail(f, D_GIF_ERR_WRONG_RECORD);
    }
}

int DGifGetImageDesc(GifFile *f)
{
    if (!Usable(f))
        return GIF_ERROR;
    if (f->Private->state != kStateImageIntro)
        return GifFail(f, D_GIF_ERR_OUT_OF_ORDER);
    return ReadImageDesc(f) ? GIF_OK : GIF_ERROR;
}

int DGifGetLine(GifFile *f, GifPixelType *line, int n)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state != kStateImageData || (p->mode != kModeNone && p->mode != kModeLines))
        return GifFail(f, D_GIF_ERR_OUT_OF_ORDER);
    if (n < 0 || static_cast<uint64_t>(n) > p->pixelsLeft || (n > 0 && !line))
        return GifFail(f, n > 0 && static_cast<uint64_t>(n) <= p->pixelsLeft
                              ? D_GIF_ERR_OUT_OF_ORDER
                              : D_GIF_ERR_DATA_TOO_BIG);
    return GifDecodePixels(f, line, static_cast<size_t>(n));
}

int DGifGetImagePixels(GifFile *f, GifPixelType *pixels)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state != kStateImageData || p->mode != kModeNone)
        return GifFail(f, D_GIF_ERR_OUT_OF_ORDER);
    size_t width = static_cast<size_t>(f->Image.Width);
    size_t height = static_cast<size_t>(f->Image.Height);
    if (width * height == 0)
        return GIF_OK;
    if (!pixels)
        return GifFail(f, D_GIF_ERR_OUT_OF_ORDER);
    if (!f->Image.Interlace)
        return GifDecodePixels(f, pixels, width * height);
    for (int k = 0; k < f->Image.Height; ++k) {
        const size_t row = static_cast<size_t>(GifInterlacedRow(f->Image.Height, k));
        if (!GifDecodePixels(f, pixels + row * width, width))
            return GIF_ERROR;
    }
    return GIF_OK;
}

int DGifGetCode(GifFile *f, int *codeSize, GifByteType **block)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state != kStateImageData || p->mode != kModeNone)
        return GifFail(f, D_GIF_ERR_OUT_OF_ORDER);
    *codeSize = p->codeSize;
    p->mode = kModeCodes;
    return DGifGetCodeNext(f, block);
}

int DGifGetCodeSize(const GifFile *f)
{
    return f && f->Private && !f->Private->writing ? f->Private->codeSize : -1;
}

int DGifGetCodeNext(GifFile *f, GifByteType **block)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state != kStateImageData || (p->mode != kModeCodes && p->mode != kModeDone))
        return GifFail(f, D_GIF_ERR_OUT_OF_ORDER);
    if (p->mode == kModeDone) {
        *block = nullptr;
        return GIF_OK;
    }
    if (!ReadImageBlock(f, block))
        return GIF_ERROR;
    if (!*block)
        p->mode = kModeDone;
    return GIF_OK;
}

int DGifGetExtension(GifFile *f, int *code, GifByteType **block)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state != kStateExtIntro)
        return GifFail(f, D_GIF_ERR_OUT_OF_ORDER);
    uint8_t byte;
    if (!ReadBytes(f, &byte, 1))
        return GIF_ERROR;
    *code = byte;
    p->state = kStateExtData;
    return DGifGetExtensionNext(f, block);
}

int DGifGetExtensionNext(GifFile *f, GifByteType **block)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state == kStateRecords) { // the extension has ended
        *block = nullptr;
        return GIF_OK;
    }
    if (p->state != kStateExtData)
        return GifFail(f, D_GIF_ERR_OUT_OF_ORDER);
    if (!ReadBlock(f, block))
        return GIF_ERROR;
    if (!*block)
        p->state = kStateRecords;
    return GIF_OK;
}

int DGifCloseFile(GifFile *f)
{
    if (!f || !f->Private || f->Private->writing)
        return GifSetError(D_GIF_ERR_NOT_READABLE);
    bool closed = true;
    if (f->Private->ownsFd && f->Private->fd >= 0)
        closed = close(f->Private->fd) == 0;
    if (!closed) {
        f->Private->sysErrno = errno;
        GifReport(f, D_GIF_ERR_CLOSE_FAILED);
    }
    GifFreeFile(f);
    return closed ? GIF_OK : GIF_ERROR;
}

// ---- Whole files --------------------------------------------------------------

// Pixels decoded into memory at a time.
constexpr size_t kSlurpStep = size_t(1) << 20;

// Decodes the current image into memory in picture order. Past its first
// 16 MiB the buffer grows with the pixels actually decoded, so a descriptor
// that promises more than the data holds cannot make us allocate for the
// promise.
static GifPixelType *SlurpPixels(GifFile *f)
{
    size_t width = static_cast<size_t>(f->Image.Width);
    size_t height = static_cast<size_t>(f->Image.Height);
    size_t total = width * height;
    // Up to 16 MiB at once: pages are backed only as pixels arrive, and most
    // images then need no copy as the buffer grows.
    size_t capacity = total < (size_t(16) << 20) ? total : (size_t(16) << 20);
    GifPixelType *pixels = GifAllocPixels(capacity);
    if (!pixels) {
        GifFail(f, D_GIF_ERR_NOT_ENOUGH_MEM);
        return nullptr;
    }
    size_t done = 0;
    while (done < total) {
        if (done == capacity) {
            const size_t previous = capacity;
            capacity = total - capacity < capacity ? total : capacity * 2;
            GifPixelType *grown = GifGrowPixels(pixels, previous, capacity);
            if (!grown) {
                std::free(pixels);
                GifFail(f, D_GIF_ERR_NOT_ENOUGH_MEM);
                return nullptr;
            }
            pixels = grown;
        }
        // A step at a time, each backed just before the pixels fill it, so
        // that no more is backed than one step past what the data held.
        const size_t step = std::min(capacity - done, kSlurpStep);
        GifBackAhead(pixels + done, step);
        if (!GifDecodePixels(f, pixels + done, step)) {
            std::free(pixels);
            return nullptr;
        }
        done += step;
    }
    if (f->Image.Interlace && height > 1) {
        GifPixelType *ordered = GifAllocPixels(total);
        if (!ordered) {
            std::free(pixels);
            GifFail(f, D_GIF_ERR_NOT_ENOUGH_MEM);
            return nullptr;
        }
        GifBackAhead(ordered, total);
        for (size_t k = 0; k < height; ++k) {
            const size_t row = static_cast<size_t>(
                GifInterlacedRow(static_cast<int>(height), static_cast<int>(k)));
            std::memcpy(ordered + row * width, pixels + k * width, width);
        }
        std::free(pixels);
        pixels = ordered;
    }
    return pixels;
}

int DGifSlurp(GifFile *f)
{
    if (!Usable(f))
        return GIF_ERROR;
    int pendingCount = 0;
    ExtensionBlock *pending = nullptr;
    bool complete = false;
    for (;;) {
        RecordType type;
        if (!DGifGetRecordType(f, &type))
            break;
        if (type == ImageDescRecord) {
            if (!DGifGetImageDesc(f))
                break;
            SavedImage *image = MakeSavedImage(f, nullptr);
            if (!image) {
                GifFail(f, D_GIF_ERR_NOT_ENOUGH_MEM);
                break;
            }
            image->Desc = f->Image;
            image->Desc.LocalMap = nullptr;
            image->ExtensionBlockCount = pendingCount;
            image->ExtensionBlocks = pending;
            pendingCount = 0;
            pending = nullptr;
            if (f->Image.LocalMap) {
                image->Desc.LocalMap = GifCopyMap(f->Image.LocalMap);
                if (!image->Desc.LocalMap) {
                    GifFail(f, D_GIF_ERR_NOT_ENOUGH_MEM);
                    break;
                }
            }
            if (f->Image.Width > 0 && f->Image.Height > 0) {
                image->Pixels = SlurpPixels(f);
                if (!image->Pixels)
                    break;
            }
        } else if (type == ExtensionRecord) {
            int code = 0;
            GifByteType *block = nullptr;
            if (!DGifGetExtension(f, &code, &block))
                break;
            bool ok = GifAppendExtensionBlock(&pendingCount, &pending, code, block ? block[0] : 0,
                                              block ? block + 1 : nullptr);
            while (ok && block) {
                ok = DGifGetExtensionNext(f, &block);
                if (ok && block)
                    ok = GifAppendExtensionBlock(&pendingCount, &pending, CONTINUE_EXT_FUNC_CODE,
                                                 block[0], block + 1);
            }
            if (!ok) {
                GifFail(f, f->Private->error == GIF_ERR_NONE ? D_GIF_ERR_NOT_ENOUGH_MEM
                                                             : f->Private->error);
                break;
            }
        } else if (type == TerminateRecord) {
            complete = true;
            break;
        }
    }
    if (complete) {
        for (int i = 0; i < pendingCount; ++i)
            if (!GifAppendExtensionBlock(&f->ExtensionBlockCount, &f->ExtensionBlocks,
                                         pending[i].Function, pending[i].ByteCount,
                                         pending[i].Bytes)) {
                GifFreeExtensionBlocks(&pendingCount, &pending);
                return GifFail(f, D_GIF_ERR_NOT_ENOUGH_MEM);
            }
        GifFreeExtensionBlocks(&pendingCount, &pending);
        return GIF_OK;
    }
    GifFreeExtensionBlocks(&pendingCount, &pending);
    return GifReport(f, f->Private->error);
}
