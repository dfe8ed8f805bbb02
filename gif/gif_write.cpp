// Writing GIF streams, record by record: opening, descriptors, pixel lines,
// compressed blocks, extensions, whole files, closing. The bytes go out
// through output.cpp; an image's pixels are coded by image_coding.cpp, or in
// segments by segments.cpp when the image is large (behind a caller that
// writes line by line, write_behind.cpp).
//
// The header says GIF87a when the caller asks for it (Version 87) and GIF89a
// otherwise: the screen descriptor goes out before the library knows what
// follows, so a stream writer decides (see pxgif.h); EGifSpew, which knows,
// writes GIF89a when what it writes needs it.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <fcntl.h>
#include <unistd.h>

#include "gif_private.h"
#include "lzw.h"

static void PutWord(uint8_t *at, int value)
{
    at[0] = static_cast<uint8_t>(value & 0xff);
    at[1] = static_cast<uint8_t>((value >> 8) & 0xff);
}

// ---- Checks -------------------------------------------------------------------

static bool Usable(GifFile *f)
{
    if (!f || !f->Private || !f->Private->writing) {
        GifSetError(E_GIF_ERR_NOT_WRITEABLE);
        return false;
    }
    if (f->Private->error != GIF_ERR_NONE) {
        GifReport(f, f->Private->error);
        return false;
    }
    return true;
}

static bool ValidMap(const ColorMap *map)
{
    return !map || (map->Entries && map->Count >= 1 && map->Count <= 256);
}

// Bits per entry of a map as written: enough for Count, or Depth if larger.
static int MapBits(const ColorMap *map)
{
    int bits = BitSize(map->Count);
    if (map->Depth > bits && map->Depth <= 8)
        bits = map->Depth;
    return bits;
}

static bool WriteMap(GifFile *f, const ColorMap *map, int bits)
{
    uint8_t raw[768];
    int count = 1 << bits;
    std::memset(raw, 0, sizeof raw);
    for (int i = 0; i < map->Count && i < count; ++i) {
        raw[3 * i] = map->Entries[i].Red;
        raw[3 * i + 1] = map->Entries[i].Green;
        raw[3 * i + 2] = map->Entries[i].Blue;
    }
    return GifWriteBytes(f, raw, static_cast<size_t>(count) * 3);
}

// Ends the current image, if any: a zero-pixel image that received no data
// gets an empty LZW stream; an image still owed pixels or blocks is an error
// (code). Leaves the stream at a record boundary.
static bool EndImage(GifFile *f, int code)
{
    GifPrivate *p = f->Private;
    if (p->state == kStateExtData) { // an extension begun and not ended
        GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
        return false;
    }
    if (p->state != kStateImageData)
        return true;
    if (p->imageByCodes || p->pixelsLeft > 0) {
        GifFail(f, code);
        return false;
    }
    if (!p->imageHasData) {
        if (!GifEncodeStart(f, p->imageCodeSize) || !GifEncodeFinish(f))
            return false;
    }
    p->state = kStateRecords;
    return true;
}

// ---- Opening ------------------------------------------------------------------

// An output to fd, or through write (when not null), with options; name is
// what messages call it (or null). Program mode remembers descriptors only:
// a caller's function is not called at exit.
static GifFile *OpenOutput(int fd, bool ownsFd, GifWriteFunc write, void *user,
                           const GifOptions *options, const char *name)
{
    const bool programMode = GifProgramMode();
#ifdef SIGPIPE
    if (programMode && fd >= 0)
        std::signal(SIGPIPE, SIG_IGN);
#endif
    GifFile *f = GifNewFile(true, fd, ownsFd);
    if (!f)
        return nullptr;
    GifSetName(f, name);
    GifSetOptions(f->Private, options);
    f->Private->writeFunc = write;
    f->Private->user = user;
    if (programMode && fd >= 0)
        GifRememberOutput(f);
    return f;
}

