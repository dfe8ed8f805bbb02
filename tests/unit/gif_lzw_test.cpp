// LZW decoding vectors built code by code, the decoder's tolerance and
// strictness on damaged data, and encoder/decoder round trips across code
// sizes, widths, interlacing and line splitting.
#include "pxgif.h"
#include "gif_test_files.h"
#include "lzw.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

Bytes SubBlocks(const Bytes &data, size_t size, bool terminator = true)
{
    Bytes out;
    for (size_t i = 0; i < data.size(); i += size) {
        size_t n = std::min(size, data.size() - i);
        out.push_back(static_cast<uint8_t>(n));
        out.insert(out.end(), data.begin() + static_cast<long>(i),
                   data.begin() + static_cast<long>(i + n));
    }
    if (terminator)
        out.push_back(0);
    return out;
}

// A GIF without colour maps holding one image of the given LZW data.
Bytes OneImageGif(int width, int height, int codeSize, const Bytes &lzw, size_t blockSize = 255,
                  bool interlace = false)
{
    Bytes g = {'G',
               'I',
               'F',
               '8',
               '9',
               'a',
               static_cast<uint8_t>(width),
               static_cast<uint8_t>(width >> 8),
               static_cast<uint8_t>(height),
               static_cast<uint8_t>(height >> 8),
               0x70,
               0,
               0};
    Bytes desc = {',',
                  0,
                  0,
                  0,
                  0,
                  static_cast<uint8_t>(width),
                  static_cast<uint8_t>(width >> 8),
                  static_cast<uint8_t>(height),
                  static_cast<uint8_t>(height >> 8),
                  static_cast<uint8_t>(interlace ? 0x40 : 0),
                  static_cast<uint8_t>(codeSize)};
    g.insert(g.end(), desc.begin(), desc.end());
    Bytes blocks = SubBlocks(lzw, blockSize);
    g.insert(g.end(), blocks.begin(), blocks.end());
    g.push_back(';');
    return g;
}

struct Decoded {
    int status = GIF_OK; // GIF_OK or the error code
    std::vector<Bytes> images;
};

// Decodes every image with DGifGetLine in chunks of `chunk` pixels.
Decoded DecodeLines(const Bytes &gif, int chunk = 1 << 30)
{
    Decoded result;
    GifFile *f = DGifOpenMemory(gif.data(), gif.size());
    if (!f) {
        result.status = GifLastError();
        return result;
    }
    RecordType type;
    do {
        if (!DGifGetRecordType(f, &type)) {
            result.status = GifLastError();
            break;
        }
        if (type == ImageDescRecord) {
            if (!DGifGetImageDesc(f)) {
                result.status = GifLastError();
                break;
            }
            int total = f->Image.Width * f->Image.Height;
            Bytes pixels(static_cast<size_t>(total));
            bool ok = true;
            for (int at = 0; at < total && ok; at += chunk)
                ok = DGifGetLine(f, pixels.data() + at, std::min(chunk, total - at));
            if (!ok) {
                result.status = GifLastError();
                break;
            }
            result.images.push_back(pixels);
        } else if (type == ExtensionRecord) {
            int code;
            GifByteType *block;
            if (!DGifGetExtension(f, &code, &block)) {
                result.status = GifLastError();
                break;
            }
            while (block && DGifGetExtensionNext(f, &block)) {
            }
        }
    } while (type != TerminateRecord);
    DGifCloseFile(f);
    return result;
}

struct Picture {
    int width, height;
    bool interlace;
    int mapSize;  // 0: no local map
    Bytes pixels; // picture order
};

// An output on tmp with a screen of w x h under a mapSize-colour screen map
// and one image filling it, ready for its pixels.
GifFile *StartImage(const TempFile &tmp, int w, int h, int mapSize)
{
    EXPECT_GE(tmp.fd, 0);
    GifFile *f = EGifOpenFileHandle(tmp.fd);
    ColorMap *map = MakeMapObject(mapSize, nullptr);
    EXPECT_TRUE(EGifPutScreenDesc(f, w, h, BitSize(mapSize), 0, map));
    FreeMapObject(map);
    EXPECT_TRUE(EGifPutImageDesc(f, 0, 0, w, h, 0, nullptr));
    return f;
}

