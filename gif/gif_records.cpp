// Records held in memory: GifFile creation and release, colour maps, saved
// images and their extension blocks, and the record-copying helpers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#include <unistd.h>

#include "gif_private.h"
#include "lzw.h"

// ---- GifFile ----------------------------------------------------------------

GifFile *GifNewFile(bool writing, int fd, bool ownsFd)
{
    GifFile *f = static_cast<GifFile *>(std::calloc(1, sizeof(GifFile)));
    GifPrivate *p = static_cast<GifPrivate *>(std::calloc(1, sizeof(GifPrivate)));
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(kIoBufferSize));
    if (!f || !p || !buffer) {
        std::free(f);
        std::free(p);
        std::free(buffer);
        GifSetError(writing ? E_GIF_ERR_NOT_ENOUGH_MEM : D_GIF_ERR_NOT_ENOUGH_MEM);
        return nullptr;
    }
    f->Private = p;
    p->fd = fd;
    p->writing = writing;
    p->ownsFd = ownsFd;
    p->state = kStateRecords;
    p->codeSize = -1; // no image read yet
    if (writing) {
        p->outStorage = buffer;
    } else {
        p->inStorage = buffer;
        p->in = buffer;
    }
    return f;
}

void GifFreeExtensionBlocks(int *count, ExtensionBlock **blocks)
{
    if (*blocks) {
        for (int i = 0; i < *count; ++i)
            std::free((*blocks)[i].Bytes);
        std::free(*blocks);
    }
    *blocks = nullptr;
    *count = 0;
}

static void FreeSavedImage(SavedImage *image)
{
    FreeMapObject(image->Desc.LocalMap);
    image->Desc.LocalMap = nullptr;
    std::free(image->Pixels);
    image->Pixels = nullptr;
    GifFreeExtensionBlocks(&image->ExtensionBlockCount, &image->ExtensionBlocks);
}

bool GifHoldBytes(GifHeldBytes *h, const uint8_t *bytes, size_t n, size_t first)
{
    if (n > h->capacity - h->size) {
        size_t capacity = h->capacity ? h->capacity : first;
        while (capacity - h->size < n)
            capacity *= 2;
        uint8_t *grown = GifGrowPixels(h->data, h->size, capacity);
        if (!grown)
            return false;
        // Held bytes fill what they take: the rest is backed at once too.
        GifPrefault(grown + h->size, capacity - h->size);
        h->data = grown;
        h->capacity = capacity;
    }
    std::memcpy(h->data + h->size, bytes, n);
    h->size += n;
    return true;
}

void GifKeepImages(GifFile *f, int count)
{
    for (int i = count; i < f->ImageTotal; ++i)
        FreeSavedImage(&f->Images[i]);
    if (count < f->ImageTotal)
        f->ImageTotal = count;
}

void GifFreeFile(GifFile *f)
{
    if (!f)
        return;
    FreeMapObject(f->ScreenMap);
    FreeMapObject(f->Image.LocalMap);
    if (f->Images) {
        for (int i = 0; i < f->ImageTotal; ++i)
            FreeSavedImage(&f->Images[i]);
        std::free(f->Images);
    }
    GifFreeExtensionBlocks(&f->ExtensionBlockCount, &f->ExtensionBlocks);
    if (GifPrivate *p = f->Private) {
        if (p->writing)
            GifForgetOutput(f);
        std::free(p->name);
        std::free(p->inStorage);
        std::free(p->outStorage);
        std::free(p->decoder);
        std::free(p->walker);
        LzwFreeEncoder(p->encoder);
        LzwFreeEncoder(p->trial);
        std::free(p->held.data);
        std::free(p->trialHeld.data);
        std::free(p->trialPixels.data);
        GifFreeSegmentCoder(p->segments);
        std::free(p);
    }
    std::free(f);
}

// ---- Extension blocks -------------------------------------------------------