GifFile *EGifOpenFileNameWith(const char *name, int flag, const GifOptions *options)
{
    int fd = -1;
    if (name)
        fd = open(name, O_WRONLY | O_CREAT | (flag ? O_EXCL : O_TRUNC), 0666);
    if (fd < 0) {
        GifSetErrorNamed(name && errno == EEXIST ? E_GIF_ERR_FILE_EXISTS : E_GIF_ERR_OPEN_FAILED,
                         name, name ? errno : 0);
        return nullptr;
    }
    GifFile *f = OpenOutput(fd, true, nullptr, nullptr, options, name);
    if (!f)
        close(fd);
    return f;
}

GifFile *EGifOpenFileName(const char *name, int flag)
{
    return EGifOpenFileNameWith(name, flag, nullptr);
}

GifFile *EGifOpenFileHandleWith(int fd, const GifOptions *options)
{
    if (fd < 0) {
        GifSetError(E_GIF_ERR_OPEN_FAILED);
        return nullptr;
    }
    return OpenOutput(fd, true, nullptr, nullptr, options, fd == 1 ? "standard output" : nullptr);
}

GifFile *EGifOpenFileHandle(int fd)
{
    return EGifOpenFileHandleWith(fd, nullptr);
}

GifFile *EGifOpenWrite(GifWriteFunc write, void *user, const GifOptions *options)
{
    if (!write) {
        GifSetError(E_GIF_ERR_OPEN_FAILED);
        return nullptr;
    }
    return OpenOutput(-1, false, write, user, options, nullptr);
}

GifFile *EGifOpenMemory(void **data, size_t *size, const GifOptions *options)
{
    if (!data || !size) {
        GifSetError(E_GIF_ERR_OPEN_FAILED);
        return nullptr;
    }
    *data = nullptr;
    *size = 0;
    GifFile *f = OpenOutput(-1, false, nullptr, nullptr, options, nullptr);
    if (f) {
        f->Private->toMemory = true;
        f->Private->memoryData = data;
        f->Private->memorySize = size;
    }
    return f;
}

// ---- Records ------------------------------------------------------------------

int EGifPutScreenDesc(GifFile *f, int width, int height, int colorResolution, int background,
                      const ColorMap *map)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->screenWritten)
        return GifFail(f, E_GIF_ERR_HAS_SCRN_DSCR);
    if (width < 0 || width > 65535 || height < 0 || height > 65535 || background < 0 ||
        background > 255 || !ValidMap(map))
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    if (colorResolution < 1)
        colorResolution = 1;
    if (colorResolution > 8)
        colorResolution = 8;
    if (map && map != f->ScreenMap) {
        ColorMap *copy = GifCopyMap(map);
        if (!copy)
            return GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
        FreeMapObject(f->ScreenMap);
        f->ScreenMap = copy;
    } else if (!map) {
        FreeMapObject(f->ScreenMap);
        f->ScreenMap = nullptr;
    }
    f->ScreenWidth = width;
    f->ScreenHeight = height;
    f->ColorResolution = colorResolution;
    f->BackgroundColor = background;

    uint8_t head[13] = {'G', 'I', 'F', '8', f->Version == 87 ? uint8_t('7') : uint8_t('9'), 'a'};
    PutWord(head + 6, width);
    PutWord(head + 8, height);
    int bits = map ? MapBits(map) : 0;
    head[10] = static_cast<uint8_t>(
        ((colorResolution - 1) << 4) |
        (map ? 0x80 | (GifMapSortFlag(map) << 3) | (bits - 1) : f->ScreenBits & 0x0f));
    head[11] = static_cast<uint8_t>(background);
    head[12] = static_cast<uint8_t>(f->AspectByte);
    if (!GifWriteBytes(f, head, sizeof head) || (map && !WriteMap(f, map, bits)))
        return GIF_ERROR;
    p->screenWritten = true;
    return GIF_OK;
}

// Readies f for a new record after the screen: a usable output whose image,
// if any, is complete (else fails with code). False when it is not.
static bool AtRecordStart(GifFile *f, int code)
{
    if (!Usable(f))
        return false;
    if (!f->Private->screenWritten) {
        GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
        return false;
    }
    return EndImage(f, code);
}