// Encodes pictures as one file through EGifPutImagePixels (or, byLines, one
// EGifPutLine call per non-interlaced picture) and returns its bytes.
Bytes Encode(const std::vector<Picture> &pictures, int screenMapSize = 256, bool byLines = false)
{
    TempFile tmp;
    EXPECT_GE(tmp.fd, 0);
    GifFile *f = EGifOpenFileHandle(tmp.fd);
    EXPECT_NE(f, nullptr);
    ColorMap *screen = screenMapSize ? MakeMapObject(screenMapSize, nullptr) : nullptr;
    EXPECT_TRUE(EGifPutScreenDesc(f, 100, 100, 8, 0, screen));
    FreeMapObject(screen);
    for (const Picture &p : pictures) {
        ColorMap *map = p.mapSize ? MakeMapObject(p.mapSize, nullptr) : nullptr;
        EXPECT_TRUE(EGifPutImageDesc(f, 0, 0, p.width, p.height, p.interlace, map));
        FreeMapObject(map);
        if (byLines)
            EXPECT_TRUE(EGifPutLine(f, p.pixels.data(), static_cast<int>(p.pixels.size())))
                << GifLastError();
        else
            EXPECT_TRUE(EGifPutImagePixels(f, p.pixels.data())) << GifLastError();
    }
    EXPECT_TRUE(EGifCloseFile(f)) << GifLastError();
    return ReadFile(tmp.path);
}

// Decodes every image of gif through DGifSlurp (picture order).
std::vector<Bytes> Slurp(const Bytes &gif)
{
    std::vector<Bytes> images;
    GifFile *f = DGifOpenMemory(gif.data(), gif.size());
    EXPECT_NE(f, nullptr);
    if (!f)
        return images;
    EXPECT_TRUE(DGifSlurp(f)) << GifLastError();
    for (int i = 0; i < f->ImageTotal; ++i) {
        const SavedImage &s = f->Images[i];
        size_t n = static_cast<size_t>(s.Desc.Width) * static_cast<size_t>(s.Desc.Height);
        images.emplace_back(s.Pixels, s.Pixels + n);
    }
    DGifCloseFile(f);
    return images;
}

Bytes RandomPixels(size_t n, int bits, unsigned seed, int runLength = 1)
{
    std::mt19937 rng(seed);
    Bytes out(n);
    uint8_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i % static_cast<size_t>(runLength) == 0)
            value = static_cast<uint8_t>(rng() & ((1u << bits) - 1));
        out[i] = value;
    }
    return out;
}

// ---- Decoding vectors -------------------------------------------------------

TEST(LzwDecode, CodeSizeOneSinglePixel)
{
    // A real 1x1 file: code size 1, one block 0x32 = clear, literal 0, end.
    Bytes gif = OneImageGif(1, 1, 1, {0x32});
    Decoded d = DecodeLines(gif);
    ASSERT_EQ(d.status, GIF_OK);
    ASSERT_EQ(d.images.size(), 1u);
    EXPECT_EQ(d.images[0], Bytes({0}));
}

TEST(LzwDecode, RunOfOneColourWithKwKwK)
{
    // clear, DC, 0x102 (not yet defined: DC DC), 0x102, D9 at 9 bits.
    Bytes lzw = PackCodes({{0x100, 9}, {0xDC, 9}, {0x102, 9}, {0x102, 9}, {0xD9, 9}, {0x101, 9}});
    Decoded d = DecodeLines(OneImageGif(6, 1, 8, lzw));
    ASSERT_EQ(d.status, GIF_OK);
    EXPECT_EQ(d.images[0], Bytes({0xDC, 0xDC, 0xDC, 0xDC, 0xDC, 0xD9}));
}

TEST(LzwDecode, CodeSizeZeroWidensAfterFirstCode)
{
    // clear=1, end=2: clear@1, 0@1, then width 2: 0 defines 3="00", then
    // width 3: 3 = "00", end@3.
    Bytes lzw = PackCodes({{1, 1}, {0, 1}, {0, 2}, {3, 3}, {2, 3}});
    Decoded d = DecodeLines(OneImageGif(4, 1, 0, lzw));
    ASSERT_EQ(d.status, GIF_OK);
    EXPECT_EQ(d.images[0], Bytes({0, 0, 0, 0}));
}

TEST(LzwDecode, FirstCodeNeedNotBeClear)
{
    Bytes lzw = PackCodes({{1, 3}, {2, 3}, {6, 3}, {5, 4}});
    Decoded d = DecodeLines(OneImageGif(4, 1, 2, lzw));
    ASSERT_EQ(d.status, GIF_OK);
    EXPECT_EQ(d.images[0], Bytes({1, 2, 1, 2}));
}

