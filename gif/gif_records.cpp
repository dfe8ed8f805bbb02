// Records held in memory: GifFile creation and release, colour maps, saved
// images and their extension blocks, and the record-copying helpers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gif_private.h"
#include "lzw.h"
#include "threads.h"

// ---- GifFile ----------------------------------------------------------------

GifFile *GifNewFile(bool writing, int fd, bool ownsFd)
{
    // Zeroed memory gives each field not set below its empty value, and GifFreeFile relies on
    // that: it frees every pointer in both structures, used or not.
    GifFile *f = static_cast<GifFile *>(std::calloc(1, sizeof(GifFile)));
    GifPrivate *p = static_cast<GifPrivate *>(std::calloc(1, sizeof(GifPrivate)));
    uint8_t *buffer = static_cast<uint8_t *>(std::malloc(kIoBufferSize));
    // The three allocations are checked together. std::free ignores null, so whichever of them
    // succeeded are released here without separate branches.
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
    // The one buffer goes to a single direction and the other storage pointer stays null. From
    // here on it belongs to the GifPrivate, and GifFreeFile releases it.
    if (writing) {
        p->outStorage = buffer;
    } else {
        p->inStorage = buffer;
        p->in = buffer;
    }
    return f;
}

// ---- Options ------------------------------------------------------------------

void GifInitOptions(GifOptions *options)
{
    if (!options)
        return;
    std::memset(options, 0, sizeof *options);
    // Size tells GifSetOptions how much of the structure the caller knows about, so it has to be
    // set again after the memset.
    options->Size = sizeof *options;
}

void GifSetOptions(GifPrivate *p, const GifOptions *options)
{
    // Only the fields within the caller's Size are read: the rest keep their
    // defaults (zero), as for a caller built before they were added.
    GifOptions o;
    // Starting from a default set means null options, or a Size that covers nothing beyond itself,
    // still yields valid settings. The copy skips the leading size_t, so o keeps its own Size, and
    // it is cut at sizeof o when the caller's structure is larger.
    GifInitOptions(&o);
    if (options && options->Size > sizeof(size_t))
        std::memcpy(reinterpret_cast<unsigned char *>(&o) + sizeof(size_t),
                    reinterpret_cast<const unsigned char *>(options) + sizeof(size_t),
                    (options->Size < sizeof o ? options->Size : sizeof o) - sizeof(size_t));
    // A negative thread count becomes 0, which GifHandleThreads takes as "use the library's
    // limit".
    p->threads = o.Threads < 0 ? 0 : o.Threads;
    p->maxImagePixels = o.MaxImagePixels;
    p->maxFilePixels = o.MaxFilePixels;
    p->refuseMissingTrailer = o.RefuseMissingTrailer != 0;
    p->refuseDataPastEnd = o.RefuseDataPastEnd != 0;
    // The sense is reversed here: the option asks for refusal and the field records acceptance, so
    // a zeroed option set accepts.
    p->acceptCutAfterEnd = o.RefuseCutAfterEnd == 0;
}

int GifHandleThreads(const GifFile *f)
{
    const int threads = f->Private->threads;
    if (threads <= 0)
        return GifThreadLimit();
    // An explicit request is capped. Asking for kGifMaxThreads + 5 gives kGifMaxThreads, while a
    // smaller positive number is returned as it is.
    return threads < kGifMaxThreads ? threads : kGifMaxThreads;
}

// Both the pointer and the count are reset at the end, so calling this again on the same pair does
// nothing.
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

// Releases what the image owns but not the SavedImage itself, which is an element of f->Images or
// a local variable. The pointers are cleared so that a second call is harmless.
static void FreeSavedImage(SavedImage *image)
{
    FreeMapObject(image->Desc.LocalMap);
    image->Desc.LocalMap = nullptr;
    // Pixels is released with std::free, so whatever is stored there must come from an allocator
    // that std::free accepts.
    std::free(image->Pixels);
    image->Pixels = nullptr;
    GifFreeExtensionBlocks(&image->ExtensionBlockCount, &image->ExtensionBlocks);
}

