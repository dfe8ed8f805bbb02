// The colour quantizer: arguments, exact small palettes, the nearest-entry
// mapping on smooth and noisy pictures, weights, and determinism.
#include "pxgif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

namespace {

// The three planes run in parallel: pixel (x, y) sits at y * width + x in each, and each holds
// width * height bytes. Code below takes the pixel count from red.size() alone, so the planes must
// stay the same length.
struct Picture {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> red, green, blue;
};

// status starts as GIF_ERROR so that a result nobody filled in cannot pass for a success. indexes
// is one byte longer than the picture, and entries holds 256 colours whatever count says.
struct Quantized {
    int status = GIF_ERROR;
    int count = 0;
    std::vector<uint8_t> indexes;
    std::vector<RgbColor> entries;
};

Picture MakePicture(unsigned width, unsigned height)
{
    Picture p;
    p.width = width;
    p.height = height;
    // Widening width before the multiplication keeps the product from wrapping at 32 bits. A zero
    // side gives n = 0 and three empty planes.
    const std::size_t n = std::size_t(width) * height;
    p.red.assign(n, 0);
    p.green.assign(n, 0);
    p.blue.assign(n, 0);
    return p;
}

// The casts keep only the low eight bits, so 256 would be stored as 0 and -4 as 252. Callers must
// bring values into 0..255 first.
void SetPixel(Picture &p, std::size_t i, int r, int g, int b)
{
    p.red[i] = uint8_t(r);
    p.green[i] = uint8_t(g);
    p.blue[i] = uint8_t(b);
}

// Smooth colours, like a photograph's.
Picture Gradient(unsigned width, unsigned height)
{
    Picture p = MakePicture(width, height);
    for (unsigned y = 0; y < height; ++y)
        for (unsigned x = 0; x < width; ++x) {
            // u and v stay below 1, so red and green reach 254 at most. At width 256 the last
            // column has u = 255/256, and 255 * u = 254.004 is cut to 254.
            const double u = double(x) / width, v = double(y) / height;
            SetPixel(p, std::size_t(y) * width + x, int(255 * u), int(255 * v),
                     int(127.5 + 127 * std::sin(6.0 * u + 4.0 * v)));
        }
    return p;
}

// The next number of a xorshift sequence.
uint32_t NextRandom(uint32_t &state)
{
    // The state must not be zero, since shifts and xors of zero give zero for ever. Being
    // unsigned, it simply drops the bits shifted out at the top.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Smooth colours with grain, like a photograph's: many distinct colours in
// many cells.
Picture Grainy(unsigned width, unsigned height)
{
    Picture p = Gradient(width, height);
    // A fixed seed, started afresh on each call, gives the same grain for the same size, so a
    // failure can be repeated.
    uint32_t state = 88172645u;
    for (std::size_t i = 0; i < p.red.size(); ++i) {
        // The remainder 0..8 becomes a grain of -4..4. One draw moves all three channels: red by
        // the grain, green the opposite way, and blue by half of it, cut towards zero (-3 gives
        // -1).
        const int grain = int(NextRandom(state) % 9) - 4;
        // Without the clamp, a red of 0 with a grain of -4 would wrap to 252 and put a bright
        // speck in a dark area.
        SetPixel(p, i, std::clamp(p.red[i] + grain, 0, 255), std::clamp(p.green[i] - grain, 0, 255),
                 std::clamp(p.blue[i] + grain / 2, 0, 255));
    }
    return p;
}

// Every pixel a random colour.
Picture Noise(unsigned width, unsigned height)
{
    Picture p = MakePicture(width, height);
    uint32_t state = 2463534242u;
    for (std::size_t i = 0; i < p.red.size(); ++i) {
        // One draw per pixel supplies all three channels from its low 24 bits; the top byte is
        // unused.
        const uint32_t x = NextRandom(state);
        SetPixel(p, i, int(x & 255), int((x >> 8) & 255), int((x >> 16) & 255));
    }
    return p;
}

// Runs the quantizer on buffers filled with known marks, so that tests can tell what it wrote from
// what it left alone. The asked count may exceed 256; the entries buffer does not grow with it.
Quantized Quantize(const Picture &p, int count)
{
    Quantized q;
    q.count = count;
    // The extra last byte is a guard that must still be 0xEE afterwards. For an empty picture it
    // is the only element.
    q.indexes.assign(p.red.size() + 1, 0xEE);
    q.entries.assign(256, RgbColor{1, 2, 3});
    // count goes in as the number of entries asked for and comes back as the number used, which is
    // why tests compare q.count with their own copy of the request.
    q.status = QuantizeBuffer(p.width, p.height, &q.count, p.red.data(), p.green.data(),
                              p.blue.data(), q.indexes.data(), q.entries.data());
    return q;
}

// The bytes are promoted to int before subtracting, so negative differences are kept. The largest
// result, 3 * 255 * 255 = 195075, fits easily.
int Distance2(const Picture &p, std::size_t i, const RgbColor &c)
{
    const int dr = p.red[i] - c.Red, dg = p.green[i] - c.Green, db = p.blue[i] - c.Blue;
    return dr * dr + dg * dg + db * db;
}

// Every index refers to an entry the quantizer reported, and no reported
// entry is nearer to the pixel than the one it got.
void ExpectNearestEntries(const Picture &p, const Quantized &q)
{
    // A failed ASSERT returns from this helper only, and the calling test carries on. These three
    // checks come first because the loops below index entries by count.
    ASSERT_EQ(q.status, GIF_OK);
    ASSERT_GE(q.count, 1);
    ASSERT_LE(q.count, 256);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < p.red.size(); ++i) {
        ASSERT_LT(q.indexes[i], q.count) << "pixel " << i;
        const int got = Distance2(p, i, q.entries[q.indexes[i]]);
        // The comparison is strict, so any of several equally near entries is accepted. The break
        // makes wrong count pixels rather than nearer entries.
        for (int j = 0; j < q.count; ++j)
            if (Distance2(p, i, q.entries[j]) < got) {
                ++wrong;
                break;
            }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(q.indexes[p.red.size()], 0xEE) << "wrote past the index buffer";
}

// The error is averaged over three channel values per pixel, so p must have at least one pixel. A
// mean squared error of 65.025 gives 10 * log10(1000) = 30 dB. An exact match would divide by zero
// and is given 99 instead.
double Psnr(const Picture &p, const Quantized &q)
{
    double sum = 0;
    for (std::size_t i = 0; i < p.red.size(); ++i)
        sum += Distance2(p, i, q.entries[q.indexes[i]]);
    const double mse = sum / (3.0 * double(p.red.size()));
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(QuantizeBuffer, RefusesMissingBuffersAndCountsBelowOne)
{
    Picture p = Gradient(4, 4);
    std::vector<uint8_t> out(16);
    RgbColor entries[256];
    int count = 256;
    EXPECT_EQ(QuantizeBuffer(4, 4, nullptr, p.red.data(), p.green.data(), p.blue.data(), out.data(),
                             entries),
              GIF_ERROR);
    EXPECT_EQ(GifLastError(), E_GIF_ERR_BAD_VALUE);
    EXPECT_EQ(
        QuantizeBuffer(4, 4, &count, nullptr, p.green.data(), p.blue.data(), out.data(), entries),
        GIF_ERROR);
    EXPECT_EQ(
        QuantizeBuffer(4, 4, &count, p.red.data(), p.green.data(), p.blue.data(), nullptr, entries),
        GIF_ERROR);
    EXPECT_EQ(QuantizeBuffer(4, 4, &count, p.red.data(), p.green.data(), p.blue.data(), out.data(),
                             nullptr),
              GIF_ERROR);
    for (int bad : {0, -1, -256}) {
        // Set again on each pass, so that the check after the call shows a refusal leaves the
        // caller's count unchanged.
        count = bad;
        EXPECT_EQ(QuantizeBuffer(4, 4, &count, p.red.data(), p.green.data(), p.blue.data(),
                                 out.data(), entries),
                  GIF_ERROR);
        EXPECT_EQ(count, bad);
    }
}

TEST(QuantizeBuffer, EmptyPictureUsesNoEntry)
{
    Picture p = MakePicture(0, 5);
    Quantized q = Quantize(p, 256);
    EXPECT_EQ(q.status, GIF_OK);
    EXPECT_EQ(q.count, 0);
    // With no pixels, the first index byte is already the guard.
    EXPECT_EQ(q.indexes[0], 0xEE);
}

TEST(QuantizeBuffer, FewColoursAreKeptExactlyInOrderOfFirstAppearance)
{
    Picture p = MakePicture(5, 1);
    SetPixel(p, 0, 10, 20, 30);
    SetPixel(p, 1, 10, 20, 31); // same cell as the first, another colour
    SetPixel(p, 2, 10, 20, 30);
    SetPixel(p, 3, 255, 0, 0);
    SetPixel(p, 4, 10, 20, 31);
    // 3 is exactly the number of distinct colours, so nothing may be merged even with no entry to
    // spare; 1000 shows that asking for more than 256 is accepted.
    for (int asked : {3, 4, 256, 1000}) {
        Quantized q = Quantize(p, asked);
        ASSERT_EQ(q.status, GIF_OK);
        ASSERT_EQ(q.count, 3) << asked;
        EXPECT_EQ(std::vector<uint8_t>(q.indexes.begin(), q.indexes.begin() + 5),
                  (std::vector<uint8_t>{0, 1, 0, 2, 1}));
        EXPECT_EQ(std::make_tuple(q.entries[0].Red, q.entries[0].Green, q.entries[0].Blue),
                  std::make_tuple(10, 20, 30));
        EXPECT_EQ(std::make_tuple(q.entries[1].Red, q.entries[1].Green, q.entries[1].Blue),
                  std::make_tuple(10, 20, 31));
        EXPECT_EQ(std::make_tuple(q.entries[2].Red, q.entries[2].Green, q.entries[2].Blue),
                  std::make_tuple(255, 0, 0));
        EXPECT_EQ(q.entries[3].Red, 1) << "an entry past the count was written";
    }
}

// Red and green average 4 * 255 / 8 = 127.5 and must come out as 128, so the mean has to be
// rounded, not cut.
TEST(QuantizeBuffer, OneEntryIsTheMeanColour)
{
    Picture p = MakePicture(4, 2);
    for (std::size_t i = 0; i < 8; ++i)
        SetPixel(p, i, i < 4 ? 0 : 255, i < 4 ? 0 : 255, 100);
    Quantized q = Quantize(p, 1);
    ASSERT_EQ(q.status, GIF_OK);
    ASSERT_EQ(q.count, 1);
    EXPECT_EQ(std::make_tuple(q.entries[0].Red, q.entries[0].Green, q.entries[0].Blue),
              std::make_tuple(128, 128, 100));
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_EQ(q.indexes[i], 0);
}

TEST(QuantizeBuffer, PixelCountsWeighTheChoice)
{
    // Two entries for three colours: merging the two crowded dark ones
    // costs less than merging the lone white pixel into either.
    Picture p = MakePicture(2001, 1);
    // The last pass also gives pixel 2000 a 10, which the white below replaces, leaving 1000
    // pixels of each dark colour. Merging those at 5 costs 2000 * 75 = 150000, while merging white
    // with the tens costs about 179895.
    for (std::size_t i = 0; i < 2001; ++i)
        SetPixel(p, i, i < 1000 ? 0 : 10, i < 1000 ? 0 : 10, i < 1000 ? 0 : 10);
    SetPixel(p, 2000, 255, 255, 255);
    Quantized q = Quantize(p, 2);
    ASSERT_EQ(q.status, GIF_OK);
    ASSERT_EQ(q.count, 2);
    // A set, because the test does not fix which entry comes first. Two equal entries would
    // collapse into one and fail the comparison.
    std::set<std::tuple<int, int, int>> got;
    for (int j = 0; j < 2; ++j)
        got.insert({q.entries[j].Red, q.entries[j].Green, q.entries[j].Blue});
    EXPECT_EQ(got, (std::set<std::tuple<int, int, int>>{{5, 5, 5}, {255, 255, 255}}));
}

TEST(QuantizeBuffer, CloseColoursSharingCellsAreToldApart)
{
    // 300 colours one step apart on two lines, so that many share a cell:
    // 256 entries leave at most one step of error.
    Picture p = MakePicture(300, 2);
    for (std::size_t i = 0; i < 600; ++i) {
        // Each colour appears twice, once per row. Values 0..255 run along red and 256..299 become
        // green 1..44; starting green at 1 avoids a second black, so there are 300 distinct
        // colours, 44 more than the entries.
        const int c = int(i % 300);
        if (c < 256)
            SetPixel(p, i, c, 0, 0);
        else
            SetPixel(p, i, 0, c - 255, 0);
    }
    Quantized q = Quantize(p, 256);
    ExpectNearestEntries(p, q);
    EXPECT_EQ(q.count, 256);
    // The distance is squared, so 1 allows a single step in a single channel. Two neighbours
    // sharing an entry meet this when the entry equals one of them.
    for (std::size_t i = 0; i < 600; ++i)
        ASSERT_LE(Distance2(p, i, q.entries[q.indexes[i]]), 1) << "pixel " << i;
}

TEST(QuantizeBuffer, SmoothPictureGetsNearestEntriesAndEveryColourAsked)
{
    const Picture p = Gradient(256, 192);
    for (int asked : {256, 16, 2}) {
        SCOPED_TRACE(asked);
        Quantized q = Quantize(p, asked);
        ExpectNearestEntries(p, q);
        EXPECT_EQ(q.count, asked);
    }
}

TEST(QuantizeBuffer, MoreEntriesGiveLessError)
{
    const Picture p = Gradient(256, 192);
    // Starting at 0 makes even the two-entry result show a positive PSNR. Each later one must be
    // strictly higher than the one before.
    double last = 0;
    for (int asked : {2, 4, 16, 64, 256}) {
        const double psnr = Psnr(p, Quantize(p, asked));
        EXPECT_GT(psnr, last) << asked;
        last = psnr;
    }
    EXPECT_GT(last, 30.0);
}

TEST(QuantizeBuffer, GrainyPicturesGetNearestEntriesAndEveryColourAsked)
{
    // Each way the clusters are made: small palettes of a small picture
    // start on merged cells, those of a large one (half a million pixels and
    // more) on the cells themselves, large palettes on the cells with their
    // moves tried on parts of the clustering; 65 lies just past the small.
    struct Case {
        // 320 by 240 is 76800 pixels; 720 by 720 is 518400, just over the half million.
        unsigned width, height;
        int asked;
    } cases[] = {{320, 240, 2},  {320, 240, 16},  {320, 240, 64},
                 {320, 240, 65}, {320, 240, 256}, {720, 720, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.asked);
        const Picture p = Grainy(c.width, c.height);
        Quantized q = Quantize(p, c.asked);
        ExpectNearestEntries(p, q);
        EXPECT_EQ(q.count, c.asked);
    }
}

TEST(QuantizeBuffer, NoisePictureGetsNearestEntries)
{
    // A colour in nearly every cell: only cell sums are kept for this one.
    const Picture p = Noise(512, 512);
    for (int asked : {256, 7}) {
        SCOPED_TRACE(asked);
        Quantized q = Quantize(p, asked);
        ExpectNearestEntries(p, q);
        EXPECT_EQ(q.count, asked);
    }
}

// The quantizer keeps nothing from one call to the next: its tables come from
// memory another call may just have filled and freed, so a picture quantized
// again after a different one gives the same result.
TEST(QuantizeBuffer, EachCallStartsAfresh)
{
    const Picture pictures[] = {Gradient(120, 80), Grainy(120, 80), Noise(100, 100)};
    for (int asked : {16, 256}) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(asked);
            const Picture &p = pictures[i];
            const Quantized a = Quantize(p, asked);
            ASSERT_EQ(Quantize(pictures[(i + 1) % 3], 256 + 16 - asked).status, GIF_OK);
            const Quantized b = Quantize(p, asked);
            ASSERT_EQ(a.status, GIF_OK);
            EXPECT_EQ(a.count, b.count);
            EXPECT_EQ(a.indexes, b.indexes);
            for (int j = 0; j < a.count; ++j)
                EXPECT_EQ(std::make_tuple(a.entries[j].Red, a.entries[j].Green, a.entries[j].Blue),
                          std::make_tuple(b.entries[j].Red, b.entries[j].Green, b.entries[j].Blue));
        }
    }
}

} // namespace