// clear, then literals until the table is full (3839 of them at code size
// 8), then code 258 at 12 bits without a clear, then optionally a clear and
// a literal at 9 bits, then the end code.
Bytes FullTableStream(bool clearAfter, Bytes *expected)
{
    std::vector<std::pair<int, int>> codes = {{256, 9}};
    for (int i = 1; i <= 3839; ++i) {
        int width = i <= 255 ? 9 : i <= 767 ? 10 : i <= 1791 ? 11 : 12;
        codes.push_back({i % 251, width});
        expected->push_back(static_cast<uint8_t>(i % 251));
    }
    codes.push_back({258, 12});
    expected->push_back(1);
    expected->push_back(2);
    codes.push_back({300, 12}); // 300 = literals 43, 44
    expected->push_back(43);
    expected->push_back(44);
    if (clearAfter) {
        codes.push_back({256, 12});
        codes.push_back({7, 9});
        codes.push_back({258, 9}); // KwKwK right after the clear: 7 7
        expected->push_back(7);
        expected->push_back(7);
        expected->push_back(7);
        codes.push_back({257, 9});
    } else {
        codes.push_back({257, 12});
    }
    return PackCodes(codes);
}

TEST(LzwDecode, FullTableWithoutClearKeepsDecodingAtTwelveBits)
{
    for (bool clearAfter : {false, true}) {
        Bytes expected;
        Bytes lzw = FullTableStream(clearAfter, &expected);
        Decoded d = DecodeLines(OneImageGif(static_cast<int>(expected.size()), 1, 8, lzw));
        ASSERT_EQ(d.status, GIF_OK) << clearAfter;
        EXPECT_EQ(d.images[0], expected) << clearAfter;
    }
}

TEST(LzwDecode, StreamingIsIndependentOfBlockAndLineSizes)
{
    Bytes expected;
    Bytes lzw = FullTableStream(true, &expected);
    int width = static_cast<int>(expected.size());
    for (size_t block : {1u, 2u, 7u, 255u})
        for (int chunk : {1, 3, 64, width}) {
            Decoded d = DecodeLines(OneImageGif(width, 1, 8, lzw, block), chunk);
            ASSERT_EQ(d.status, GIF_OK) << block << " " << chunk;
            EXPECT_EQ(d.images[0], expected) << block << " " << chunk;
        }
}

TEST(LzwDecode, DamagedDataTable)
{
    struct Case {
        const char *what;
        int width, codeSize;
        Bytes lzw;
        int status;
        Bytes pixels;
    };
    const std::vector<Case> cases = {
        {"missing end code once every pixel is there",
         3,
         2,
         PackCodes({{4, 3}, {1, 3}, {2, 3}, {3, 3}}),
         GIF_OK,
         {1, 2, 3}},
        {"valid codes after the last pixel",
         2,
         2,
         PackCodes({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {1, 3}, {5, 4}}),
         GIF_OK,
         {1, 2}},
        {"bad code after the last pixel",
         2,
         2,
         PackCodes({{4, 3}, {1, 3}, {2, 3}, {7, 3}, {5, 3}}),
         GIF_OK,
         {1, 2}},
        {"end code before the last pixel",
         3,
         2,
         PackCodes({{4, 3}, {1, 3}, {2, 3}, {5, 3}}),
         D_GIF_ERR_DATA_TOO_SHORT,
         {}},
        {"data sub-blocks end before the last pixel",
         6,
         2,
         PackCodes({{4, 3}, {1, 3}, {2, 3}, {6, 3}, {3, 4}}),
         D_GIF_ERR_DATA_TOO_SHORT,
         {}},
        {"no data at all", 4, 2, {}, D_GIF_ERR_DATA_TOO_SHORT, {}},
        {"code beyond the table",
         3,
         2,
         PackCodes({{4, 3}, {1, 3}, {7, 3}, {5, 3}}),
         D_GIF_ERR_IMAGE_DEFECT,
         {}},
        {"string code right after a clear",
         3,
         2,
         PackCodes({{4, 3}, {6, 3}, {5, 3}}),
         D_GIF_ERR_IMAGE_DEFECT,
         {}},
    };
    for (const Case &c : cases) {
        Decoded d = DecodeLines(OneImageGif(c.width, 1, c.codeSize, c.lzw));
        EXPECT_EQ(d.status, c.status) << c.what;
        if (c.status == GIF_OK) {
            ASSERT_EQ(d.images.size(), 1u) << c.what;
            EXPECT_EQ(d.images[0], c.pixels) << c.what;
        }
    }
}

TEST(LzwDecode, CodeSizesNineToElevenDecodeAndTwelveFails)
{
    // Roots are pixel values whatever the size; a root past 255 is no pixel.
    for (int size = 9; size <= 11; ++size) {
        const int clear = 1 << size, w = size + 1;
        Bytes gif = OneImageGif(3, 1, size,
                                PackCodes({{clear, w}, {7, w}, {255, w}, {0, w}, {clear + 1, w}}));
        EXPECT_EQ(DecodeLines(gif).images, std::vector<Bytes>({Bytes({7, 255, 0})})) << size;
        Bytes bad =
            OneImageGif(2, 1, size, PackCodes({{clear, w}, {256, w}, {0, w}, {clear + 1, w}}));
        EXPECT_EQ(DecodeLines(bad).status, D_GIF_ERR_IMAGE_DEFECT) << size;
    }
    Bytes gif = OneImageGif(1, 1, 12, PackCodes({{0, 8}, {0, 8}}));
    EXPECT_EQ(DecodeLines(gif).status, D_GIF_ERR_BAD_CODE_SIZE);
}