int EGifPutImageDesc(GifFile *f, int left, int top, int width, int height, int interlace,
                     const ColorMap *map)
{
    if (!AtRecordStart(f, E_GIF_ERR_HAS_IMAG_DSCR))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (left < 0 || left > 65535 || top < 0 || top > 65535 || width < 0 || width > 65535 ||
        height < 0 || height > 65535 || !ValidMap(map))
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    ColorMap *copy = nullptr;
    if (map) {
        copy = map == f->Image.LocalMap ? f->Image.LocalMap : GifCopyMap(map);
        if (!copy)
            return GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
    }
    if (f->Image.LocalMap != copy)
        FreeMapObject(f->Image.LocalMap);
    f->Image.Left = left;
    f->Image.Top = top;
    f->Image.Width = width;
    f->Image.Height = height;
    f->Image.Interlace = interlace != 0;
    f->Image.LocalMap = copy;

    uint8_t desc[10] = {','};
    PutWord(desc + 1, left);
    PutWord(desc + 3, top);
    PutWord(desc + 5, width);
    PutWord(desc + 7, height);
    int bits = copy ? MapBits(copy) : 0;
    desc[9] = static_cast<uint8_t>((copy ? 0x80 | (GifMapSortFlag(copy) << 5) | (bits - 1) : 0) |
                                   (interlace ? 0x40 : 0) | (f->ImageBits & (copy ? 0x18 : 0x3f)));
    f->ImageBits = 0;
    if (!GifWriteBytes(f, desc, sizeof desc) || (copy && !WriteMap(f, copy, bits)))
        return GIF_ERROR;

    const ColorMap *sizing = copy ? copy : f->ScreenMap;
    int codeSize = sizing ? MapBits(sizing) : 8;
    p->imageCodeSize = codeSize < 2 ? 2 : codeSize;
    p->pixelsLeft = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    p->imageHasData = false;
    p->imageByCodes = false;
    p->segmented = false;
    GifSegmentsNewImage(p);
    p->state = kStateImageData;
    return GIF_OK;
}

// Encodes n pixels of the current image after checking that the code size
// carries every one of them (unless the caller has).
static int PutPixels(GifFile *f, const GifPixelType *pixels, size_t n, bool checked = false)
{
    GifPrivate *p = f->Private;
    // Writing no pixels changes nothing, also on an image of no pixels that
    // is already complete (its data goes out with the next record).
    if (n == 0 && !p->imageByCodes && (p->state == kStateImageData || p->state == kStateRecords))
        return GIF_OK;
    if (p->state != kStateImageData || p->imageByCodes)
        return GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
    if (n > p->pixelsLeft)
        return GifFail(f, E_GIF_ERR_DATA_TOO_BIG);
    if (n > 0 && !pixels)
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    if (p->imageCodeSize < 8 && !checked) {
        unsigned all = 0;
        for (size_t i = 0; i < n; ++i)
            all |= pixels[i];
        if (all >> p->imageCodeSize)
            return GifFail(f, E_GIF_ERR_BAD_VALUE);
    }
    if (!p->imageHasData) {
        const bool whole = GifSegmentsChoseWhole(p); // chosen by its first segment
        if (!(p->pixelsLeft > kSegmentPixels && !whole ? GifStartSegments(f, p->imageCodeSize)
                                                       : GifEncodeStart(f, p->imageCodeSize)))
            return GIF_ERROR;
        p->imageHasData = true;
    }
    if (p->segmented) {
        const uint64_t left = p->pixelsLeft;
        p->pixelsLeft -= n;
        if (!GifGatherPixels(f, pixels, n, left))
            return GIF_ERROR;
        if (p->pixelsLeft == 0)
            p->state = kStateRecords;
        return GIF_OK;
    }
    if (!GifEncodePixels(f, pixels, n))
        return GIF_ERROR;
    p->pixelsLeft -= n;
    if (p->pixelsLeft == 0) {
        if (!GifEncodeFinish(f))
            return GIF_ERROR;
        p->state = kStateRecords;
    }
    return GIF_OK;
}

