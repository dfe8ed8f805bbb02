/* gifpipe: copies a GIF file from standard input to standard output through
 * the library, refusing a file of more pixels than a limit. Shows a caller's
 * own input (a read function, here over a stdio stream), options per handle
 * and output to memory.
 *
 *   cc -o gifpipe gifpipe.c $(pkg-config --cflags --libs pxgif)
 *   ./gifpipe [max-pixels] < in.gif > out.gif
 */
#include <stdio.h>
#include <stdlib.h>

#include <pxgif.h>

/* The library asks for up to size bytes; we give what fread finds: 0 at
 * the end of the input, -1 when reading failed. */
static ptrdiff_t ReadStream(void *user, void *buffer, size_t size)
{
    FILE *in = (FILE *)user;
    size_t got = fread(buffer, 1, size, in);
    if (got == 0 && ferror(in))
        return -1;
    return (ptrdiff_t)got;
}

static int Fail(const char *what)
{
    fprintf(stderr, "gifpipe: %s: %s (error %d)\n", what, GifErrorString(GifLastError()),
            GifLastError());
    return 1;
}

int main(int argc, char **argv)
{
    GifOptions options;
    GifFile *in, *out;
    void *data;
    size_t size;
    int i, ok;

    /* Options start from their defaults; set only what you need. A file
     * whose images hold more pixels in all fails at the descriptor that
     * passes the limit, before memory is taken for its pixels. */
    GifInitOptions(&options);
    options.MaxFilePixels = argc > 1 ? strtoull(argv[1], NULL, 10) : 50000000;

    in = DGifOpenRead(ReadStream, stdin, &options);
    if (in == NULL)
        return Fail("standard input");
    if (DGifSlurp(in) == GIF_ERROR) {
        DGifCloseFile(in);
        return Fail("standard input");
    }

    /* The copy goes to memory: the close (here inside EGifSpew) hands over
     * a block from malloc, which is ours to free. */
    out = EGifOpenMemory(&data, &size, NULL);
    if (out == NULL) {
        DGifCloseFile(in);
        return Fail("output");
    }
    out->ScreenWidth = in->ScreenWidth;
    out->ScreenHeight = in->ScreenHeight;
    out->ColorResolution = in->ColorResolution;
    out->BackgroundColor = in->BackgroundColor;
    if (in->ScreenMap != NULL)
        out->ScreenMap = MakeMapObject(in->ScreenMap->Count, in->ScreenMap->Entries);
    ok = in->ScreenMap == NULL || out->ScreenMap != NULL;
    for (i = 0; ok && i < in->ImageTotal; ++i)
        ok = MakeSavedImage(out, &in->Images[i]) != NULL;
    ok = ok && CopyTrailingExtensions(out, in) == GIF_OK;
    DGifCloseFile(in);
    /* EGifSpew writes everything and frees out; when it fails (or is not
     * called), out is still open and EGifCloseFile frees it. Either way the
     * bytes written are then in data, ours to free. */
    if (!ok || EGifSpew(out) == GIF_ERROR) {
        EGifCloseFile(out);
        free(data);
        return Fail("output");
    }

    ok = fwrite(data, 1, size, stdout) == size && fflush(stdout) == 0;
    free(data);
    if (!ok) {
        fprintf(stderr, "gifpipe: standard output: write failed\n");
        return 1;
    }
    return 0;
}