// Drops the images from index count onwards. With ImageTotal 5 and count 3, images 3 and 4 are
// released and the total becomes 3. The array itself is not shrunk, and a count at or above the
// total changes nothing.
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
        // This runs while f, p and the output storage still exist, so it has to stay ahead of the
        // frees below.
        if (p->writing)
            GifForgetOutput(f);
        std::free(p->name);
        std::free(p->inStorage);
        std::free(p->outStorage);
        std::free(p->decoder);
        std::free(p->walker);
        std::free(p->passed.data);
        // Encoders are handed to their own release function and not to std::free, as is the
        // segment coder further down.
        GifGiveEncoder(p->encoder);
        GifGiveEncoder(p->trial);
        std::free(p->held.data);
        std::free(p->trialHeld.data);
        std::free(p->trialPixels.data);
        std::free(p->memory.data);
        GifFreeSegmentCoder(p->segments);
        std::free(p);
    }
    std::free(f);
}

// ---- Extension blocks -------------------------------------------------------

bool GifAppendExtensionBlock(int *count, ExtensionBlock **blocks, int function, int length,
                             const void *data)
{
    // Failure is reported only by the return value. The callers in this file choose the error code
    // to set.
    if (length < 0 || *count < 0)
        return false;
    // Growing may move the array, so pointers to earlier blocks are invalid after a successful
    // append. The caller's pointer is updated at once because the old one may already be gone.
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
        // The array has grown by now but the count has not, so the half-made entry is never
        // visited and the list stays valid.
        if (!b.Bytes)
            return false;
        // Null data with a positive length gives a zero-filled block to be filled in later. A
        // length of 0 leaves Bytes null.
        if (data)
            std::memcpy(b.Bytes, data, static_cast<size_t>(length));
        else
            std::memset(b.Bytes, 0, static_cast<size_t>(length));
    }
    ++*count;
    return true;
}

// Appends to whatever the destination already holds. On failure the blocks copied so far stay
// there for the caller to release. src must not be the destination array, since each append may
// move it.
static bool CopyBlocks(int *count, ExtensionBlock **blocks, int srcCount, const ExtensionBlock *src)
{
    for (int i = 0; i < srcCount; ++i)
        if (!GifAppendExtensionBlock(count, blocks, src[i].Function, src[i].ByteCount,
                                     src[i].Bytes))
            return false;
    return true;
}

// Only stores the code. No block exists until AddExtensionBlock is called, which reads it from the
// image.
void MakeExtension(SavedImage *image, int code)
{
    if (image)
        image->Function = code;
}

