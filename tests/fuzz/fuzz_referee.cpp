// Fuzz target with an independent decoder as referee (stb_image, see
// stb_gif.h). Every input is used twice:
//
// 1. As a GIF file, decoded by our library (the records up to the first
//    image, then its pixels) and by stb_image (its first frame). Where both
//    accept the file, every pixel of the first image that lies on the screen
//    must have the same colour in both: its index mapped through the image's
//    map (local, else global); images of LZW code size 0 are left out (see
//    docs/decoder-policy.md). Pixels whose index is past the map, or is the
//    transparent index of a graphic control extension before the image, are
//    left out of the colour comparison (stb_image leaves them unpainted:
//    alpha 0, which is checked for the transparent index). What stb_image
//    refuses that we accept, and the other way round, is listed in
//    docs/decoder-policy.md; neither is compared.
// 2. As a description of one to three small images (the layout is at
//    Describe), encoded by our library and decoded by stb_image: every frame
//    stb_image composes must show each image's pixels through its map over
//    the frames before it.
//
// A difference prints where it is and aborts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_bytes.h"
#include "gif_check.h"
#include "pxgif.h"
#include "stb_gif.h"

namespace {

using gifcheck::Expect;

// Screens and images up to this many pixels are compared; stb_image holds
// nine bytes for every pixel of the screen.
constexpr uint64_t kMaxPixels = 1 << 22;

[[noreturn]] void Differ(const char *what, int x, int y, const uint8_t *stb, const RgbColor *ours)
{
    std::fprintf(stderr, "referee: %s at (%d, %d): stb_image %d %d %d alpha %d, ours %d %d %d\n",
                 what, x, y, stb[0], stb[1], stb[2], stb[3], ours ? ours->Red : -1,
                 ours ? ours->Green : -1, ours ? ours->Blue : -1);
    std::abort();
}

// ---- 1. The same bytes through both decoders ------------------------------

struct FirstImage {
    ImageDesc desc;
    std::vector<RgbColor> map;        // the map the image is drawn with
    std::vector<GifPixelType> pixels; // picture order
    int transparent;                  // -1: none
    int codeSize;                     // LZW minimum code size
};

// Our decoding of the first image; false when we refuse it (or it is too
// large to compare).
bool OurFirstImage(const uint8_t *data, size_t size, FirstImage *out)
{
    GifFile *in = DGifOpenMemory(data, size);
    if (!in)
        return false;
    bool ok = false;
    out->transparent = -1;
    RecordType type = UndefinedRecordType;
    while (DGifGetRecordType(in, &type) && type != TerminateRecord) {
        if (type == ExtensionRecord) {
            int code = 0;
            GifByteType *block = nullptr;
            if (!DGifGetExtension(in, &code, &block))
                break;
            // A graphic control extension sets or clears the transparent
            // index of the images after it.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4)
                out->transparent = (block[1] & 1) ? block[4] : -1;
            continue;
        }
        if (!DGifGetImageDesc(in))
            break;
        out->desc = in->Image;
        out->codeSize = DGifGetCodeSize(in);
        out->desc.LocalMap = nullptr;
        const ColorMap *map = in->Image.LocalMap ? in->Image.LocalMap : in->ScreenMap;
        if (map)
            out->map = gifcheck::Colours(map);
        uint64_t total =
            static_cast<uint64_t>(out->desc.Width) * static_cast<uint64_t>(out->desc.Height);
        if (total > kMaxPixels)
            break;
        out->pixels.resize(static_cast<size_t>(total));
        ok = total == 0 || DGifGetImagePixels(in, out->pixels.data());
        break;
    }
    DGifCloseFile(in);
    return ok;
}

void CompareDecoders(const uint8_t *data, size_t size)
{
    if (size < 10)
        return;
    uint64_t screen = static_cast<uint64_t>(data[6] | data[7] << 8) * (data[8] | data[9] << 8);
    if (screen > kMaxPixels)
        return;
    FirstImage ours;
    if (!OurFirstImage(data, size, &ours))
        return;
    int width = 0, height = 0;
    uint8_t *stb = StbFirstFrame(data, size, &width, &height);
    if (!stb)
        return;
    GifFile *in = DGifOpenMemory(data, size);
    Expect(in != nullptr, "reopen");
    Expect(width == in->ScreenWidth && height == in->ScreenHeight, "screen size");
    DGifCloseFile(in);
    // Under code size 0 stb_image keeps 1-bit codes until its table reaches
    // 4 entries; here the width grows by the rule of every other size.
    if (ours.codeSize == 0) {
        StbFree(stb);
        return;
    }
    const ImageDesc &d = ours.desc;
    for (int y = 0; y < d.Height; ++y) {
        for (int x = 0; x < d.Width; ++x) {
            int sx = d.Left + x, sy = d.Top + y;
            if (sx >= width || sy >= height)
                continue; // off the screen: stb_image refuses such images
            unsigned index = ours.pixels[static_cast<size_t>(y) * d.Width + x];
            const uint8_t *p = stb + (static_cast<size_t>(sy) * width + sx) * 4;
            if (index >= ours.map.size())
                continue; // no colour defined
            if (static_cast<int>(index) == ours.transparent) {
                if (p[3] != 0)
                    Differ("transparent pixel painted", sx, sy, p, nullptr);
                continue;
            }
            const RgbColor &c = ours.map[index];
            if (p[0] != c.Red || p[1] != c.Green || p[2] != c.Blue || p[3] != 255)
                Differ("pixel", sx, sy, p, &c);
        }
    }
    StbFree(stb);
}

// ---- 2. Our encoder's output through stb_image ----------------------------

struct Image {
    int left, top, width, height;
    bool interlace, byLines;
    std::vector<RgbColor> local; // empty: the screen map
    std::vector<GifPixelType> pixels;
};

std::vector<RgbColor> Colours(InputReader &in, int depth)
{
    std::vector<RgbColor> colours(static_cast<size_t>(1) << depth);
    unsigned seed = TakeByte(in);
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = RgbColor{static_cast<unsigned char>(seed + i * 11),
                              static_cast<unsigned char>(seed * 5 + i * 3),
                              static_cast<unsigned char>((seed ^ i) * 7)};
    return colours;
}

// Layout: flags (images - 1 = flags % 3, screen depth 1 + (flags >> 2) % 8),
// screen colour seed; per image: width % 41, height % 41, mode (bit 0
// interlaced, bit 1 by lines, bit 2 local map of depth 1 + (mode >> 3) % 8),
// local colour seed when bit 2 is set, left % 5, top % 5; then pixel bytes,
// masked to the image's map.
std::vector<uint8_t> EncodeImages(InputReader &in, std::vector<Image> *images,
                                  std::vector<RgbColor> *screenMap, int *screenWidth,
                                  int *screenHeight)
{
    unsigned flags = TakeByte(in);
    int count = 1 + static_cast<int>(flags % 3);
    int depth = 1 + static_cast<int>((flags >> 2) % 8);
    *screenMap = Colours(in, depth);
    *screenWidth = 1;
    *screenHeight = 1;
    for (int i = 0; i < count; ++i) {
        Image image;
        image.width = static_cast<int>(TakeByte(in) % 41);
        image.height = static_cast<int>(TakeByte(in) % 41);
        unsigned mode = TakeByte(in);
        image.interlace = mode & 1;
        image.byLines = mode & 2;
        int imageDepth = depth;
        if (mode & 4) {
            imageDepth = 1 + static_cast<int>((mode >> 3) % 8);
            image.local = Colours(in, imageDepth);
        }
        image.left = static_cast<int>(TakeByte(in) % 5);
        image.top = static_cast<int>(TakeByte(in) % 5);
        image.pixels.resize(static_cast<size_t>(image.width) * image.height);
        size_t start = in.next < in.size ? in.next : in.size;
        size_t rest = in.size - start;
        for (size_t k = 0; k < image.pixels.size(); ++k) {
            unsigned v = static_cast<unsigned>(i * 53 + k / (rest ? rest : 1));
            if (rest)
                v += in.data[start + k % rest];
            image.pixels[k] = static_cast<GifPixelType>(v & ((1u << imageDepth) - 1));
        }
        if (image.left + image.width > *screenWidth)
            *screenWidth = image.left + image.width;
        if (image.top + image.height > *screenHeight)
            *screenHeight = image.top + image.height;
        images->push_back(image);
    }

    int fd = gifcheck::MemoryFile();
    GifFile *out = EGifOpenFileHandle(dup(fd));
    Expect(out != nullptr, "output opens");
    ColorMap *map = MakeMapObject(static_cast<int>(screenMap->size()), screenMap->data());
    Expect(EGifPutScreenDesc(out, *screenWidth, *screenHeight, depth, 0, map) == GIF_OK,
           "screen written");
    FreeMapObject(map);
    for (const Image &image : *images) {
        ColorMap *local = image.local.empty() ? nullptr
                                              : MakeMapObject(static_cast<int>(image.local.size()),
                                                              image.local.data());
        Expect(EGifPutImageDesc(out, image.left, image.top, image.width, image.height,
                                image.interlace, local) == GIF_OK,
               "descriptor written");
        FreeMapObject(local);
        if (!image.byLines) {
            Expect(EGifPutImagePixels(out, image.pixels.data()) == GIF_OK, "pixels written");
            continue;
        }
        for (int row : gifcheck::StoredRows(image.height, image.interlace))
            Expect(EGifPutLine(out, image.pixels.data() + static_cast<size_t>(row) * image.width,
                               image.width) == GIF_OK,
                   "line written");
    }
    Expect(EGifCloseFile(out) == GIF_OK, "output closed");
    return gifcheck::Contents(fd);
}

void CheckEncoder(const uint8_t *data, size_t size)
{
    InputReader in = {data, size, 0};
    std::vector<Image> images;
    std::vector<RgbColor> screenMap;
    int screenWidth = 0, screenHeight = 0;
    std::vector<uint8_t> bytes = EncodeImages(in, &images, &screenMap, &screenWidth, &screenHeight);
    int width = 0, height = 0, frames = 0;
    uint8_t *stb = StbFrames(bytes.data(), bytes.size(), &width, &height, &frames);
    Expect(stb != nullptr, "stb_image reads our file");
    Expect(width == screenWidth && height == screenHeight, "stb_image screen size");
    Expect(frames == static_cast<int>(images.size()), "stb_image frame count");
    // The frames as stb_image composes them: transparent black at first
    // (the background index is 0, so nothing fills it), each image painted
    // over the frame before.
    std::vector<uint8_t> canvas(static_cast<size_t>(width) * height * 4, 0);
    for (size_t f = 0; f < images.size(); ++f) {
        const Image &image = images[f];
        const std::vector<RgbColor> &map = image.local.empty() ? screenMap : image.local;
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const RgbColor &c = map[image.pixels[static_cast<size_t>(y) * image.width + x]];
                uint8_t *p =
                    &canvas[(static_cast<size_t>(image.top + y) * width + image.left + x) * 4];
                p[0] = c.Red;
                p[1] = c.Green;
                p[2] = c.Blue;
                p[3] = 255;
            }
        const uint8_t *frame = stb + f * canvas.size();
        for (size_t k = 0; k < canvas.size(); k += 4)
            if (std::memcmp(frame + k, &canvas[k], 4) != 0) {
                RgbColor want = {canvas[k], canvas[k + 1], canvas[k + 2]};
                int pixel = static_cast<int>(k / 4);
                Differ("encoded pixel", pixel % width, pixel / width, frame + k, &want);
            }
    }
    StbFree(stb);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CompareDecoders(data, size);
    CheckEncoder(data, size);
    return 0;
}
