// LZW decoding vectors built code by code, the decoder's tolerance and
// strictness on damaged data, and encoder/decoder round trips across code
// sizes, widths, interlacing and line splitting.
#include "pxgif.h"
#include "gif_test_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

} // namespace
