// Work spread over threads, for the callers that ask for it: how many
// threads a handle may use, and a parallel loop over numbered tasks.
#pragma once

#include <cstddef>

#if __has_include(<pthread.h>)
#include <pthread.h>
#define PX_HAVE_PTHREADS 1
#else
#define PX_HAVE_PTHREADS 0
#endif

constexpr int kGifMaxThreads = 64;

// The threads the process allows the library, the caller's included: the
// count given to GifSetThreads, else 1 (the library starts no thread unless
// asked); 1 to kGifMaxThreads.
int GifThreadLimit();

// Runs task(context, k) once for every k in 0..count-1 and returns when all
// have run. Up to threads threads (1 to kGifMaxThreads), the caller's among
// them, take the indexes in order from a shared counter; a thread that
// cannot be started leaves its share to the others. Tasks must not depend on
// which thread runs them, so the result is the same on any number.
void GifParallelFor(int threads, size_t count, void (*task)(void *context, size_t index),
                    void *context);

// One thread of the library's: a helper of a parallel loop, or a coder
// writing behind the caller.
struct GifThread {
    void (*run)(void *context);
    void *context;
    bool started;
#if PX_HAVE_PTHREADS
    pthread_t id;
#endif
};

// Starts run(context) on a thread of its own; false when none can be started
// (the caller then does the work itself).
bool GifStartThread(GifThread *t, void (*run)(void *context), void *context);

// Waits for a thread GifStartThread started to return; nothing otherwise.
void GifJoinThread(GifThread *t);
