// gifinfo: lists the records of a GIF file, decoding each image as it
// comes: the record loop of the library, from C++.
//
//   cmake -S examples -B build-examples -DCMAKE_PREFIX_PATH=<prefix>
//   cmake --build build-examples && build-examples/gifinfo in.gif
#include <cstdio>
#include <cstdlib>

#include <pxgif.h>

// Prints before closing, because a failing DGifCloseFile replaces the last error. Pass null when
// no handle is open; the result is the exit status.
static int Fail(const char *name, GifFile *in)
{
    std::fprintf(stderr, "gifinfo: %s: %s (error %d)\n", name, GifErrorString(GifLastError()),
                 GifLastError());
    if (in)
        DGifCloseFile(in);
    return 1;
}

// An image without a local map has a null pointer here and is listed as map 0.
static int MapCount(const ColorMap *map)
{
    return map ? map->Count : 0;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: gifinfo in.gif\n");
        return 2;
    }
    const char *name = argv[1];
    GifFile *in = DGifOpenFileName(name);
    if (!in)
        return Fail(name, nullptr);
    std::printf("screen %dx%d, map %d, background %d\n", in->ScreenWidth, in->ScreenHeight,
                MapCount(in->ScreenMap), in->BackgroundColor);

    int images = 0;
    RecordType type = UndefinedRecordType;
    do {
        if (DGifGetRecordType(in, &type) == GIF_ERROR)
            return Fail(name, in);
        if (type == ImageDescRecord) {
            if (DGifGetImageDesc(in) == GIF_ERROR)
                return Fail(name, in);
            const ImageDesc &d = in->Image;
            // Width and height are 16-bit fields, so 65535 x 65535 = 4294836225 would overflow
            // int; hence the casts before multiplying.
            size_t size = size_t(d.Width) * size_t(d.Height);
            // malloc(0) may return null, which would look like a lack of memory, so an empty image
            // gets one byte.
            GifPixelType *pixels = static_cast<GifPixelType *>(std::malloc(size ? size : 1));
            // Fail is not used here: malloc leaves the library's last error untouched.
            if (!pixels) {
                std::fprintf(stderr, "gifinfo: out of memory\n");
                DGifCloseFile(in);
                return 1;
            }
            if (DGifGetImagePixels(in, pixels) == GIF_ERROR) {
                std::free(pixels);
                return Fail(name, in);
            }
            unsigned long sum = 0;
            for (size_t i = 0; i < size; ++i)
                sum += pixels[i];
            std::free(pixels);
            std::printf("image %d: %dx%d at %d,%d%s, map %d, pixel sum %lu\n", ++images, d.Width,
                        d.Height, d.Left, d.Top, d.Interlace ? ", interlaced" : "",
                        MapCount(d.LocalMap), sum);
        } else if (type == ExtensionRecord) {
            int code = 0, blocks = 0, bytes = 0;
            GifByteType *block = nullptr;
            if (DGifGetExtension(in, &code, &block) == GIF_ERROR)
                return Fail(name, in);
            // A null block marks the end of the extension. block[0] is the length byte and is not
            // counted itself: blocks of 11 and 3 bytes give 2 blocks, 14 bytes. The length is
            // added before the next call, which reuses the same buffer.
            while (block) {
                ++blocks;
                bytes += block[0];
                if (DGifGetExtensionNext(in, &block) == GIF_ERROR)
                    return Fail(name, in);
            }
            std::printf("extension %02x: %d block(s), %d bytes\n", code, blocks, bytes);
        }
    } while (type != TerminateRecord);

    // DGifCloseFile frees the handle even when it reports an error, so Fail gets null.
    if (DGifCloseFile(in) == GIF_ERROR)
        return Fail(name, nullptr);
    std::printf("%d image(s)\n", images);
    return 0;
}