int EGifPutLine(GifFile *f, const GifPixelType *line, int n)
{
    if (!Usable(f))
        return GIF_ERROR;
    if (n < 0)
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    return PutPixels(f, line, static_cast<size_t>(n));
}

int EGifPutImagePixels(GifFile *f, const GifPixelType *pixels)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state != kStateImageData || p->imageHasData)
        return GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
    size_t width = static_cast<size_t>(f->Image.Width);
    size_t height = static_cast<size_t>(f->Image.Height);
    size_t total = width * height;
    if (total > 0 && !pixels)
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    {
        // The whole image is at hand: the code size is the smallest that
        // carries every value (at least 2), so that an image using few
        // entries of a large map codes with short codes, and a value past
        // the map (a decoded image may hold one) is written as given rather
        // than refused or altered.
        unsigned all = 0;
        for (size_t i = 0; i < total; ++i)
            all |= pixels[i];
        int codeSize = 2;
        while (codeSize < 8 && (all >> codeSize) != 0)
            ++codeSize;
        p->imageCodeSize = codeSize;
    }
    if (total > kSegmentPixels) {
        // Every segment at once, from the caller's pixels.
        if (!GifStartSegments(f, p->imageCodeSize) ||
            !GifCodeSegments(f, pixels, width, f->Image.Height, f->Image.Interlace && height >= 2,
                             total, true))
            return GIF_ERROR;
        if (!GifSegmentsChoseWhole(p)) {
            if (!GifFinishSegments(f))
                return GIF_ERROR;
            p->imageHasData = true;
            p->pixelsLeft = 0;
            p->state = kStateRecords;
            return GIF_OK;
        }
        p->segmented = false; // coded whole below after all
    }
    if (!f->Image.Interlace || height < 2)
        return PutPixels(f, pixels, total, true);
    for (int k = 0; k < f->Image.Height; ++k) {
        const size_t row = static_cast<size_t>(GifInterlacedRow(f->Image.Height, k));
        if (!PutPixels(f, pixels + row * width, width, true))
            return GIF_ERROR;
    }
    return GIF_OK;
}

// Checks that f's current image has a descriptor and no data yet, and that
// codeSize is an LZW minimum code size a decoder can read (0 to 11).
static bool BeforeImageData(GifFile *f, int codeSize)
{
    if (!Usable(f))
        return false;
    GifPrivate *p = f->Private;
    if (p->state != kStateImageData || p->imageHasData) {
        GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
        return false;
    }
    if (codeSize < 0 || codeSize > kLzwMaxMinSize) {
        GifFail(f, E_GIF_ERR_BAD_VALUE);
        return false;
    }
    return true;
}

int EGifPutCode(GifFile *f, int codeSize, const GifByteType *block)
{
    if (!BeforeImageData(f, codeSize))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    uint8_t size = static_cast<uint8_t>(codeSize);
    if (!GifWriteBytes(f, &size, 1))
        return GIF_ERROR;
    p->imageHasData = true;
    p->imageByCodes = true;
    return EGifPutCodeNext(f, block);
}

int EGifPutCodeNext(GifFile *f, const GifByteType *block)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state != kStateImageData || !p->imageByCodes) {
        // A null block after the image has ended asks for nothing.
        if (!block && p->state == kStateRecords)
            return GIF_OK;
        return GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
    }
    if (!block || block[0] == 0) {
        uint8_t terminator = 0;
        if (!GifWriteBytes(f, &terminator, 1))
            return GIF_ERROR;
        p->imageByCodes = false;
        p->pixelsLeft = 0;
        p->state = kStateRecords;
        return GIF_OK;
    }
    return GifWriteBytes(f, block, static_cast<size_t>(block[0]) + 1) ? GIF_OK : GIF_ERROR;
}