bool GifAppendExtensionBlock(int *count, ExtensionBlock **blocks, int function, int length,
                             const void *data)
{
    if (length < 0 || *count < 0)
        return false;
    ExtensionBlock *grown = static_cast<ExtensionBlock *>(
        std::realloc(*blocks, sizeof(ExtensionBlock) * (static_cast<size_t>(*count) + 1)));
    if (!grown)
        return false;
    *blocks = grown;
    ExtensionBlock &b = grown[*count];
    b.ByteCount = length;
    b.Function = function;
    b.Bytes = nullptr;
    if (length > 0) {
        b.Bytes = static_cast<GifByteType *>(std::malloc(static_cast<size_t>(length)));
        if (!b.Bytes)
            return false;
        if (data)
            std::memcpy(b.Bytes, data, static_cast<size_t>(length));
        else
            std::memset(b.Bytes, 0, static_cast<size_t>(length));
    }
    ++*count;
    return true;
}

static bool CopyBlocks(int *count, ExtensionBlock **blocks, int srcCount, const ExtensionBlock *src)
{
    for (int i = 0; i < srcCount; ++i)
        if (!GifAppendExtensionBlock(count, blocks, src[i].Function, src[i].ByteCount,
                                     src[i].Bytes))
            return false;
    return true;
}

void MakeExtension(SavedImage *image, int code)
{
    if (image)
        image->Function = code;
}

int AddExtensionBlock(SavedImage *image, int length, const void *data)
{
    if (!image || length < 0)
        return GifSetError(E_GIF_ERR_BAD_VALUE);
    if (!GifAppendExtensionBlock(&image->ExtensionBlockCount, &image->ExtensionBlocks,
                                 image->Function, length, data))
        return GifSetError(E_GIF_ERR_NOT_ENOUGH_MEM);
    // Further blocks continue the record until MakeExtension starts another.
    image->Function = CONTINUE_EXT_FUNC_CODE;
    return GIF_OK;
}

int CopyTrailingExtensions(GifFile *out, const GifFile *in)
{
    if (!out || !in)
        return GifSetError(E_GIF_ERR_BAD_VALUE);
    if (!CopyBlocks(&out->ExtensionBlockCount, &out->ExtensionBlocks, in->ExtensionBlockCount,
                    in->ExtensionBlocks))
        return GifSetError(E_GIF_ERR_NOT_ENOUGH_MEM);
    return GIF_OK;
}

// ---- Saved images -----------------------------------------------------------

SavedImage *MakeSavedImage(GifFile *f, const SavedImage *source)
{
    if (!f || f->ImageTotal < 0) {
        GifSetError(E_GIF_ERR_BAD_VALUE);
        return nullptr;
    }
    SavedImage copy;
    std::memset(&copy, 0, sizeof copy);
    if (source) {
        copy.Desc = source->Desc;
        copy.Desc.LocalMap = nullptr;
        copy.Function = source->Function;
        bool ok = true;
        if (source->Desc.LocalMap) {
            copy.Desc.LocalMap = GifCopyMap(source->Desc.LocalMap);
            ok = copy.Desc.LocalMap != nullptr;
        }
        if (ok && source->Pixels && source->Desc.Width > 0 && source->Desc.Height > 0) {
            size_t size =
                static_cast<size_t>(source->Desc.Width) * static_cast<size_t>(source->Desc.Height);
            copy.Pixels = GifAllocPixels(size);
            ok = copy.Pixels != nullptr;
            if (ok) {
                GifPrefault(copy.Pixels, size);
                std::memcpy(copy.Pixels, source->Pixels, size);
            }
        }
        if (ok)
            ok = CopyBlocks(&copy.ExtensionBlockCount, &copy.ExtensionBlocks,
                            source->ExtensionBlockCount, source->ExtensionBlocks);
        if (!ok) {
            FreeSavedImage(&copy);
            GifSetError(E_GIF_ERR_NOT_ENOUGH_MEM);
            return nullptr;
        }
    }
    SavedImage *grown = static_cast<SavedImage *>(
        std::realloc(f->Images, sizeof(SavedImage) * (static_cast<size_t>(f->ImageTotal) + 1)));
    if (!grown) {
        FreeSavedImage(&copy);
        GifSetError(E_GIF_ERR_NOT_ENOUGH_MEM);
        return nullptr;
    }
    f->Images = grown;
    grown[f->ImageTotal] = copy;
    return &grown[f->ImageTotal++];
}

// ---- Colour maps ------------------------------------------------------------

