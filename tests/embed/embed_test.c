/* The library as a guest in another program: a C program linked with the
 * shared libpxgif, as a caller would link it, decodes real files from
 * memory and writes them again to memory and through a write function, and
 * checks that the library left the process alone:
 *
 *   - it started no thread (pthread_create is counted here, and the entries
 *     of /proc/self/task are counted before and after);
 *   - the process's processor affinity and its SIGPIPE handling are as
 *     they were, and no affinity was set (the calls are counted here);
 *   - it read no environment variable (getenv and secure_getenv are defined
 *     here, so the library's calls reach these definitions and are counted);
 *   - it gave the system no memory advice (madvise is counted the same way);
 *   - 40 decoded 1030x1030 pictures kept at once cost their pixels and not
 *     much more (peak RSS, bound below);
 *   - a file over the handle's pixel limit fails before anything is
 *     allocated for its pixels (malloc and its kin are counted here);
 *   - output to memory that cannot grow fails as short of memory and
 *     hands over what it had (malloc and its kin refuse large blocks);
 *   - and, asked for two threads, it starts them (the counting sees them)
 *     and still sets no affinity.
 *
 *   embed_test DIR...   every .gif file of the folders; exits 0 when every
 *                       check passed, 1 otherwise, after "N passed, N failed".
 *
 * Linked with -rdynamic, so that the definitions here take the place of the
 * C library's for the shared library too. Not built with the sanitizers,
 * which have their own malloc and their own threads.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include "pxgif.h"

/* ---- Calls counted on the library's way to the C library ---------------- */

extern char **environ;

static int gWatching;  /* counting is on (only the library's work is watched) */
static long gEnvReads; /* getenv and secure_getenv while watching */
static char gEnvLast[64];
static long gThreadsStarted; /* pthread_create, always */
static long gAdvice;         /* madvise while watching */
static long gLargeBlocks;    /* allocations of 1 MiB or more while watching */

/* The environment read from environ: no call into the C library, which
 * could come back here. */
static char *LookUp(const char *name)
{
    size_t n = strlen(name);
    char **e;
    for (e = environ; e && *e; ++e)
        if (strncmp(*e, name, n) == 0 && (*e)[n] == '=')
            return *e + n + 1;
    return NULL;
}

static void NoteEnvRead(const char *name)
{
    if (!gWatching)
        return;
    ++gEnvReads;
    snprintf(gEnvLast, sizeof gEnvLast, "%s", name);
}

char *getenv(const char *name)
{
    NoteEnvRead(name);
    return LookUp(name);
}

char *secure_getenv(const char *name)
{
    NoteEnvRead(name);
    return LookUp(name);
}

typedef int (*CreateFunc)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*run)(void *), void *arg)
{
    CreateFunc real = (CreateFunc)dlsym(RTLD_NEXT, "pthread_create");
    ++gThreadsStarted;
    return real ? real(thread, attr, run, arg) : 11 /* EAGAIN */;
}

typedef int (*AffinityFunc)(pthread_t, size_t, const cpu_set_t *);
typedef int (*SchedAffinityFunc)(pid_t, size_t, const cpu_set_t *);
static long gAffinitySet; /* pthread_setaffinity_np and sched_setaffinity, always */

int pthread_setaffinity_np(pthread_t thread, size_t size, const cpu_set_t *set)
{
    AffinityFunc real = (AffinityFunc)dlsym(RTLD_NEXT, "pthread_setaffinity_np");
    ++gAffinitySet;
    return real ? real(thread, size, set) : 22 /* EINVAL */;
}

int sched_setaffinity(pid_t pid, size_t size, const cpu_set_t *set)
{
    SchedAffinityFunc real = (SchedAffinityFunc)dlsym(RTLD_NEXT, "sched_setaffinity");
    ++gAffinitySet;
    return real ? real(pid, size, set) : -1;
}

typedef int (*AdviseFunc)(void *, size_t, int);

int madvise(void *address, size_t length, int advice)
{
    AdviseFunc real = (AdviseFunc)dlsym(RTLD_NEXT, "madvise");
    if (gWatching)
        ++gAdvice;
    return real ? real(address, length, advice) : -1;
}

/* malloc and its kin, passed on to the C library's own (glibc names them
 * __libc_*), counting the large ones. */
extern void *__libc_malloc(size_t);
extern void *__libc_calloc(size_t, size_t);
extern void *__libc_realloc(void *, size_t);
extern void *__libc_memalign(size_t, size_t);
extern void __libc_free(void *);

static size_t gRefuseFrom; /* when not 0, blocks of this size and more are refused */