TEST(LzwDecode, FileEndingInsideTheDataFails)
{
    Bytes full = OneImageGif(
        8, 1, 2,
        PackCodes({{4, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 4}, {1, 4}, {1, 4}, {1, 4}, {1, 4}, {5, 4}}),
        2);
    for (size_t cut = 24; cut < full.size() - 2; ++cut) {
        Bytes part(full.begin(), full.begin() + static_cast<long>(cut));
        int status = DecodeLines(part).status;
        EXPECT_TRUE(status == D_GIF_ERR_EOF_TOO_SOON) << cut << " " << status;
    }
}

TEST(LzwDecode, AskingForMorePixelsThanRemainFails)
{
    Bytes gif = OneImageGif(2, 1, 2, PackCodes({{4, 3}, {1, 3}, {2, 3}, {5, 3}}));
    GifFile *f = DGifOpenMemory(gif.data(), gif.size());
    ASSERT_NE(f, nullptr);
    RecordType type;
    ASSERT_TRUE(DGifGetRecordType(f, &type));
    ASSERT_TRUE(DGifGetImageDesc(f));
    GifPixelType line[4];
    ASSERT_TRUE(DGifGetLine(f, line, 1));
    EXPECT_FALSE(DGifGetLine(f, line + 1, 2));
    EXPECT_EQ(GifLastError(), D_GIF_ERR_DATA_TOO_BIG);
    // The failure sticks.
    EXPECT_FALSE(DGifGetRecordType(f, &type));
    EXPECT_EQ(GifLastError(), D_GIF_ERR_DATA_TOO_BIG);
    DGifCloseFile(f);
}

// ---- Round trips --------------------------------------------------------------

TEST(LzwRoundTrip, EveryBitDepthSizeAndInterlace)
{
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 5}, {17, 9}, {1, 13}, {64, 64}, {255, 3}};
    for (int bits = 1; bits <= 8; ++bits)
        for (auto [w, h] : sizes)
            for (bool interlace : {false, true}) {
                std::vector<Picture> pictures;
                for (int run : {1, 5}) {
                    Picture p{
                        w, h, interlace, 1 << bits,
                        RandomPixels(static_cast<size_t>(w * h), bits, 100u * bits + w + run, run)};
                    pictures.push_back(p);
                }
                Bytes gif = Encode(pictures);
                std::vector<Bytes> lines = DecodeLines(gif, w).images;
                std::vector<Bytes> slurped = Slurp(gif);
                ASSERT_EQ(slurped.size(), pictures.size());
                for (size_t i = 0; i < pictures.size(); ++i) {
                    EXPECT_EQ(slurped[i], pictures[i].pixels)
                        << bits << " bits " << w << "x" << h << " interlace " << interlace;
                    if (!interlace) {
                        EXPECT_EQ(lines[i], pictures[i].pixels);
                    }
                }
            }
}

TEST(LzwRoundTrip, CodeSizeFollowsTheMap)
{
    struct Case {
        int screenMap, localMap, codeSize;
    };
    const Case cases[] = {{2, 0, 2},    {4, 0, 2}, {8, 0, 3},  {256, 0, 8},
                          {256, 16, 4}, {0, 0, 8}, {0, 32, 5}, {5, 0, 3}};
    for (const Case &c : cases) {
        Picture p{4, 2, false, c.localMap, Bytes(8, 1)};
        Bytes gif = Encode({p}, c.screenMap, true);
        size_t at = 13 + (c.screenMap ? 3u << BitSize(c.screenMap) : 0) + 10 +
                    (c.localMap ? 3u << BitSize(c.localMap) : 0);
        ASSERT_LT(at, gif.size());
        EXPECT_EQ(gif[at], c.codeSize) << c.screenMap << " " << c.localMap;
        EXPECT_EQ(Slurp(gif)[0], p.pixels);
    }
}

