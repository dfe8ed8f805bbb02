// The output side of a writing handle: its 64 KiB buffer, the descriptor,
// function or memory the bytes go to, data sub-blocks, and in program mode
// the outputs flushed at process exit.
//
// Every write and the final close are checked, so a full disk or a closed
// pipe is reported as an error, never as success. In program mode
// (GifSetProgramMode) SIGPIPE is ignored once an output is opened, so that
// writing to a closed pipe gives EPIPE rather than a silent death.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "gif_private.h"

// ---- Output buffer ------------------------------------------------------------

// A full device or an exhausted quota (where the system has quotas).
bool GifDeviceFull(int error)
{
#ifdef EDQUOT
    if (error == EDQUOT)
        return true;
#endif
    return error == ENOSPC;
}

static int WriteErrorCode(int error)
{
    return GifDeviceFull(error) ? E_GIF_ERR_DISK_IS_FULL : E_GIF_ERR_WRITE_FAILED;
}

// A write that failed: nothing more goes out.
static bool WriteFailed(GifFile *f, int code, int errnum = 0)
{
    GifFailErrno(f, code, errnum);
    f->Private->outLen = 0;
    f->Private->writeFailed = true;
    return false;
}

static bool WriteAll(GifFile *f, const uint8_t *data, size_t n)
{
    GifPrivate *p = f->Private;
    if (n == 0)
        return true;
    if (p->toMemory)
        return GifHoldBytes(&p->memory, data, n, 4096) || WriteFailed(f, E_GIF_ERR_NOT_ENOUGH_MEM);
    if (p->writeFunc)
        return p->writeFunc(p->user, data, n) == GIF_OK || WriteFailed(f, E_GIF_ERR_WRITE_FAILED);
    while (n > 0) {
        ssize_t done = write(p->fd, data, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return WriteFailed(f, WriteErrorCode(errno), errno);
        }
        data += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool GifFlushOutput(GifFile *f)
{
    GifPrivate *p = f->Private;
    if (p->writeFailed)
        return false;
    size_t n = p->outLen;
    p->outLen = 0;
    return WriteAll(f, p->outStorage, n);
}

bool GifWriteBytes(GifFile *f, const void *data, size_t n)
{
    GifPrivate *p = f->Private;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    if (p->outLen + n > kIoBufferSize) {
        if (!GifFlushOutput(f))
            return false;
        if (n >= kIoBufferSize)
            return WriteAll(f, bytes, n);
    }
    std::memcpy(p->outStorage + p->outLen, bytes, n);
    p->outLen += n;
    return true;
}

// Appends n bytes to bytes held in memory; false when memory is short.
bool GifAppendHeld(GifHeldBytes *h, const uint8_t *bytes, size_t n)
{
    return GifHoldBytes(h, bytes, n, 4096);
}

// Appends n bytes to an image coding held in memory; a shortage of memory
// fails f, unless f is null (a coding on another thread).
static bool Hold(GifFile *f, GifHeldBytes *h, const uint8_t *bytes, size_t n)
{
    if (GifAppendHeld(h, bytes, n))
        return true;
    if (f)
        GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
    return false;
}

// Writes n bytes, or holds them in memory when held is not null.
bool GifEmit(GifFile *f, GifHeldBytes *held, const uint8_t *bytes, size_t n)
{
    return held ? Hold(f, held, bytes, n) : GifWriteBytes(f, bytes, n);
}

// Cuts data into sub-blocks of up to 255 bytes (no terminator).
bool GifWriteSubBlocks(GifFile *f, GifHeldBytes *held, const uint8_t *data, size_t n)
{
    while (n > 0) {
        size_t size = n > 255 ? 255 : n;
        uint8_t length = static_cast<uint8_t>(size);
        if (!GifEmit(f, held, &length, 1) || !GifEmit(f, held, data, size))
            return false;
        data += size;
        n -= size;
    }
    return true;
}

// ---- Program mode: outputs open at exit --------------------------------------
// A program that stops on a fatal error exits without closing its output; what
// it had written must still reach the file, so in program mode the bytes
// waiting in the buffers of open outputs are written out when the process
// exits (without a trailer: the stream stays as far as it got). The list is
// kept only in program mode and guarded, as outputs may open and close on
// several threads.

static std::atomic<bool> gProgramMode{false};

bool GifProgramMode()
{
    return gProgramMode.load();
}
static std::mutex gOpenOutputsLock;
static GifFile *gOpenOutputs = nullptr; // guarded by gOpenOutputsLock

void GifSetProgramMode()
{
    gProgramMode.store(true);
}

static void FlushOpenOutputsAtExit()
{
    std::lock_guard<std::mutex> hold(gOpenOutputsLock);
    for (GifFile *f = gOpenOutputs; f; f = f->Private->nextOpenOutput) {
        GifSettleSegments(f);
        GifFlushOutput(f);
    }
}

void GifRememberOutput(GifFile *f)
{
    static const bool registered = std::atexit(FlushOpenOutputsAtExit) == 0;
    (void)registered;
    std::lock_guard<std::mutex> hold(gOpenOutputsLock);
    f->Private->nextOpenOutput = gOpenOutputs;
    f->Private->remembered = true;
    gOpenOutputs = f;
}

void GifForgetOutput(GifFile *f)
{
    if (!f->Private->remembered)
        return;
    std::lock_guard<std::mutex> hold(gOpenOutputsLock);
    for (GifFile **at = &gOpenOutputs; *at; at = &(*at)->Private->nextOpenOutput) {
        if (*at == f) {
            *at = f->Private->nextOpenOutput;
            return;
        }
    }
}