int EGifPutExtension(GifFile *f, int code, int length, const void *data)
{
    if (!AtRecordStart(f, E_GIF_ERR_OUT_OF_ORDER))
        return GIF_ERROR;
    if (code < 0 || code > 255 || length < 0 || (length > 0 && !data))
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    if (!EGifBeginExtension(f, code) ||
        !GifWriteSubBlocks(f, nullptr, static_cast<const uint8_t *>(data),
                           static_cast<size_t>(length)))
        return GIF_ERROR;
    return EGifEndExtension(f);
}

int EGifBeginExtension(GifFile *f, int code)
{
    if (!AtRecordStart(f, E_GIF_ERR_OUT_OF_ORDER))
        return GIF_ERROR;
    if (code < 0 || code > 255)
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    uint8_t head[2] = {'!', static_cast<uint8_t>(code)};
    if (!GifWriteBytes(f, head, 2))
        return GIF_ERROR;
    f->Private->state = kStateExtData;
    return GIF_OK;
}

int EGifPutExtensionBlock(GifFile *f, const GifByteType *block)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state != kStateExtData)
        return GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
    if (!block || block[0] == 0)
        return GIF_OK;
    return GifWriteBytes(f, block, static_cast<size_t>(block[0]) + 1) ? GIF_OK : GIF_ERROR;
}

int EGifEndExtension(GifFile *f)
{
    if (!Usable(f))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    if (p->state != kStateExtData)
        return GifFail(f, E_GIF_ERR_OUT_OF_ORDER);
    uint8_t terminator = 0;
    if (!GifWriteBytes(f, &terminator, 1))
        return GIF_ERROR;
    p->state = kStateRecords;
    return GIF_OK;
}

int EGifWidenCodeSize(GifFile *f, int codeSize)
{
    if (!BeforeImageData(f, codeSize))
        return GIF_ERROR;
    GifPrivate *p = f->Private;
    // Pixels are bytes: no value needs more than 8 bits.
    if (codeSize > 8)
        codeSize = 8;
    if (codeSize > p->imageCodeSize)
        p->imageCodeSize = codeSize;
    return GIF_OK;
}

// Writes the trailer, flushes and closes the file descriptor; returns the
// first error of the handle (GIF_ERR_NONE when all went well). The handle is
// left allocated, with its descriptor closed.
static int FinishOutput(GifFile *f)
{
    GifPrivate *p = f->Private;
    GifSettleSegments(f);
    int error = p->error;
    // The trailer goes out only after a screen descriptor and at a record
    // boundary; whatever was written before a failure is kept.
    if (error == GIF_ERR_NONE && p->screenWritten) {
        if (EndImage(f, E_GIF_ERR_DATA_TOO_SHORT)) {
            uint8_t trailer = ';';
            GifWriteBytes(f, &trailer, 1);
        }
        error = p->error;
    } else if (p->screenWritten && p->state == kStateRecords && !p->writeFailed) {
        uint8_t trailer = ';';
        GifWriteBytes(f, &trailer, 1);
    }
    if (!p->writeFailed && !GifFlushOutput(f) && error == GIF_ERR_NONE)
        error = p->error;
    if (p->ownsFd && p->fd >= 0 && close(p->fd) != 0 && error == GIF_ERR_NONE) {
        error = GifDeviceFull(errno) ? E_GIF_ERR_DISK_IS_FULL : E_GIF_ERR_CLOSE_FAILED;
        p->sysErrno = errno;
    }
    p->fd = -1;
    p->outputClosed = true;
    if (p->toMemory) { // the caller takes the bytes, in a block of their size
        if (p->memory.data && p->memory.capacity > p->memory.size)
            if (void *fit = std::realloc(p->memory.data, p->memory.size ? p->memory.size : 1))
                p->memory.data = static_cast<uint8_t *>(fit);
        *p->memoryData = p->memory.data;
        *p->memorySize = p->memory.size;
        p->memory = GifHeldBytes{nullptr, 0, 0};
        p->toMemory = false;
    }
    p->writeFailed = true; // nothing more goes out
    // Closed: later calls fail with the close's error, or as not writeable.
    p->error = error != GIF_ERR_NONE ? error : E_GIF_ERR_NOT_WRITEABLE;
    return error;
}