TEST(LzwRoundTrip, WidthBoundariesAndFullTables)
{
    // Enough distinct pairs to cross 511/512, 1023/1024, 2047/2048 and to fill
    // the table many times over; long runs make strings of every length.
    const size_t counts[] = {300, 511, 512, 513, 1023, 1024, 1025, 2047, 2048, 2049, 5000, 200000};
    for (size_t n : counts)
        for (int run : {1, 3, 97}) {
            int w = n > 65535 ? 1000 : static_cast<int>(n);
            Picture p{w, static_cast<int>(n) / w, false, 256,
                      RandomPixels(n, 8, static_cast<unsigned>(n + run), run)};
            Bytes gif = Encode({p});
            EXPECT_EQ(Slurp(gif)[0], p.pixels) << n << " run " << run;
            EXPECT_EQ(DecodeLines(gif, 1).images[0], p.pixels) << n << " run " << run;
        }
    // A single colour: strings grow to the longest the table allows.
    Picture flat{1000, 1000, false, 4, Bytes(1000000, 3)};
    EXPECT_EQ(Slurp(Encode({flat}))[0], flat.pixels);
}

TEST(LzwRoundTrip, RunsOfEveryLengthWholeAndInPieces)
{
    // Runs of 1 to 700 pixels of a few values, so that the codes of a value
    // repeated grow long and a run meets the end of the table, of the input
    // handed over and of the image; small enough to be coded both ways.
    std::mt19937 rng(11);
    Bytes pixels;
    while (pixels.size() < 250000) {
        size_t length = 1 + rng() % (rng() % 4 == 0 ? 700 : 12);
        pixels.insert(pixels.end(), length, static_cast<uint8_t>(rng() % 3 * 70));
    }
    pixels.resize(250000);
    Picture whole{500, 500, false, 256, pixels};
    EXPECT_EQ(Slurp(Encode({whole}))[0], pixels);
    for (int piece : {1, 8, 9, 17, 500}) {
        TempFile tmp;
        GifFile *f = StartImage(tmp, 500, 500, 256);
        for (size_t at = 0; at < pixels.size(); at += static_cast<size_t>(piece))
            ASSERT_TRUE(EGifPutLine(f, pixels.data() + at,
                                    static_cast<int>(std::min<size_t>(piece, pixels.size() - at))));
        ASSERT_TRUE(EGifCloseFile(f));
        EXPECT_EQ(Slurp(ReadFile(tmp.path))[0], pixels) << "pieces of " << piece;
    }
}

TEST(LzwRoundTrip, LinesWrittenInSeveralCalls)
{
    const int w = 37, h = 11;
    Bytes pixels = RandomPixels(w * h, 4, 7, 2);
    TempFile tmp;
    GifFile *f = StartImage(tmp, w, h, 16);
    const int pieces[] = {1, 7, 0, 29, 13, 50};
    int at = 0;
    for (int i = 0; at < w * h; ++i) {
        int n = std::min(pieces[i % 6], w * h - at);
        ASSERT_TRUE(EGifPutLine(f, pixels.data() + at, n));
        at += n;
    }
    GifPixelType extra = 0;
    EXPECT_FALSE(EGifPutLine(f, &extra, 1)); // the image is complete
    EXPECT_EQ(GifLastError(), E_GIF_ERR_OUT_OF_ORDER);
    EXPECT_FALSE(EGifCloseFile(f));
    EXPECT_EQ(Slurp(ReadFile(tmp.path))[0], pixels);
}

TEST(LzwEncode, PixelTooLargeForTheCodeSizeIsRefused)
{
    TempFile tmp;
    GifFile *f = StartImage(tmp, 4, 1, 16);
    const GifPixelType line[4] = {1, 2, 16, 3};
    EXPECT_FALSE(EGifPutLine(f, line, 4));
    EXPECT_EQ(GifLastError(), E_GIF_ERR_BAD_VALUE);
    EXPECT_FALSE(EGifCloseFile(f));
    // What went out before the failure is a prefix of a GIF, never pixel data
    // the code size cannot carry.
    EXPECT_EQ(ReadFile(tmp.path).size(), 13u + 48u + 10u);
}

TEST(LzwEncode, WholeImageCodeSizeCarriesItsValues)
{
    // Written whole, an image gets the smallest code size (at least 2) that
    // carries its values, narrower or wider than its map's.
    struct Case {
        int map;
        Bytes pixels;
        int codeSize;
    };
    const Case cases[] = {
        {16, {0, 1, 15, 16, 200, 3, 3, 3, 3, 3, 128, 0, 0, 7, 8}, 8}, // past the map
        {4, {1, 5}, 3},
        {256, {1, 1, 0, 1}, 2},
        {256, {0, 0, 0, 0}, 2},
        {256, {7, 4, 2, 1}, 3},
        {256, {255, 0}, 8},
        {128, {64, 1, 2, 3}, 7},
    };
    for (const Case &c : cases) {
        Picture p{static_cast<int>(c.pixels.size()), 1, false, c.map, c.pixels};
        Bytes gif = Encode({p}, 0);
        size_t at = 13 + 10 + (3u << BitSize(c.map));
        ASSERT_LT(at, gif.size());
        EXPECT_EQ(gif[at], c.codeSize) << c.map << " colours, " << c.pixels.size() << " pixels";
        EXPECT_EQ(Slurp(gif)[0], p.pixels);
    }
}

