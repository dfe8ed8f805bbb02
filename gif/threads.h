// Work spread over threads: how many the library may use, and a parallel
// loop over numbered tasks.
#pragma once

#include <cstddef>

#if __has_include(<pthread.h>)
#include <pthread.h>
#define PX_HAVE_PTHREADS 1
#else
#define PX_HAVE_PTHREADS 0
#endif

// Where the system lets a thread be started on chosen processors.
#if PX_HAVE_PTHREADS && defined(__linux__) && defined(_GNU_SOURCE)
#include <sched.h>
#define PX_PLACE_THREADS 1
#else
#define PX_PLACE_THREADS 0
#endif

constexpr int kGifMaxThreads = 64;

// The threads the library's parallel work may use, the caller's included:
// the count given to GifSetThreads, else PX_THREADS from the environment (a
// whole number from 1), else the processors the machine has online; 1 to
// kGifMaxThreads.
int GifThreadLimit();

// Runs task(context, k) once for every k in 0..count-1 and returns when all
// have run. Up to GifThreadLimit() threads, the caller's among them, take
// the indexes in order from a shared counter; a thread that cannot be
// started leaves its share to the others. Tasks must not depend on which
// thread runs them, so the result is the same on any number.
void GifParallelFor(size_t count, void (*task)(void *context, size_t index), void *context);

// One thread of the library's: a helper of a parallel loop, or one that
// outlives a call (a coder writing behind the caller, a decoder reading
// ahead of it).
struct GifThread {
    void (*run)(void *context);
    void *context;
    bool started;
#if PX_HAVE_PTHREADS
    pthread_t id;
#endif
#if PX_PLACE_THREADS
    bool placed;       // started away from the caller's processor
    cpu_set_t allowed; // where it may run once started
#endif
};

// Starts run(context) on a thread of its own; false when none can be started
// (the caller then does the work itself).
bool GifStartThread(GifThread *t, void (*run)(void *context), void *context);

// Waits for a thread GifStartThread started to return; nothing otherwise.
void GifJoinThread(GifThread *t);
