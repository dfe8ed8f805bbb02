// Threads for the library's parallel work (segment coding of large images,
// coding behind the caller): plain POSIX threads started per loop or per
// image, since each task is large (half a megapixel) next to starting a
// thread. None is started unless the caller asked for more than one thread,
// for the process (GifSetThreads) or for a handle (GifOptions::Threads).
#include "threads.h"

#include <algorithm>
#include <atomic>

#include "pxgif.h"

static std::atomic<int> setThreads{0}; // GifSetThreads; 0 for the default of 1

void GifSetThreads(int count)
{
    setThreads.store(count < 0 ? 0 : (count > kGifMaxThreads ? kGifMaxThreads : count),
                     std::memory_order_relaxed);
}

int GifThreadLimit()
{
    const int set = setThreads.load(std::memory_order_relaxed);
    return set > 0 ? set : 1;
}

namespace {
struct Loop {
    size_t count;
    void (*task)(void *, size_t);
    void *context;
    std::atomic<size_t> next{0};
};

void RunTasks(Loop *loop)
{
    for (size_t k; (k = loop->next.fetch_add(1, std::memory_order_relaxed)) < loop->count;)
        loop->task(loop->context, k);
}

void RunLoop(void *loop)
{
    RunTasks(static_cast<Loop *>(loop));
}
} // namespace

void GifParallelFor(int threads, size_t count, void (*task)(void *context, size_t index),
                    void *context)
{
    Loop loop;
    loop.count = count;
    loop.task = task;
    loop.context = context;
    threads = std::max(1, std::min(threads, kGifMaxThreads));
    // The caller takes tasks too: no more helpers than tasks beyond its first.
    const size_t helpers = std::min(static_cast<size_t>(threads) - 1, count > 0 ? count - 1 : 0);
    GifThread started[kGifMaxThreads];
    size_t n = 0;
    while (n < helpers && GifStartThread(&started[n], RunLoop, &loop))
        ++n;
    RunTasks(&loop);
    for (size_t k = 0; k < n; ++k)
        GifJoinThread(&started[k]);
}

#if PX_HAVE_PTHREADS
static void *RunThread(void *argument)
{
    GifThread *t = static_cast<GifThread *>(argument);
    t->run(t->context);
    return nullptr;
}
#endif

bool GifStartThread(GifThread *t, void (*run)(void *context), void *context)
{
    t->run = run;
    t->context = context;
    t->started = false;
#if PX_HAVE_PTHREADS
    t->started = pthread_create(&t->id, nullptr, RunThread, t) == 0;
#endif
    return t->started;
}

void GifJoinThread(GifThread *t)
{
#if PX_HAVE_PTHREADS
    if (t->started)
        pthread_join(t->id, nullptr);
#endif
    t->started = false;
}