// ---- Segment coding -----------------------------------------------------------
// An image of more than 2^19 pixels is coded in segments of 2^19 pixels on up
// to GifThreadLimit() threads and joined; the bytes must not depend on the
// number of threads nor on how the pixels are handed over.

constexpr size_t kSegment = size_t(1) << 19;

// The code size and the LZW codes (its sub-blocks joined) of the first image
// of gif (a screen map, no extensions).
std::pair<int, Bytes> ImageCodes(const Bytes &gif)
{
    size_t at = 13 + ((gif[10] & 0x80) ? 3u << ((gif[10] & 7) + 1) : 0);
    at += 10 + ((gif[at + 9] & 0x80) ? 3u << ((gif[at + 9] & 7) + 1) : 0);
    const int codeSize = gif[at++];
    Bytes data;
    for (; gif[at] != 0; at += gif[at] + 1u)
        data.insert(data.end(), gif.begin() + static_cast<long>(at + 1),
                    gif.begin() + static_cast<long>(at + 1 + gif[at]));
    return {codeSize, data};
}

// The pixel positions at which the first image of gif (a screen map, no
// extensions) has clear codes, found by walking its codes.
std::vector<size_t> ClearPositions(const Bytes &gif)
{
    const auto [codeSize, data] = ImageCodes(gif);
    const int clear = 1 << codeSize, end = clear + 1;
    std::vector<size_t> length(4096, 1), clears;
    int width = codeSize + 1, slot = end, prev = -1;
    size_t bit = 0, pixels = 0;
    while (bit + static_cast<size_t>(width) <= data.size() * 8) {
        int code = 0;
        for (int k = 0; k < width; ++k, ++bit)
            code |= ((data[bit / 8] >> (bit % 8)) & 1) << k;
        if (code == end)
            break;
        if (code == clear) {
            clears.push_back(pixels);
            width = codeSize + 1, slot = end, prev = -1;
            continue;
        }
        if (prev >= 0 && slot < 4095) { // slot: the last code defined
            length[static_cast<size_t>(++slot)] = length[static_cast<size_t>(prev)] + 1;
            if ((slot + 1) >> width && width < 12)
                ++width;
        }
        pixels += length[static_cast<size_t>(code)];
        prev = code;
    }
    return clears;
}

// Opens tmp for writing p: its screen and its image's descriptor.
GifFile *StartPicture(const TempFile &tmp, const Picture &p)
{
    GifFile *f = EGifOpenFileHandle(tmp.fd);
    ColorMap *map = MakeMapObject(p.mapSize, nullptr);
    EXPECT_TRUE(EGifPutScreenDesc(f, p.width, p.height, 8, 0, map));
    FreeMapObject(map);
    EXPECT_TRUE(EGifPutImageDesc(f, 0, 0, p.width, p.height, p.interlace, nullptr));
    return f;
}

// Writes p with at most `threads` threads: whole (piece 0) or by EGifPutLine
// calls of `piece` pixels in the order they are coded.
Bytes EncodeSegmented(const Picture &p, int threads, size_t piece)
{
    GifSetThreads(threads);
    TempFile tmp;
    GifFile *f = StartPicture(tmp, p);
    if (piece == 0) {
        EXPECT_TRUE(EGifPutImagePixels(f, p.pixels.data())) << GifLastError();
    } else {
        const size_t w = static_cast<size_t>(p.width);
        Bytes coded;
        for (int k = 0; k < p.height; ++k) {
            const size_t row = static_cast<size_t>(p.interlace ? GifInterlacedRow(p.height, k) : k);
            coded.insert(coded.end(), p.pixels.begin() + static_cast<long>(row * w),
                         p.pixels.begin() + static_cast<long>((row + 1) * w));
        }
        for (size_t at = 0; at < coded.size(); at += piece)
            EXPECT_TRUE(EGifPutLine(f, coded.data() + at,
                                    static_cast<int>(std::min(piece, coded.size() - at))))
                << GifLastError();
    }
    EXPECT_TRUE(EGifCloseFile(f)) << GifLastError();
    GifSetThreads(0);
    return ReadFile(tmp.path);
}

