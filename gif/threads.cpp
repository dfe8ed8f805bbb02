// Threads for the library's parallel work (segment coding, decoding the
// images of an animation): plain POSIX threads started per loop or per
// image, since each task is large (a megapixel or an image) next to starting
// a thread; each starts on another processor than its creator's where the
// system allows it (see AwayFromCaller).
#include "threads.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "pxgif.h"

static std::atomic<int> setThreads{0}; // GifSetThreads; 0 for the default

// PX_THREADS, else the processors online, read once.
static int DefaultThreads()
{
    static const int count = [] {
        if (const char *text = std::getenv("PX_THREADS")) {
            char *end = nullptr;
            const long n = std::strtol(text, &end, 10);
            if (end != text && *end == '\0' && n >= 1)
                return n > kGifMaxThreads ? kGifMaxThreads : static_cast<int>(n);
        }
        const unsigned cores = std::thread::hardware_concurrency();
        if (cores == 0)
            return 1;
        return cores > static_cast<unsigned>(kGifMaxThreads) ? kGifMaxThreads
                                                             : static_cast<int>(cores);
    }();
    return count;
}

void GifSetThreads(int count)
{
    setThreads.store(count < 0 ? 0 : (count > kGifMaxThreads ? kGifMaxThreads : count),
                     std::memory_order_relaxed);
}

int GifThreadLimit()
{
    const int set = setThreads.load(std::memory_order_relaxed);
    return set > 0 ? set : DefaultThreads();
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

void GifParallelFor(size_t count, void (*task)(void *context, size_t index), void *context)
{
    Loop loop;
    loop.count = count;
    loop.task = task;
    loop.context = context;
    // The caller takes tasks too: no more helpers than tasks beyond its first.
    const size_t helpers =
        std::min(static_cast<size_t>(GifThreadLimit()) - 1, count > 0 ? count - 1 : 0);
    GifThread threads[kGifMaxThreads];
    size_t started = 0;
    while (started < helpers && GifStartThread(&threads[started], RunLoop, &loop))
        ++started;
    RunTasks(&loop);
    for (size_t k = 0; k < started; ++k)
        GifJoinThread(&threads[k]);
}

#if PX_HAVE_PTHREADS
static void *RunThread(void *argument)
{
    GifThread *t = static_cast<GifThread *>(argument);
#if PX_PLACE_THREADS
    if (t->placed) // free again to go wherever the caller could
        pthread_setaffinity_np(pthread_self(), sizeof t->allowed, &t->allowed);
#endif
    t->run(t->context);
    return nullptr;
}
#endif

#if PX_PLACE_THREADS
// Readies attr to start a thread on any processor the caller may use but
// the one it is on; false when there is no other. Left to itself, the system
// may start a new thread beside its creator and move it only at its next
// balancing, some milliseconds later on the machines measured: the whole of
// a short task, which then takes as long as on one thread.
static bool AwayFromCaller(GifThread *t, pthread_attr_t *attr)
{
    const int cpu = sched_getcpu();
    if (cpu < 0 || cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof t->allowed, &t->allowed) != 0)
        return false;
    cpu_set_t others = t->allowed;
    CPU_CLR(cpu, &others);
    if (CPU_COUNT(&others) == 0 || pthread_attr_init(attr) != 0)
        return false;
    if (pthread_attr_setaffinity_np(attr, sizeof others, &others) == 0)
        return true;
    pthread_attr_destroy(attr);
    return false;
}
#endif

bool GifStartThread(GifThread *t, void (*run)(void *context), void *context)
{
    t->run = run;
    t->context = context;
    t->started = false;
#if PX_PLACE_THREADS
    pthread_attr_t attr;
    t->placed = AwayFromCaller(t, &attr);
    if (t->placed) {
        t->started = pthread_create(&t->id, &attr, RunThread, t) == 0;
        pthread_attr_destroy(&attr);
        if (t->started)
            return true;
        t->placed = false;
    }
#endif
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