/* Counts a block; true when it is to be refused. */
static int NoteBlock(size_t size)
{
    if (gWatching && size >= ((size_t)1 << 20))
        ++gLargeBlocks;
    return gRefuseFrom && size >= gRefuseFrom;
}

void *malloc(size_t size)
{
    if (NoteBlock(size))
        return NULL;
    return __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    if (size && count <= (size_t)-1 / size && NoteBlock(count * size))
        return NULL;
    return __libc_calloc(count, size);
}

void *realloc(void *block, size_t size)
{
    if (NoteBlock(size))
        return NULL;
    return __libc_realloc(block, size);
}

void free(void *block)
{
    __libc_free(block);
}

int posix_memalign(void **block, size_t alignment, size_t size)
{
    if (NoteBlock(size))
        return 12 /* ENOMEM */;
    *block = __libc_memalign(alignment, size);
    return *block ? 0 : 12 /* ENOMEM */;
}

void *aligned_alloc(size_t alignment, size_t size)
{
    if (NoteBlock(size))
        return NULL;
    return __libc_memalign(alignment, size);
}

void *memalign(size_t alignment, size_t size)
{
    if (NoteBlock(size))
        return NULL;
    return __libc_memalign(alignment, size);
}

/* ---- Checks -------------------------------------------------------------- */

static int gPassed, gFailed;

static void Check(int ok, const char *format, ...)
{
    va_list args;
    if (ok) {
        ++gPassed;
        return;
    }
    ++gFailed;
    printf("FAIL: ");
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
}