TEST(SegmentCoding, SameBytesOnAnyNumberOfThreadsAndDecodedAlike)
{
    struct Case {
        int width, height;
        bool interlace;
        int bits, run;
        bool cut; // coded in segments, else whole (a first segment under 1 bit a pixel)
    };
    // Boundaries mid-row; one segment and one segment plus a pixel; code
    // sizes 2 and 8; noise that fills and clears the table within a segment,
    // and runs that make long strings and an image coded whole.
    const Case cases[] = {
        {61681, 17, false, 2, 1, true},  // 2^20 + 1 pixels: a last segment of one pixel
        {61681, 17, false, 2, 9, false}, // the same size coded whole
        {1024, 512, false, 8, 1, false}, // exactly one segment: coded as before
        {1000, 3000, true, 8, 1, true},     {1000, 3000, false, 2, 1, true},
        {4096, 257, false, 8, 7, true}, // two whole segments and a part
        {2048, 1024, true, 8, 5000, false},
    };
    for (const Case &c : cases) {
        const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
        const Picture p{c.width, c.height, c.interlace, 1 << c.bits,
                        RandomPixels(n, c.bits, static_cast<unsigned>(n + c.run), c.run)};
        const Bytes whole = EncodeSegmented(p, 1, 0);
        ASSERT_FALSE(whole.empty());
        // A segment begins at every multiple of 2^19 pixels with a clear code.
        const std::vector<size_t> clears = ClearPositions(whole);
        size_t cuts = 0;
        for (size_t at = kSegment; at < n; at += kSegment)
            cuts += std::count(clears.begin(), clears.end(), at) == 1;
        EXPECT_EQ(cuts == (n - 1) / kSegment && cuts > 0, c.cut) << c.width << "x" << c.height;
        const std::vector<Bytes> images = Slurp(whole);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_TRUE(images[0] == p.pixels) << c.width << "x" << c.height;
        if (!c.interlace) {
            EXPECT_TRUE(DecodeLines(whole, c.width).images[0] == p.pixels);
        }
        EXPECT_TRUE(EncodeSegmented(p, 4, 0) == whole) << c.width << "x" << c.height;
        const Bytes lines = EncodeSegmented(p, 1, static_cast<size_t>(c.width));
        // The values fill the map: whole or by lines, the same code size.
        EXPECT_TRUE(lines == whole) << c.width << "x" << c.height;
        const std::pair<size_t, int> runs[] = {
            {static_cast<size_t>(c.width), 4}, {kSegment + 3, 2}, {77777, 4}};
        for (auto [piece, threads] : runs)
            EXPECT_TRUE(EncodeSegmented(p, threads, piece) == lines)
                << c.width << "x" << c.height << " pieces of " << piece << ", " << threads
                << " threads";
    }
}

// Writes the first `rows` rows of p (not interlaced) by lines with at most
// `threads` threads and closes the output before the image ends; returns the
// bytes written and the close's error.
std::pair<Bytes, int> EncodeUnfinished(const Picture &p, int threads, int rows)
{
    GifSetThreads(threads);
    TempFile tmp;
    GifFile *f = StartPicture(tmp, p);
    for (int row = 0; row < rows; ++row)
        EXPECT_TRUE(EGifPutLine(f, p.pixels.data() + static_cast<size_t>(row) * p.width, p.width));
    EXPECT_FALSE(EGifCloseFile(f));
    const int error = GifLastError();
    GifSetThreads(0);
    return {ReadFile(tmp.path), error};
}

bool AppendCodes(void *context, const uint8_t *bytes, size_t n)
{
    Bytes *codes = static_cast<Bytes *>(context);
    codes->insert(codes->end(), bytes, bytes + n);
    return true;
}

// pixels through the LZW encoder alone, keeping a full table while it pays
// or clearing it as soon as it is full.
Bytes LzwCodes(const Bytes &pixels, int codeSize, bool clearWhenFull)
{
    LzwEncoder *e = LzwNewEncoder(false);
    Bytes codes;
    const LzwSink sink{AppendCodes, &codes};
    LzwEncodeStart(e, codeSize, clearWhenFull);
    EXPECT_TRUE(LzwEncode(e, pixels.data(), pixels.size(), sink));
    EXPECT_TRUE(LzwEncodeFinish(e, sink));
    LzwFreeEncoder(e);
    return codes;
}

