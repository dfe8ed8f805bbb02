// A fault-injecting shim for the program tests, loaded with LD_PRELOAD. It
// takes the place of write(2) and read(2), and puts stdout and the files a
// program opens for writing with fopen on streams whose writes go through
// write(2) too, so that every output of a program is counted the same way
// (the C library's own stdio writes never reach an interposed write).
// Standard error is left alone: messages must get out.
//
// Environment:
//   PX_FAULT_COUNT=path    at exit, write the number of writes made to path
//   PX_FAULT_WRITE=n       the n-th write (from 1) fails, the others succeed
//   PX_FAULT_ERRNO=name    ENOSPC (the default) or EIO: the error it fails with
//   PX_FAULT_READS=1       every read(2) of a descriptor first fails with
//                          EINTR, then returns one byte at a time
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

long writes = 0;       // writes counted so far
long failingWrite = 0; // 0: none
int failWith = ENOSPC;
bool oneByteReads = false;
const char *countPath = nullptr;
unsigned char interrupted[1024]; // per descriptor: the EINTR was given

ssize_t RealWrite(int fd, const void *data, size_t size)
{
    return syscall(SYS_write, fd, data, size);
}

ssize_t RealRead(int fd, void *data, size_t size)
{
    return syscall(SYS_read, fd, data, size);
}

// A stream whose writes go through write(2) to fd; for files from fopen the
// underlying stream is kept, to be closed with it.
struct Cookie {
    int fd;
    FILE *real;
};

// Standard output's stream lives as long as the process: its cookie is
// static, so that a leak check at exit does not count it.
Cookie stdoutCookie;

ssize_t CookieWrite(void *c, const char *data, size_t size)
{
    ssize_t done = write(static_cast<Cookie *>(c)->fd, data, size);
    // A failed write that reports 0 would make stdio retry for ever.
    return done < 0 ? -1 : done;
}

int CookieClose(void *c)
{
    Cookie *cookie = static_cast<Cookie *>(c);
    int result = 0;
    if (cookie->real)
        result = fclose(cookie->real);
    if (cookie != &stdoutCookie)
        free(cookie);
    return result;
}

// A stream whose writes go through write(2) on fd; cookie is null for one
// of its own from malloc.
FILE *WritingStream(int fd, FILE *real, const char *mode, Cookie *cookie = nullptr)
{
    if (!cookie)
        cookie = static_cast<Cookie *>(malloc(sizeof(Cookie)));
    if (!cookie)
        return real;
    cookie->fd = fd;
    cookie->real = real;
    cookie_io_functions_t io = {nullptr, CookieWrite, nullptr, CookieClose};
    FILE *stream = fopencookie(cookie, mode, io);
    if (!stream) {
        if (cookie != &stdoutCookie)
            free(cookie);
        return real;
    }
    return stream;
}

bool Writing(const char *mode)
{
    return strchr(mode, 'w') || strchr(mode, 'a') || strchr(mode, '+');
}

using FopenFunction = FILE *(*)(const char *, const char *);

FILE *OpenThroughShim(const char *symbol, const char *name, const char *mode)
{
    FopenFunction real = reinterpret_cast<FopenFunction>(dlsym(RTLD_NEXT, symbol));
    if (!real) {
        errno = ENOSYS;
        return nullptr;
    }
    FILE *file = real(name, mode);
    if (!file || !Writing(mode))
        return file;
    return WritingStream(fileno(file), file, mode);
}

void WriteCount()
{
    if (!countPath)
        return;
    // The streams exit would flush after this handler: their writes count.
    fflush(nullptr);
    int fd = static_cast<int>(syscall(SYS_open, countPath, O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (fd < 0)
        return;
    char text[32];
    int length = snprintf(text, sizeof text, "%ld\n", writes);
    RealWrite(fd, text, static_cast<size_t>(length));
    syscall(SYS_close, fd);
}

__attribute__((constructor)) void Start()
{
    countPath = getenv("PX_FAULT_COUNT");
    if (const char *n = getenv("PX_FAULT_WRITE"))
        failingWrite = atol(n);
    if (const char *e = getenv("PX_FAULT_ERRNO"))
        failWith = strcmp(e, "EIO") == 0 ? EIO : ENOSPC;
    if (const char *r = getenv("PX_FAULT_READS"))
        oneByteReads = strcmp(r, "1") == 0;
    stdout = WritingStream(1, nullptr, "w", &stdoutCookie);
    // Registered before the program runs, so the handler runs after the
    // program's own (the library's flush of unclosed outputs among them).
    atexit(WriteCount);
}

} // namespace

extern "C" {

ssize_t write(int fd, const void *data, size_t size)
{
    if (fd == 2)
        return RealWrite(fd, data, size);
    if (++writes == failingWrite) {
        errno = failWith;
        return -1;
    }
    return RealWrite(fd, data, size);
}

ssize_t read(int fd, void *data, size_t size)
{
    if (!oneByteReads || size == 0)
        return RealRead(fd, data, size);
    if (fd >= 0 && fd < static_cast<int>(sizeof interrupted) && !interrupted[fd]) {
        interrupted[fd] = 1;
        errno = EINTR;
        return -1;
    }
    return RealRead(fd, data, 1);
}

FILE *fopen(const char *name, const char *mode)
{
    return OpenThroughShim("fopen", name, mode);
}

FILE *fopen64(const char *name, const char *mode)
{
    return OpenThroughShim("fopen64", name, mode);
}

} // extern "C"