static int TasksNow(void)
{
    int n = 0;
    struct dirent *e;
    DIR *d = opendir("/proc/self/task");
    if (!d)
        return -1;
    while ((e = readdir(d)) != NULL)
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

/* Peak resident set so far, in bytes. */
static long long PeakRss(void)
{
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (long long)u.ru_maxrss * 1024;
}

/* ---- Files --------------------------------------------------------------- */

typedef struct {
    unsigned char *data;
    size_t size;
} Buffer;

static int ReadWhole(const char *path, Buffer *b)
{
    FILE *fp = fopen(path, "rb");
    long n;
    if (!fp)
        return 0;
    fseek(fp, 0, SEEK_END);
    n = ftell(fp);
    fseek(fp, 0, SEEK_SET);
    b->size = n > 0 ? (size_t)n : 0;
    b->data = malloc(b->size ? b->size : 1);
    if (!b->data || fread(b->data, 1, b->size, fp) != b->size) {
        fclose(fp);
        return 0;
    }
    fclose(fp);
    return 1;
}

/* A write function's output, grown as it arrives. */
static int Collect(void *user, const void *data, size_t size)
{
    Buffer *b = user;
    unsigned char *grown = realloc(b->data, b->size + size);
    if (!grown)
        return GIF_ERROR;
    memcpy(grown + b->size, data, size);
    b->data = grown;
    b->size += size;
    return GIF_OK;
}

/* Copies in's screen, images and trailing extensions to out and writes
 * them (EGifSpew frees out; a failure closes it here). */
static int SpewCopy(GifFile *out, const GifFile *in)
{
    int i, ok = 1;
    out->ScreenWidth = in->ScreenWidth;
    out->ScreenHeight = in->ScreenHeight;
    out->ColorResolution = in->ColorResolution;
    out->BackgroundColor = in->BackgroundColor;
    if (in->ScreenMap)
        out->ScreenMap = MakeMapObject(in->ScreenMap->Count, in->ScreenMap->Entries);
    for (i = 0; i < in->ImageTotal && ok; ++i)
        ok = MakeSavedImage(out, &in->Images[i]) != NULL;
    if (ok)
        ok = CopyTrailingExtensions(out, in) == GIF_OK;
    if (!ok || EGifSpew(out) == GIF_ERROR) {
        EGifCloseFile(out);
        return 0;
    }
    return 1;
}

/* Whether two decoded files hold the same screen and pictures. */
static int SamePictures(const GifFile *a, const GifFile *b)
{
    int i;
    if (a->ScreenWidth != b->ScreenWidth || a->ScreenHeight != b->ScreenHeight ||
        a->ImageTotal != b->ImageTotal)
        return 0;
    for (i = 0; i < a->ImageTotal; ++i) {
        const ImageDesc *da = &a->Images[i].Desc, *db = &b->Images[i].Desc;
        size_t n = (size_t)da->Width * (size_t)da->Height;
        if (da->Left != db->Left || da->Top != db->Top || da->Width != db->Width ||
            da->Height != db->Height || da->Interlace != db->Interlace)
            return 0;
        if (n && (!a->Images[i].Pixels || !b->Images[i].Pixels ||
                  memcmp(a->Images[i].Pixels, b->Images[i].Pixels, n) != 0))
            return 0;
    }
    return 1;
}

/* Decodes a file from memory; when it reads, writes it to memory and
 * through a write function, which must give the same bytes, which must
 * read back as the same pictures. */
static void RoundTrip(const char *path, int *decoded)
{
    Buffer file = {NULL, 0}, viaFunction = {NULL, 0};
    void *memory = NULL;
    size_t memorySize = 0;
    GifFile *in, *out, *back;
    if (!ReadWhole(path, &file)) {
        Check(0, "%s: cannot read it", path);
        free(file.data);
        return;
    }
    in = DGifOpenMemory(file.data, file.size);
    if (!in || DGifSlurp(in) == GIF_ERROR) {
        /* A damaged file: failing cleanly is all that is asked. */
        Check(GifLastError() != GIF_ERR_NONE, "%s: a failure without an error code", path);
        if (in)
            DGifCloseFile(in);
        free(file.data);
        return;
    }
    ++*decoded;
    out = EGifOpenMemory(&memory, &memorySize, NULL);
    Check(out && SpewCopy(out, in) && memory, "%s: writing to memory failed (%d)", path,
          GifLastError());
    out = EGifOpenWrite(Collect, &viaFunction, NULL);
    Check(out && SpewCopy(out, in), "%s: writing through a function failed (%d)", path,
          GifLastError());
    Check(memorySize == viaFunction.size && memorySize > 0 &&
              memcmp(memory, viaFunction.data, memorySize) == 0,
          "%s: memory and function outputs differ (%zu and %zu bytes)", path, memorySize,
          viaFunction.size);
    back = DGifOpenMemory(memory, memorySize);
    Check(back && DGifSlurp(back) == GIF_OK && SamePictures(in, back),
          "%s: the copy does not read back as the file", path);
    if (back)
        DGifCloseFile(back);
    DGifCloseFile(in);
    free(memory);
    free(viaFunction.data);
    free(file.data);
}

static int ByName(const void *a, const void *b)
{
    return strcmp(*(char *const *)a, *(char *const *)b);
}

/* Every .gif file of dir, run through RoundTrip in name order. */
static int RoundTripFolder(const char *dir, int *decoded)
{
    char *names[1024];
    int count = 0, i;
    struct dirent *e;
    DIR *d = opendir(dir);
    if (!d) {
        Check(0, "%s: cannot open the folder", dir);
        return 0;
    }
    while ((e = readdir(d)) != NULL && count < 1024) {
        size_t n = strlen(e->d_name);
        if (n > 4 && strcmp(e->d_name + n - 4, ".gif") == 0) {
            names[count] = malloc(strlen(dir) + n + 2);
            sprintf(names[count], "%s/%s", dir, e->d_name);
            ++count;
        }
    }
    closedir(d);
    qsort(names, (size_t)count, sizeof names[0], ByName);
    for (i = 0; i < count; ++i) {
        RoundTrip(names[i], decoded);
        free(names[i]);
    }
    return count;
}

/* ---- Memory of decoded pictures ------------------------------------------ */

enum { kSide = 1030, kKept = 40 };

/* The pixels of a 1030x1030 picture of 256 colours, or null. */
static GifPixelType *PicturePixels(void)
{
    GifPixelType *pixels = malloc((size_t)kSide * kSide);
    int x, y;
    for (y = 0; pixels && y < kSide; ++y)
        for (x = 0; x < kSide; ++x)
            pixels[(size_t)y * kSide + (size_t)x] = (GifPixelType)((x / 4 + y / 8 + x * y % 7) & 255);
    return pixels;
}

/* Writes the picture's screen, descriptor and pixels to f: whether every
 * call succeeded. */
static int PutPicture(GifFile *f, const GifPixelType *pixels, const ColorMap *map)
{
    return EGifPutScreenDesc(f, kSide, kSide, 8, 0, map) == GIF_OK &&
           EGifPutImageDesc(f, 0, 0, kSide, kSide, 0, NULL) == GIF_OK &&
           EGifPutImagePixels(f, pixels) == GIF_OK;
}

/* The picture written to memory. */
static int MakePicture(void **data, size_t *size)
{
    GifPixelType *pixels = PicturePixels();
    ColorMap *map = MakeMapObject(256, NULL);
    GifFile *f = EGifOpenMemory(data, size, NULL);
    int ok = pixels && map && f && PutPicture(f, pixels, map);
    ok = f && EGifCloseFile(f) == GIF_OK && ok;
    FreeMapObject(map);
    free(pixels);
    return ok;
}

/* Decodes the picture 40 times, keeping every handle: the peak RSS may
 * grow by 1.1 times the pixels held plus 2 MiB over what the process had
 * before (there: the program, the C and C++ runtimes, the encoder's tables,
 * the picture's file; some 6 to 8 MiB here). */
static void KeepDecodedPictures(void)
{
    void *file = NULL;
    size_t size = 0;
    GifFile *kept[kKept];
    long long before, after, pixels = (long long)kKept * kSide * kSide, bound;
    int i, ok = 1;
    if (!MakePicture(&file, &size)) {
        Check(0, "writing the 1030x1030 picture failed (%d)", GifLastError());
        free(file);
        return;
    }
    before = PeakRss();
    for (i = 0; i < kKept; ++i) {
        kept[i] = DGifOpenMemory(file, size);
        if (!kept[i] || DGifSlurp(kept[i]) == GIF_ERROR || kept[i]->ImageTotal != 1)
            ok = 0;
    }
    after = PeakRss();
    Check(ok, "decoding the 1030x1030 picture failed (%d)", GifLastError());
    bound = pixels + pixels / 10 + (2 << 20);
    printf("peak RSS %.1f MiB before, %.1f MiB with %d pictures kept (%.1f MiB of pixels): "
           "%.3f x the pixels over the start, bound %.1f MiB\n",
           before / 1048576.0, after / 1048576.0, kKept, pixels / 1048576.0,
           (double)(after - before) / (double)pixels, bound / 1048576.0);
    Check(after - before <= bound, "peak RSS grew by %lld bytes, more than %lld", after - before,
          bound);
    for (i = 0; i < kKept; ++i)
        if (kept[i])
            DGifCloseFile(kept[i]);
    free(file);
}

/* ---- A file over the pixel limit ----------------------------------------- */

/* 65535x65535 pixels promised, some data given: with a limit the slurp
 * fails at the descriptor and asks for no large block; without one, it
 * does ask (which shows the counting works). */
static void OverTheLimit(void)
{
    static const unsigned char gif[] = {'G', 'I', 'F', '8', '9', 'a', 0xff, 0xff, 0xff, 0xff,
                                        0,   0,   0,   ',', 0,   0,   0,    0,    0xff, 0xff,
                                        0xff, 0xff, 0, 8,  3,   0x00, 0x01, 0x00, 0,    ';'};
    GifOptions options;
    GifFile *f;
    int limits;
    GifInitOptions(&options);
    for (limits = 0; limits < 3; ++limits) {
        int result, error;
        options.MaxImagePixels = limits == 1 ? 1000000 : 0;
        options.MaxFilePixels = limits == 2 ? 1000000 : 0;
        f = DGifOpenMemoryWith(gif, sizeof gif, &options);
        gLargeBlocks = 0;
        result = f ? DGifSlurp(f) : GIF_ERROR;
        error = GifLastError();
        if (f)
            DGifCloseFile(f);
        if (limits == 0) {
            Check(result == GIF_ERROR && gLargeBlocks > 0,
                  "without a limit: result %d, %ld large blocks", result, gLargeBlocks);
            continue;
        }
        Check(result == GIF_ERROR && error == D_GIF_ERR_OVER_LIMIT,
              "over the %s limit: result %d, error %d", limits == 1 ? "image" : "file", result,
              error);
        Check(gLargeBlocks == 0, "over the %s limit: %ld large blocks asked for",
              limits == 1 ? "image" : "file", gLargeBlocks);
    }
}

/* ---- Output to memory short of memory ------------------------------------ */

/* The picture written to memory while blocks of 256 KiB and more are
 * refused: the call that could not grow the output, or the close, fails
 * with E_GIF_ERR_NOT_ENOUGH_MEM, and the close hands over what was written
 * before, the start of the whole file. */
static void MemoryOutputShortOfMemory(void)
{
    void *whole = NULL, *part = NULL;
    size_t wholeSize = 0, partSize = 0;
    GifPixelType *pixels = PicturePixels();
    ColorMap *map = MakeMapObject(256, NULL);
    GifFile *f;
    int put, closed, error;
    if (!pixels || !map || !MakePicture(&whole, &wholeSize)) {
        Check(0, "writing the 1030x1030 picture failed (%d)", GifLastError());
        free(pixels);
        FreeMapObject(map);
        free(whole);
        return;
    }
    f = EGifOpenMemory(&part, &partSize, NULL);
    gRefuseFrom = (size_t)256 << 10;
    put = f && PutPicture(f, pixels, map);
    error = GifLastError();
    closed = f ? EGifCloseFile(f) : GIF_ERROR;
    if (put)
        error = GifLastError();
    gRefuseFrom = 0;
    Check(wholeSize > ((size_t)256 << 10), "the picture takes only %zu bytes", wholeSize);
    Check(closed == GIF_ERROR && error == E_GIF_ERR_NOT_ENOUGH_MEM,
          "short of memory: put %d, close %d, error %d", put, closed, error);
    Check(part && partSize > 0 && partSize < wholeSize && memcmp(part, whole, partSize) == 0,
          "short of memory: %zu bytes handed over, not the start of the %zu", partSize,
          wholeSize);
    free(part);
    free(whole);
    free(pixels);
    FreeMapObject(map);
}

/* ---- Threads when asked -------------------------------------------------- */

/* With two threads for the handle, a large picture written line by line is
 * coded behind the caller: threads are started, and counted here (which
 * shows the counting sees the library's threads). */
static void ThreadsWhenAsked(void)
{
    GifOptions options;
    GifPixelType *row = malloc(kSide);
    ColorMap *map = MakeMapObject(256, NULL);
    void *data = NULL;
    size_t size = 0;
    GifFile *f;
    long before = gThreadsStarted;
    int ok, x, y;
    GifInitOptions(&options);
    options.Threads = 2;
    f = EGifOpenMemory(&data, &size, &options);
    ok = row && map && f && EGifPutScreenDesc(f, kSide, kSide, 8, 0, map) == GIF_OK &&
         EGifPutImageDesc(f, 0, 0, kSide, kSide, 0, NULL) == GIF_OK;
    for (y = 0; ok && y < kSide; ++y) {
        for (x = 0; x < kSide; ++x)
            row[x] = (GifPixelType)((x * 37 + y * 11 + x * y % 13) & 255);
        ok = EGifPutLine(f, row, kSide) == GIF_OK;
    }
    ok = f && EGifCloseFile(f) == GIF_OK && ok;
    Check(ok, "writing with two threads failed (%d)", GifLastError());
    Check(gThreadsStarted > before, "two threads asked for, none started");
    FreeMapObject(map);
    free(row);
    free(data);
}

int main(int argc, char **argv)
{
    cpu_set_t affinityBefore, affinityAfter;
    struct sigaction pipeBefore, pipeAfter;
    int tasksBefore, tasksAfter, i, files = 0, decoded = 0;

    if (argc < 2) {
        fprintf(stderr, "usage: embed_test DIR...\n");
        return 2;
    }
    /* Our definitions are the ones the library reaches. */
    Check(dlsym(RTLD_DEFAULT, "getenv") == (void *)getenv &&
              dlsym(RTLD_DEFAULT, "madvise") == (void *)madvise &&
              dlsym(RTLD_DEFAULT, "pthread_create") == (void *)pthread_create,
          "the program's getenv, madvise and pthread_create are not the ones found first "
          "(link with -rdynamic)");
    CPU_ZERO(&affinityBefore);
    CPU_ZERO(&affinityAfter);
    sched_getaffinity(0, sizeof affinityBefore, &affinityBefore);
    sigaction(SIGPIPE, NULL, &pipeBefore);
    tasksBefore = TasksNow();
    gWatching = 1;

    KeepDecodedPictures();
    for (i = 1; i < argc; ++i)
        files += RoundTripFolder(argv[i], &decoded);
    OverTheLimit();
    MemoryOutputShortOfMemory();

    gWatching = 0;
    tasksAfter = TasksNow();
    sched_getaffinity(0, sizeof affinityAfter, &affinityAfter);
    sigaction(SIGPIPE, NULL, &pipeAfter);
    printf("%d files, %d decoded and written again\n", files, decoded);
    Check(files >= 100, "only %d files", files);
    Check(gThreadsStarted == 0, "%ld threads started", gThreadsStarted);
    Check(tasksBefore == 1 && tasksAfter == tasksBefore, "threads: %d before, %d after",
          tasksBefore, tasksAfter);
    Check(CPU_EQUAL(&affinityBefore, &affinityAfter), "the processor affinity changed");
    Check(gAffinitySet == 0, "%ld calls setting an affinity", gAffinitySet);
    Check(pipeBefore.sa_handler == pipeAfter.sa_handler, "SIGPIPE handling changed");
    Check(gEnvReads == 0, "%ld environment reads (the last: %s)", gEnvReads, gEnvLast);
    Check(gAdvice == 0, "%ld madvise calls", gAdvice);
    ThreadsWhenAsked();
    Check(gAffinitySet == 0, "%ld calls setting an affinity with threads", gAffinitySet);
    printf("%d passed, %d failed\n", gPassed, gFailed);
    return gFailed == 0 ? 0 : 1;
}