// An image of 4096 to 2^18 pixels is coded both ways (keeping and clearing a
// full table) and the shorter coding is written, the kept one on a tie:
// whole or by lines, and it decodes to the pixels given. An image closed
// before its end leaves the beginning of the finished file.
TEST(TrialCoding, TheShorterOfTwoCodingsIsWrittenWholeOrByLines)
{
    struct Case {
        int width, height, bits, run;
    };
    const Case cases[] = {
        {64, 64, 8, 1},    // the fewest pixels coded both ways
        {181, 181, 8, 1},  // noise of 256 values
        {200, 200, 8, 1},  // the same, larger
        {512, 511, 2, 1},  // noise of 4 values
        {300, 300, 8, 40}, // runs
        {511, 512, 4, 3},  // short runs of 16 values
        {512, 512, 8, 1},  // the most pixels coded both ways
    };
    int clearedWins = 0, keptWins = 0;
    for (const Case &c : cases) {
        const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
        const Picture p{c.width, c.height, false, 1 << c.bits,
                        RandomPixels(n, c.bits, static_cast<unsigned>(n + c.run), c.run)};
        const Bytes whole = EncodeSegmented(p, 1, 0);
        const std::vector<Bytes> images = Slurp(whole);
        ASSERT_EQ(images.size(), 1u);
        EXPECT_TRUE(images[0] == p.pixels) << c.width << "x" << c.height;
        const Bytes kept = LzwCodes(p.pixels, c.bits, false);
        const Bytes cleared = LzwCodes(p.pixels, c.bits, true);
        const auto [codeSize, written] = ImageCodes(whole);
        EXPECT_EQ(codeSize, c.bits);
        EXPECT_TRUE(written == (cleared.size() < kept.size() ? cleared : kept))
            << c.width << "x" << c.height << ": " << written.size() << " bytes, kept "
            << kept.size() << ", cleared " << cleared.size();
        (cleared.size() < kept.size() ? clearedWins : keptWins)++;
        for (size_t piece : {static_cast<size_t>(c.width), size_t(7777)})
            EXPECT_TRUE(EncodeSegmented(p, 1, piece) == whole)
                << c.width << "x" << c.height << " pieces of " << piece;
        const auto [unfinished, error] = EncodeUnfinished(p, 1, c.height / 2);
        EXPECT_EQ(error, E_GIF_ERR_DATA_TOO_SHORT);
        EXPECT_TRUE(unfinished.size() < whole.size() &&
                    std::equal(unfinished.begin(), unfinished.end(), whole.begin()))
            << c.width << "x" << c.height;
    }
    // Both ways win somewhere among the cases.
    EXPECT_GT(clearedWins, 0);
    EXPECT_GT(keptWins, 0);
}

TEST(SegmentCoding, AnImageLeftUnfinishedHoldsWhatOneThreadWrites)
{
    // Segments coded behind the caller are joined before the output closes:
    // whatever the threads, the file holds every full segment (or, for an
    // image its first segment has coded whole, every pixel given).
    const int w = 1000, h = 6000;
    for (int run : {1, 5000})
        for (int rows : {700, 1100, 2600, 5300}) {
            const Picture p{w, h, false, 256,
                            RandomPixels(static_cast<size_t>(w) * h, 8, 11u + run, run)};
            const auto one = EncodeUnfinished(p, 1, rows);
            EXPECT_EQ(one.second, E_GIF_ERR_DATA_TOO_SHORT);
            for (int threads : {2, 4}) {
                const auto more = EncodeUnfinished(p, threads, rows);
                EXPECT_EQ(more.second, one.second);
                EXPECT_TRUE(more.first == one.first)
                    << "runs of " << run << ", " << rows << " rows, " << threads
                    << " threads: " << more.first.size() << " bytes against " << one.first.size();
            }
        }
}

TEST(SegmentCoding, AFailedWriteIsReportedAsOnOneThread)
{
    // Every segment's bytes reach the output on the calling thread, in order:
    // a full device fails the call that writes, with the same error.
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full";
    const int w = 2000, h = 1500;
    const Bytes pixels = RandomPixels(static_cast<size_t>(w) * h, 8, 5);
    for (int threads : {1, 4})
        for (bool byLines : {false, true}) {
            GifSetThreads(threads);
            GifFile *f = EGifOpenFileName("/dev/full", 0);
            ASSERT_NE(f, nullptr);
            ColorMap *map = MakeMapObject(256, nullptr);
            EXPECT_TRUE(EGifPutScreenDesc(f, w, h, 8, 0, map));
            FreeMapObject(map);
            EXPECT_TRUE(EGifPutImageDesc(f, 0, 0, w, h, 0, nullptr));
            int ok = GIF_OK;
            if (byLines) {
                for (int row = 0; row < h && ok; ++row)
                    ok = EGifPutLine(f, pixels.data() + static_cast<size_t>(row) * w, w);
            } else {
                ok = EGifPutImagePixels(f, pixels.data());
            }
            EXPECT_FALSE(ok) << threads << " threads, by lines " << byLines;
            EXPECT_EQ(GifLastError(), E_GIF_ERR_DISK_IS_FULL);
            EXPECT_FALSE(EGifCloseFile(f));
            EXPECT_EQ(GifLastError(), E_GIF_ERR_DISK_IS_FULL);
            GifSetThreads(0);
        }
}

} // namespace
