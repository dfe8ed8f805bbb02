/* gifgrey: copies a GIF file with every colour turned to its grey level.
 * Reads the whole input, copies its screen, images and extensions, turns
 * the copies' colour maps grey and writes them out; pixels stay as they are.
 *
 *   cc -o gifgrey gifgrey.c $(pkg-config --cflags --libs pxgif)
 *   ./gifgrey in.gif out.gif
 */
#include <stdio.h>

#include <pxgif.h>

/* Each colour becomes the grey of the same brightness (ITU-R BT.601). */
static void MakeGrey(ColorMap *map)
{
    int i;
    if (map == NULL)
        return;
    for (i = 0; i < map->Count; ++i) {
        RgbColor *c = &map->Entries[i];
        int grey = (299 * c->Red + 587 * c->Green + 114 * c->Blue + 500) / 1000;
        c->Red = c->Green = c->Blue = (unsigned char)grey;
    }
}

/* Prints what went wrong and closes what is open. */
static int Fail(const char *what, GifFile *in, GifFile *out)
{
    fprintf(stderr, "gifgrey: %s: %s (error %d)\n", what,
            GifErrorString(GifLastError()), GifLastError());
    if (in != NULL)
        DGifCloseFile(in);
    if (out != NULL)
        EGifCloseFile(out);
    return 1;
}

int main(int argc, char **argv)
{
    GifFile *in, *out;
    int i;

    if (argc != 3) {
        fprintf(stderr, "usage: gifgrey in.gif out.gif\n");
        return 2;
    }
    in = DGifOpenFileName(argv[1]);
    if (in == NULL)
        return Fail(argv[1], NULL, NULL);
    if (DGifSlurp(in) == GIF_ERROR)
        return Fail(argv[1], in, NULL);
    printf("%s: %dx%d, %d image(s)\n", argv[1], in->ScreenWidth,
           in->ScreenHeight, in->ImageTotal);

    out = EGifOpenFileName(argv[2], 0);
    if (out == NULL)
        return Fail(argv[2], in, NULL);
    out->ScreenWidth = in->ScreenWidth;
    out->ScreenHeight = in->ScreenHeight;
    out->ColorResolution = in->ColorResolution;
    out->BackgroundColor = in->BackgroundColor;
    if (in->ScreenMap != NULL) {
        out->ScreenMap = MakeMapObject(in->ScreenMap->Count, in->ScreenMap->Entries);
        if (out->ScreenMap == NULL)
            return Fail("screen map", in, out);
        MakeGrey(out->ScreenMap);
    }
    for (i = 0; i < in->ImageTotal; ++i) {
        /* A deep copy: descriptor, local map, pixels, extension blocks. */
        SavedImage *image = MakeSavedImage(out, &in->Images[i]);
        if (image == NULL)
            return Fail("image", in, out);
        MakeGrey(image->Desc.LocalMap);
    }
    if (CopyTrailingExtensions(out, in) == GIF_ERROR)
        return Fail("extensions", in, out);
    DGifCloseFile(in);

    /* EGifSpew writes everything and frees out; when it fails, out is
     * still open and EGifCloseFile frees it. */
    if (EGifSpew(out) == GIF_ERROR)
        return Fail(argv[2], NULL, out);
    return 0;
}