int EGifCloseFile(GifFile *f)
{
    if (!f || !f->Private || !f->Private->writing)
        return GifSetError(E_GIF_ERR_NOT_WRITEABLE);
    int error = !f->Private->outputClosed ? FinishOutput(f) : f->Private->error;
    if (error != GIF_ERR_NONE)
        GifReport(f, error);
    GifFreeFile(f);
    return error != GIF_ERR_NONE ? GIF_ERROR : GIF_OK;
}

// ---- Whole files --------------------------------------------------------------

// Writes extension blocks as records: a block whose Function is not
// CONTINUE_EXT_FUNC_CODE begins a record with that code, the blocks after it
// continue the record.
static bool WriteExtensionBlocks(GifFile *f, int count, const ExtensionBlock *blocks)
{
    if (count > 0 && !blocks) {
        GifFail(f, E_GIF_ERR_BAD_VALUE);
        return false;
    }
    for (int i = 0; i < count; ++i)
        if (blocks[i].ByteCount < 0 || (blocks[i].ByteCount > 0 && !blocks[i].Bytes)) {
            GifFail(f, E_GIF_ERR_BAD_VALUE);
            return false;
        }
    // Through the record writer, which ends the image before (even one of no
    // pixels) first.
    bool open = false;
    for (int i = 0; i < count; ++i) {
        const ExtensionBlock &b = blocks[i];
        if (b.Function != CONTINUE_EXT_FUNC_CODE || !open) {
            if ((open && !EGifEndExtension(f)) || !EGifBeginExtension(f, b.Function & 0xff))
                return false;
            open = true;
        }
        if (!GifWriteSubBlocks(f, nullptr, b.Bytes, static_cast<size_t>(b.ByteCount)))
            return false;
    }
    return !open || EGifEndExtension(f);
}

int EGifSpew(GifFile *f)
{
    if (!Usable(f))
        return GIF_ERROR;
    if (f->ImageTotal < 0 || (f->ImageTotal > 0 && !f->Images))
        return GifFail(f, E_GIF_ERR_BAD_VALUE);
    // GIF87a only for what it can say: no extension, aspect byte or sort flag.
    bool needs89 = f->ExtensionBlockCount > 0 || (f->AspectByte & 0xff) != 0 ||
                   GifMapSortFlag(f->ScreenMap) || (!f->ScreenMap && (f->ScreenBits & 0x08));
    for (int i = 0; i < f->ImageTotal; ++i)
        needs89 = needs89 || f->Images[i].ExtensionBlockCount > 0 ||
                  GifMapSortFlag(f->Images[i].Desc.LocalMap);
    if (f->Version == 87 && needs89)
        f->Version = 89;
    f->ImageBits = 0; // saved images do not keep them
    if (!EGifPutScreenDesc(f, f->ScreenWidth, f->ScreenHeight, f->ColorResolution,
                           f->BackgroundColor, f->ScreenMap))
        return GIF_ERROR;
    for (int i = 0; i < f->ImageTotal; ++i) {
        const SavedImage &image = f->Images[i];
        const ImageDesc &d = image.Desc;
        if (!WriteExtensionBlocks(f, image.ExtensionBlockCount, image.ExtensionBlocks) ||
            !EGifPutImageDesc(f, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.LocalMap) ||
            !EGifPutImagePixels(f, image.Pixels))
            return GIF_ERROR;
    }
    if (!WriteExtensionBlocks(f, f->ExtensionBlockCount, f->ExtensionBlocks))
        return GIF_ERROR;
    // A close that fails leaves f allocated, like every other failure here.
    int error = FinishOutput(f);
    if (error != GIF_ERR_NONE)
        return GifReport(f, error);
    GifFreeFile(f);
    return GIF_OK;
}