int BitSize(int n)
{
    int bits = 1;
    while (bits < 30 && (1 << bits) < n)
        ++bits;
    return bits;
}

// A map made by the library: the map, its sort flag and its entries in one
// block. A map is one of these when its Entries point into it right after
// the flag, which can be told from any ColorMap without reading past it.
struct GifMapBlock {
    ColorMap map;
    int sortFlag;
    RgbColor entries[256];
};

static GifMapBlock *OwnMap(const ColorMap *map)
{
    if (!map || reinterpret_cast<uintptr_t>(map->Entries) !=
                    reinterpret_cast<uintptr_t>(map) + offsetof(GifMapBlock, entries))
        return nullptr;
    return reinterpret_cast<GifMapBlock *>(const_cast<ColorMap *>(map));
}

int GifMapSortFlag(const ColorMap *map)
{
    const GifMapBlock *block = OwnMap(map);
    return block ? block->sortFlag : 0;
}

int GifSetMapSortFlag(ColorMap *map, int sorted)
{
    GifMapBlock *block = OwnMap(map);
    if (!block)
        return GifSetError(E_GIF_ERR_BAD_VALUE);
    block->sortFlag = sorted != 0;
    return GIF_OK;
}

ColorMap *MakeMapObject(int count, const RgbColor *colours)
{
    if (count < 1 || count > 256) {
        GifSetError(E_GIF_ERR_BAD_VALUE);
        return nullptr;
    }
    // Room for 256 entries whatever the count: an index past Count reads black
    // instead of memory that is not ours.
    GifMapBlock *block = static_cast<GifMapBlock *>(std::calloc(1, sizeof(GifMapBlock)));
    if (!block) {
        GifSetError(E_GIF_ERR_NOT_ENOUGH_MEM);
        return nullptr;
    }
    ColorMap *map = &block->map;
    RgbColor *entries = block->entries;
    if (colours)
        std::memcpy(entries, colours, sizeof(RgbColor) * static_cast<size_t>(count));
    map->Count = count;
    map->Depth = BitSize(count);
    map->Entries = entries;
    return map;
}

void FreeMapObject(ColorMap *map)
{
    if (map) {
        // A map put together elsewhere: its entries apart.
        if (!OwnMap(map))
            std::free(map->Entries);
        std::free(map);
    }
}

#if defined(MADV_HUGEPAGE) || defined(MADV_POPULATE_WRITE)
// Gives advice on the whole units (a power of two) inside a block; its ends
// are left alone.
static void AdviseInside(void *block, size_t size, uintptr_t unit, int advice)
{
    const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + unit - 1) & ~(unit - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + size) & ~(unit - 1);
    if (to > from)
        madvise(reinterpret_cast<void *>(from), to - from, advice);
}
#endif

