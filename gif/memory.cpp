// Memory: pixel blocks, bytes held in memory, the process's choice of memory
// advice, and the encoders each thread keeps for its next image.
//
// By default a block is plain malloc and the library gives the system no
// advice. A program that owns its process may turn GifSetMemoryAdvice on:
// then blocks of 1 MiB and more are aligned to huge pages and rounded up to
// whole ones, and the library backs the blocks it is about to fill (one
// madvise call instead of a fault a page, which under a hypervisor that
// shadows the page tables costs some 10 microseconds).
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif
#include <unistd.h>

#include "gif_private.h"
#include "lzw.h"

static std::atomic<bool> gMemoryAdvice{false};

void GifSetMemoryAdvice(int on)
{
    gMemoryAdvice.store(on != 0, std::memory_order_relaxed);
}

bool GifMemoryAdvice()
{
    return gMemoryAdvice.load(std::memory_order_relaxed);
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
    if (GifMemoryAdvice() && block && size >= kHugePage)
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

void GifBackAhead(void *block, size_t size)
{
    if (GifMemoryAdvice())
        GifPrefault(block, size);
}

GifPixelType *GifAllocPixels(size_t size)
{
#if defined(MADV_HUGEPAGE)
    // From half a huge page on, whole huge pages: one fault each, where 4 KiB
    // pages cost one each. The tail of the last one is never used.
    constexpr size_t kHugePage = size_t(2) << 20;
    if (GifMemoryAdvice() && size >= kHugePage / 2 && size <= SIZE_MAX - kHugePage) {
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
    GifBackAhead(grown, kept);
    if (kept > 0)
        std::memcpy(grown, old, kept);
    std::free(old);
    return grown;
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
        GifBackAhead(grown + h->size, capacity - h->size);
        h->data = grown;
        h->capacity = capacity;
    }
    std::memcpy(h->data + h->size, bytes, n);
    h->size += n;
    return true;
}

// ---- Encoders kept by each thread ----------------------------------------------
// An encoder's tables take 4 MiB of address space, of which an image touches
// what its colours and codes reach. Making one for each output and releasing
// it at the close cost more than coding a small image, so a closed output's
// encoders stay with the thread that closed it, two at most (an image's and
// its trial coding's), for the next output that thread opens; they are
// released when the thread ends.

namespace {
struct EncoderCache {
    LzwEncoder *idle[2] = {nullptr, nullptr};
    ~EncoderCache()
    {
        for (LzwEncoder *e : idle)
            LzwFreeEncoder(e);
    }
};
thread_local EncoderCache tEncoders;
} // namespace

LzwEncoder *GifTakeEncoder()
{
    for (LzwEncoder *&e : tEncoders.idle)
        if (e) {
            LzwEncoder *taken = e;
            e = nullptr;
            return taken;
        }
    return LzwNewEncoder(GifMemoryAdvice());
}

void GifGiveEncoder(LzwEncoder *e)
{
    if (!e)
        return;
    for (LzwEncoder *&slot : tEncoders.idle)
        if (!slot) {
            slot = e;
            return;
        }
    LzwFreeEncoder(e);
}