int AddExtensionBlock(SavedImage *image, int length, const void *data)
{
    if (!image || length < 0)
        return GifSetError(E_GIF_ERR_BAD_VALUE);
    // After MakeExtension(image, 255), three calls store blocks with functions 255,
    // CONTINUE_EXT_FUNC_CODE and CONTINUE_EXT_FUNC_CODE. A failed call leaves Function alone, so a
    // retry still starts the record properly.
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
    // The new image is built completely in a local before f->Images is touched. A failure
    // therefore leaves the file as it was, and source may itself be an element of f->Images.
    SavedImage copy;
    std::memset(&copy, 0, sizeof copy);
    if (source) {
        copy.Desc = source->Desc;
        // The structure assignment has just copied the source's map pointer. It must be cleared
        // before anything can fail, or FreeSavedImage(&copy) would free a map the source still
        // owns.
        copy.Desc.LocalMap = nullptr;
        copy.Function = source->Function;
        bool ok = true;
        if (source->Desc.LocalMap) {
            copy.Desc.LocalMap = GifCopyMap(source->Desc.LocalMap);
            ok = copy.Desc.LocalMap != nullptr;
        }
        // A source without pixels, or with a width or height that is not positive, is still
        // copied: the result just has null Pixels.
        if (ok && source->Pixels && source->Desc.Width > 0 && source->Desc.Height > 0) {
            size_t size =
                static_cast<size_t>(source->Desc.Width) * static_cast<size_t>(source->Desc.Height);
            copy.Pixels = GifAllocPixels(size);
            ok = copy.Pixels != nullptr;
            if (ok) {
                GifBackAhead(copy.Pixels, size);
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
    // The assignment passes ownership of the map, pixels and blocks to the array, so copy must not
    // be released after this.
    grown[f->ImageTotal] = copy;
    // The returned pointer holds only until the next call for this file, which may move the array.
    return &grown[f->ImageTotal++];
}

// ---- Colour maps ------------------------------------------------------------

int BitSize(int n)
{
    // Finds the smallest number of bits, at least 1, whose power of two reaches n: 1 and 2 give 1,
    // 3 gives 2, 256 gives 8. The limit of 30 keeps the shift within int.
    int bits = 1;
    while (bits < 30 && (1 << bits) < n)
        ++bits;
    return bits;
}

// A map made by the library: the map, its sort flag and its entries in one
// block. A map is one of these when its Entries point into it right after
// the flag, which can be told from any ColorMap without reading past it.
struct GifMapBlock {
    // Has to stay the first member: OwnMap casts a ColorMap pointer to the block, and
    // FreeMapObject frees the whole block through the map's address.
    ColorMap map;
    int sortFlag;
    RgbColor entries[256];
};

static GifMapBlock *OwnMap(const ColorMap *map)
{
    // The addresses are compared as integers, so nothing beyond the ColorMap is read. If a caller
    // points Entries elsewhere, the map no longer passes this test: its sort flag reads as 0 and
    // FreeMapObject frees the Entries separately.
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
    // Count is kept as given and need not be a power of two, while Depth is rounded up: 5 colours
    // give Count 5 and Depth 3.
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

ColorMap *GifCopyMap(const ColorMap *map)
{
    if (!map || !map->Entries) {
        GifSetError(E_GIF_ERR_BAD_VALUE);
        return nullptr;
    }
    ColorMap *copy = MakeMapObject(map->Count, map->Entries);
    // MakeMapObject derives Depth from the count alone, so a larger depth in the source is put
    // back. A map of 4 colours with Depth 8 would otherwise come out with Depth 2.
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

// The colours of a keep their indices, so only pixels that used b need translating, through trans.
// With 3 colours in a, a b holding a's second colour and then a new one gives trans[0] = 1 and
// trans[1] = 3.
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
                // A 257th entry cannot be indexed, so the union fails. By then the start of trans
                // has been overwritten, so its contents are of no use after a null return.
                if (used == 256) {
                    GifSetError(E_GIF_ERR_BAD_VALUE);
                    return nullptr;
                }
                colours[used++] = b->Entries[i];
            }
            trans[i] = static_cast<GifPixelType>(at);
        }
        // Indices that b does not define go to entry 0, so every pixel value has a defined
        // translation.
        for (int i = b->Count; i < 256; ++i)
            trans[i] = 0;
    }
    // The size is rounded up to a power of two, and the spare entries stay black: 5 colours in use
    // give a map of 8.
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
    // Pixels are rewritten in place, so a table must be applied once only: a second pass would
    // translate indices that already refer to the new map.
    for (size_t i = 0; i < size; ++i)
        p[i] = trans[p[i]];
}

// ---- Record copying ---------------------------------------------------------

int CopyCodedImage(GifFile *in, GifFile *out)
{
    int codeSize = 0;
    GifByteType *block = nullptr;
    // The compressed data is passed on block by block without being decoded. The image descriptor
    // is not copied here.
    if (!DGifGetCode(in, &codeSize, &block) || !EGifPutCode(out, codeSize, block))
        return GIF_ERROR;
    while (block) {
        // The null that ends the data is also passed to EGifPutCodeNext before the loop stops, so
        // the writer learns of the end.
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
        // The block is written before the next one is requested, because the request replaces the
        // pointer. Here the closing null is not passed on: EGifEndExtension ends the record.
        if (!EGifPutExtensionBlock(out, block) || !DGifGetExtensionNext(in, &block))
            return GIF_ERROR;
    }
    return EGifEndExtension(out);
}