void GifAdviseHugePages(void *block, size_t size)
{
#if defined(MADV_HUGEPAGE)
    constexpr size_t kHugePage = size_t(2) << 20;
    if (block && size >= kHugePage)
        AdviseInside(block, size, kHugePage, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

void GifPrefault(void *block, size_t size)
{
#if defined(MADV_POPULATE_WRITE)
    static const uintptr_t page = [] {
        const long n = sysconf(_SC_PAGESIZE);
        return n > 0 ? static_cast<uintptr_t>(n) : uintptr_t(4096);
    }();
    // Advice only: where the system cannot (an older kernel, memory short),
    // the pages fault in one by one as before.
    if (block && size >= (size_t(64) << 10))
        AdviseInside(block, size, page, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)size;
#endif
}

GifPixelType *GifAllocPixels(size_t size)
{
#if defined(MADV_HUGEPAGE)
    // From half a huge page on, whole huge pages: one fault each, where 4 KiB
    // pages cost one each (under a hypervisor that shadows the page tables,
    // some 10 microseconds, 2.5 ms a MiB; a huge page costs a tenth of that
    // per MiB). The tail of the last one is never used.
    constexpr size_t kHugePage = size_t(2) << 20;
    if (size >= kHugePage / 2 && size <= SIZE_MAX - kHugePage) {
        const size_t whole = (size + kHugePage - 1) & ~(kHugePage - 1);
        void *block = nullptr;
        if (posix_memalign(&block, kHugePage, whole) == 0) {
            madvise(block, whole, MADV_HUGEPAGE);
            return static_cast<GifPixelType *>(block);
        }
    }
#endif
    return static_cast<GifPixelType *>(std::malloc(size ? size : 1));
}

GifPixelType *GifGrowPixels(GifPixelType *old, size_t oldSize, size_t newSize)
{
    GifPixelType *grown = GifAllocPixels(newSize);
    if (!grown)
        return nullptr;
    const size_t kept = oldSize < newSize ? oldSize : newSize;
    GifPrefault(grown, kept);
    if (kept > 0)
        std::memcpy(grown, old, kept);
    std::free(old);
    return grown;
}

ColorMap *GifCopyMap(const ColorMap *map)
{
    if (!map || !map->Entries) {
        GifSetError(E_GIF_ERR_BAD_VALUE);
        return nullptr;
    }
    ColorMap *copy = MakeMapObject(map->Count, map->Entries);
    if (copy && map->Depth > copy->Depth && map->Depth <= 8)
        copy->Depth = map->Depth;
    if (copy)
        GifSetMapSortFlag(copy, GifMapSortFlag(map));
    return copy;
}

static bool SameColour(const RgbColor &a, const RgbColor &b)
{
    return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue;
}

ColorMap *UnionColorMap(const ColorMap *a, const ColorMap *b, GifPixelType trans[256])
{
    if (!a || !a->Entries || a->Count < 1 || a->Count > 256 ||
        (b && (!b->Entries || b->Count < 1 || b->Count > 256))) {
        GifSetError(E_GIF_ERR_BAD_VALUE);
        return nullptr;
    }
    RgbColor colours[256];
    int used = a->Count;
    std::memcpy(colours, a->Entries, sizeof(RgbColor) * static_cast<size_t>(used));
    if (!b) {
        for (int i = 0; i < 256; ++i)
            trans[i] = static_cast<GifPixelType>(i);
    } else {
        for (int i = 0; i < b->Count; ++i) {
            int at = 0;
            while (at < used && !SameColour(colours[at], b->Entries[i]))
                ++at;
            if (at == used) {
                if (used == 256) {
                    GifSetError(E_GIF_ERR_BAD_VALUE);
                    return nullptr;
                }
                colours[used++] = b->Entries[i];
            }
            trans[i] = static_cast<GifPixelType>(at);
        }
        for (int i = b->Count; i < 256; ++i)
            trans[i] = 0;
    }
    ColorMap *map = MakeMapObject(1 << BitSize(used), nullptr);
    if (!map)
        return nullptr;
    std::memcpy(map->Entries, colours, sizeof(RgbColor) * static_cast<size_t>(used));
    return map;
}

void ApplyTranslation(SavedImage *image, const GifPixelType trans[256])
{
    if (!image || !image->Pixels || image->Desc.Width <= 0 || image->Desc.Height <= 0)
        return;
    size_t size = static_cast<size_t>(image->Desc.Width) * static_cast<size_t>(image->Desc.Height);
    GifPixelType *p = image->Pixels;
    for (size_t i = 0; i < size; ++i)
        p[i] = trans[p[i]];
}

// ---- Record copying ---------------------------------------------------------

int CopyCodedImage(GifFile *in, GifFile *out)
{
    int codeSize = 0;
    GifByteType *block = nullptr;
    if (!DGifGetCode(in, &codeSize, &block) || !EGifPutCode(out, codeSize, block))
        return GIF_ERROR;
    while (block) {
        if (!DGifGetCodeNext(in, &block) || !EGifPutCodeNext(out, block))
            return GIF_ERROR;
    }
    return GIF_OK;
}

int CopyExtension(GifFile *in, GifFile *out)
{
    int code = 0;
    GifByteType *block = nullptr;
    if (!DGifGetExtension(in, &code, &block) || !EGifBeginExtension(out, code))
        return GIF_ERROR;
    // Every data block in turn, as it was: an extension without data stays
    // without data, and is never asked for a block it does not have.
    while (block) {
        if (!EGifPutExtensionBlock(out, block) || !DGifGetExtensionNext(in, &block))
            return GIF_ERROR;
    }
    return EGifEndExtension(out);
}
