// The LZW coders alone, on plain byte vectors: the decoder against
// hand-made code streams and against streams from a plain reference encoder
// written here (minimum code sizes 0 to 11, clears, a full table kept without
// clear, a clear deferred past the full table), fed and drained in pieces of
// every size; the encoder's bytes read back by a plain reference decoder
// written here.
#include "lzw.h"
#include "gif_test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr size_t kAll = ~size_t(0);

// ---- Reference coders ---------------------------------------------------------
// Written for clarity, one code at a time, strings as vectors.

// Gives each code the width a GIF decoder reads it at: after a clear the
// table holds the roots, the clear and the end code; every code but the
// first after a clear defines one more entry, up to 4096; the width grows
// as soon as the table no longer fits in it.
struct CodeWriter {
    int clear, width, size;
    bool first = true;
    std::vector<std::pair<int, int>> codes;

    explicit CodeWriter(int minSize) : clear(1 << minSize), width(minSize + 1), size(clear + 2)
    {}

    void Put(int code)
    {
        codes.push_back({code, width});
        if (code == clear) {
            width = 1;
            while ((1 << width) <= clear)
                ++width;
            size = clear + 2;
            first = true;
            return;
        }
        if (!first && size < 4096)
            ++size;
        first = false;
        while (size >= (1 << width) && width < 12)
            ++width;
    }
};

// Greedy LZW over pixels below 1 << minSize. When the table is full it is
// cleared (clearWhenFull) or kept; clearAt forces a clear before that pixel.
Bytes RefEncode(const Bytes &pixels, int minSize, bool clearWhenFull, size_t clearAt = kAll)
{
    CodeWriter w(minSize);
    const int clear = 1 << minSize, end = clear + 1;
    std::map<std::pair<int, int>, int> table;
    int next = end + 1;
    int current = -1;
    w.Put(clear);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const int c = pixels[i];
        if (i == clearAt && current >= 0) {
            w.Put(current);
            w.Put(clear);
            table.clear();
            next = end + 1;
            current = c;
            continue;
        }
        if (current < 0) {
            current = c;
            continue;
        }
        auto found = table.find({current, c});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        w.Put(current);
        if (next < 4096)
            table[{current, c}] = next++;
        if (next == 4096 && clearWhenFull) {
            w.Put(clear);
            table.clear();
            next = end + 1;
        }
        current = c;
    }
    if (current >= 0)
        w.Put(current);
    w.Put(end);
    return PackCodes(w.codes);
}

struct Decoded {
    Bytes pixels;
    LzwStatus status;
};

// Decodes up to want pixels of a stream of the given minimum code size.
Decoded RefDecode(const Bytes &stream, int minSize, size_t want)
{
    const int clear = 1 << minSize, end = clear + 1;
    std::vector<Bytes> table;
    int width = 0, prev = -1;
    auto reset = [&] {
        table.assign(static_cast<size_t>(end) + 1, Bytes());
        for (int i = 0; i < clear && i < 256; ++i) // roots past 255 hold no pixel
            table[static_cast<size_t>(i)] = Bytes{static_cast<uint8_t>(i)};
        width = minSize + 1;
        prev = -1;
    };
    reset();
    Decoded result{{}, kLzwDone};
    size_t bit = 0;
    while (result.pixels.size() < want) {
        if (bit + static_cast<size_t>(width) > stream.size() * 8) {
            result.status = kLzwNeedInput;
            break;
        }
        int code = 0;
        for (int k = 0; k < width; ++k, ++bit)
            code |= ((stream[bit / 8] >> (bit % 8)) & 1) << k;
        if (code == clear) {
            reset();
            continue;
        }
        if (code == end) {
            result.status = kLzwEndCode;
            break;
        }
        Bytes s;
        if (code < static_cast<int>(table.size()) && !table[static_cast<size_t>(code)].empty())
            s = table[static_cast<size_t>(code)];
        else if (code == static_cast<int>(table.size()) && prev >= 0 && table.size() < 4096)
            s = table[static_cast<size_t>(prev)], s.push_back(s[0]);
        else {
            result.status = kLzwBadCode;
            break;
        }
        if (prev >= 0 && table.size() < 4096) {
            Bytes defined = table[static_cast<size_t>(prev)];
            defined.push_back(s[0]);
            table.push_back(defined);
        }
        result.pixels.insert(result.pixels.end(), s.begin(), s.end());
        prev = code;
        while (table.size() >= (size_t(1) << width) && width < 12)
            ++width;
    }
    if (result.pixels.size() > want)
        result.pixels.resize(want);
    return result;
}

// ---- The coders under test ------------------------------------------------------

// Decodes n pixels with LzwDecode, feeding at most feed bytes and asking for
// at most chunk pixels at a time.
Decoded Decode(const Bytes &stream, int minSize, size_t n, size_t feed = kAll, size_t chunk = kAll)
{
    std::unique_ptr<LzwDecoder> d(new LzwDecoder());
    GifDecodeStart(d.get(), minSize);
    Decoded result{Bytes(n), kLzwDone};
    size_t fed = 0, done = 0;
    while (done < n) {
        size_t written = 0;
        const LzwStatus status =
            LzwDecode(d.get(), result.pixels.data() + done, std::min(chunk, n - done), &written);
        done += written;
        if (status == kLzwNeedInput && fed < stream.size()) {
            const size_t k = std::min({LzwFeedRoom(d.get()), feed, stream.size() - fed});
            LzwFeed(d.get(), stream.data() + fed, k);
            fed += k;
            continue;
        }
        if (status != kLzwDone) {
            result.status = status;
            break;
        }
    }
    result.pixels.resize(done);
    return result;
}

struct Encoded {
    Bytes bytes;
    std::vector<size_t> pieces; // the size of each call of the sink
};

bool Collect(void *context, const uint8_t *bytes, size_t n)
{
    Encoded *out = static_cast<Encoded *>(context);
    out->bytes.insert(out->bytes.end(), bytes, bytes + n);
    out->pieces.push_back(n);
    return true;
}

// Encodes pixels with e (a new encoder when null), step pixels per call.
Encoded Encode(const Bytes &pixels, int minSize, bool clearWhenFull, size_t step = kAll,
               LzwEncoder *e = nullptr)
{
    std::unique_ptr<LzwEncoder, void (*)(LzwEncoder *)> own(e ? nullptr : LzwNewEncoder(false),
                                                            LzwFreeEncoder);
    if (!e)
        e = own.get();
    Encoded out;
    const LzwSink sink{Collect, &out};
    LzwEncodeStart(e, minSize, clearWhenFull);
    for (size_t i = 0; i < pixels.size(); i += std::min(step, pixels.size() - i))
        EXPECT_TRUE(LzwEncode(e, pixels.data() + i, std::min(step, pixels.size() - i), sink));
    EXPECT_TRUE(LzwEncodeFinish(e, sink));
    return out;
}

// ---- Pictures -------------------------------------------------------------------

enum Pattern {
    kNoise,
    kRuns,
    kDither,
    kGradient,
    kShortThenLong
};

Bytes Picture(Pattern pattern, int minSize, size_t n, unsigned seed = 1)
{
    std::mt19937 random(seed);
    const int values = minSize < 8 ? 1 << minSize : 256;
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) {
        switch (pattern) {
        case kNoise: p[i] = static_cast<uint8_t>(random() % static_cast<unsigned>(values)); break;
        case kRuns: // runs of 1 to 300 equal pixels
            p[i] = i > 0 && random() % 150 != 0
                       ? p[i - 1]
                       : static_cast<uint8_t>(random() % static_cast<unsigned>(values));
            break;
        case kDither: // two values in a shifting checkerboard, now and then a third
            p[i] = static_cast<uint8_t>(((i + i / 97) & 1) * (values - 1) ^
                                        (random() % 13 == 0 ? 1 % values : 0));
            break;
        case kGradient:
            p[i] = static_cast<uint8_t>((i / 7 + i % 640 / 40) % static_cast<size_t>(values));
            break;
        case kShortThenLong: // short runs, mostly of 3 (which the table walks), then long runs
            p[i] = i < n / 2 ? static_cast<uint8_t>((i / 3 * (i / 3) % 7 + i / 6 % 2) %
                                                    static_cast<size_t>(values))
                   : random() % 150 != 0
                       ? p[i - 1]
                       : static_cast<uint8_t>(random() % static_cast<unsigned>(values));
            break;
        }
    }
    return p;
}

// ---- Decoder --------------------------------------------------------------------

struct HandMade {
    const char *name;
    int minSize;
    std::vector<std::pair<int, int>> codes; // (code, width)
    size_t keepBytes;                       // bytes of the packed stream given, 0 for all
    size_t n;                               // pixels asked for
    Bytes pixels;                           // pixels written
    LzwStatus status;
};

TEST(LzwDecoder, HandMadeStreams)
{
    const std::vector<std::pair<int, int>> strings = {{4, 3}, {1, 3}, {2, 3},
                                                      {6, 3}, {8, 4}, {5, 4}};
    const HandMade cases[] = {
        {"strings, the width growing at slot 8, code 8 used as it is defined",
         2,
         strings,
         0,
         7,
         {1, 2, 1, 2, 1, 2, 1},
         kLzwDone},
        {"the end code before the last pixel",
         2,
         strings,
         0,
         8,
         {1, 2, 1, 2, 1, 2, 1},
         kLzwEndCode},
        {"the stream ends inside the third code", 2, strings, 1, 7, {1}, kLzwNeedInput},
        {"a code past the next slot", 2, {{4, 3}, {1, 3}, {7, 3}}, 0, 5, {1}, kLzwBadCode},
        {"whatever follows the last pixel is not read",
         2,
         {{4, 3}, {1, 3}, {7, 3}},
         0,
         1,
         {1},
         kLzwDone},
        {"a clear at width 4 starts again at width 3",
         2,
         {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {4, 4}, {3, 3}, {3, 3}, {6, 3}, {5, 3}},
         0,
         8,
         {1, 2, 1, 2, 3, 3, 3, 3},
         kLzwDone},
        {"a code of before the clear is unknown after it",
         2,
         {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {4, 4}, {3, 3}, {7, 3}},
         0,
         8,
         {1, 2, 1, 2, 3},
         kLzwBadCode},
        {"no clear code first: the table starts as after one",
         2,
         {{1, 3}, {2, 3}, {6, 3}},
         0,
         4,
         {1, 2, 1, 2},
         kLzwDone},
        {"minimum size 1: the width grows after the first code",
         1,
         {{2, 2}, {1, 2}, {0, 3}, {4, 3}, {3, 3}},
         0,
         4,
         {1, 0, 1, 0},
         kLzwDone},
        {"minimum size 0: zeros, strings grown code by code",
         0,
         {{1, 1}, {0, 1}, {3, 2}, {4, 3}, {2, 3}},
         0,
         6,
         {0, 0, 0, 0, 0, 0},
         kLzwDone},
        {"minimum size 8: 9-bit codes",
         8,
         {{256, 9}, {220, 9}, {258, 9}, {258, 9}, {217, 9}, {257, 9}},
         0,
         6,
         {220, 220, 220, 220, 220, 217},
         kLzwDone},
        {"minimum size 11: 12-bit codes from the start",
         11,
         {{2048, 12}, {9, 12}, {2050, 12}, {2049, 12}},
         0,
         3,
         {9, 9, 9},
         kLzwDone},
        {"minimum size 9: a root past 255 is a bad code",
         9,
         {{512, 10}, {7, 10}, {300, 10}},
         0,
         3,
         {7},
         kLzwBadCode},
    };
    for (const HandMade &c : cases) {
        Bytes stream = PackCodes(c.codes);
        if (c.keepBytes)
            stream.resize(c.keepBytes);
        for (size_t feed : {kAll, size_t(1), size_t(3)}) {
            for (size_t chunk : {kAll, size_t(1), size_t(2)}) {
                const Decoded got = Decode(stream, c.minSize, c.n, feed, chunk);
                EXPECT_EQ(got.pixels, c.pixels)
                    << c.name << ", feed " << feed << ", chunk " << chunk;
                EXPECT_EQ(got.status, c.status)
                    << c.name << ", feed " << feed << ", chunk " << chunk;
            }
        }
        const Decoded reference = RefDecode(stream, c.minSize, c.n);
        EXPECT_EQ(reference.pixels, c.pixels) << "reference: " << c.name;
        EXPECT_EQ(reference.status, c.status) << "reference: " << c.name;
    }
}

struct Stream {
    const char *name;
    Pattern pattern;
    size_t n;
    bool clearWhenFull;
    size_t clearAt;
};

// Every minimum code size (9 to 11 with pixels below 256) with streams that
// fill the table and keep it, clear as soon as it is full, or clear long
// after it is full.
TEST(LzwDecoder, ReferenceStreamsOfEveryCodeSize)
{
    const Stream streams[] = {
        {"short noise", kNoise, 300, false, kAll},
        {"noise, table kept full without clear", kNoise, 40000, false, kAll},
        {"noise, cleared when full", kNoise, 40000, true, kAll},
        {"noise, clear deferred past the full table", kNoise, 40000, false, 25000},
        {"runs, table kept full", kRuns, 60000, false, kAll},
        {"dither, clear deferred", kDither, 50000, false, 30000},
    };
    for (int minSize = 0; minSize <= kLzwMaxMinSize; ++minSize) {
        for (const Stream &s : streams) {
            const Bytes pixels =
                Picture(s.pattern, minSize, s.n, static_cast<unsigned>(minSize + 1));
            const Bytes stream = RefEncode(pixels, minSize, s.clearWhenFull, s.clearAt);
            const std::string what =
                std::string(s.name) + ", minimum size " + std::to_string(minSize);
            // The reference pair agrees with itself, the end code following the last pixel.
            const Decoded reference = RefDecode(stream, minSize, pixels.size() + 1);
            ASSERT_EQ(reference.pixels, pixels) << what;
            ASSERT_EQ(reference.status, kLzwEndCode) << what;

            const Decoded whole = Decode(stream, minSize, pixels.size());
            EXPECT_EQ(whole.status, kLzwDone) << what;
            EXPECT_TRUE(whole.pixels == pixels) << what;
            const Decoded pieces = Decode(stream, minSize, pixels.size(), 7, 13);
            EXPECT_TRUE(pieces.pixels == pixels) << what << ", in pieces";
            const Decoded past = Decode(stream, minSize, pixels.size() + 1, 255);
            EXPECT_EQ(past.status, kLzwEndCode) << what;
            EXPECT_EQ(past.pixels.size(), pixels.size()) << what;
        }
    }
}

// Cut anywhere, a stream gives the pixels of its whole codes and asks for more.
TEST(LzwDecoder, TruncatedStreamsGiveWhatTheyHold)
{
    const Bytes pixels = Picture(kNoise, 4, 3000);
    const Bytes stream = RefEncode(pixels, 4, false);
    for (size_t keep = 0; keep < stream.size(); keep += 37) {
        const Bytes cut(stream.begin(), stream.begin() + static_cast<long>(keep));
        const Decoded got = Decode(cut, 4, pixels.size(), 5, 64);
        const Decoded reference = RefDecode(cut, 4, pixels.size());
        EXPECT_EQ(got.status, kLzwNeedInput) << keep;
        EXPECT_EQ(got.pixels, reference.pixels) << keep;
    }
}

// ---- Encoder --------------------------------------------------------------------

TEST(LzwEncoder, ReadBackByTheReferenceDecoder)
{
    const Pattern patterns[] = {kNoise, kRuns, kDither, kGradient, kShortThenLong};
    for (int minSize = 2; minSize <= 8; ++minSize) {
        for (Pattern pattern : patterns) {
            for (bool clearWhenFull : {false, true}) {
                const Bytes pixels =
                    Picture(pattern, minSize, pattern == kShortThenLong ? 70000 : 30000,
                            static_cast<unsigned>(minSize));
                const std::string what = "size " + std::to_string(minSize) + ", pattern " +
                                         std::to_string(pattern) +
                                         (clearWhenFull ? ", clear when full" : "");
                const Encoded whole = Encode(pixels, minSize, clearWhenFull);
                const Decoded reference = RefDecode(whole.bytes, minSize, pixels.size() + 1);
                EXPECT_EQ(reference.status, kLzwEndCode) << what;
                EXPECT_TRUE(reference.pixels == pixels) << what;
                EXPECT_TRUE(Decode(whole.bytes, minSize, pixels.size()).pixels == pixels) << what;
                // Whole pieces for the sub-blocks until the finish.
                for (size_t k = 0; k + 1 < whole.pieces.size(); ++k)
                    EXPECT_EQ(whole.pieces[k] % kLzwOutputPiece, 0u) << what;
                // The same bytes however the pixels are handed in.
                for (size_t step : {size_t(1), size_t(9), size_t(4096)})
                    EXPECT_TRUE(Encode(pixels, minSize, clearWhenFull, step).bytes == whole.bytes)
                        << what << ", step " << step;
            }
        }
    }
}

// A table full of one picture's strings is forgotten at the next start.
TEST(LzwEncoder, AReusedEncoderCodesLikeANewOne)
{
    std::unique_ptr<LzwEncoder, void (*)(LzwEncoder *)> e(LzwNewEncoder(false), LzwFreeEncoder);
    ASSERT_NE(e, nullptr);
    const Bytes first = Picture(kRuns, 8, 50000, 3);
    const Bytes second = Picture(kNoise, 3, 20000, 4);
    Encode(first, 8, false, kAll, e.get());
    EXPECT_TRUE(Encode(second, 3, false, kAll, e.get()).bytes == Encode(second, 3, false).bytes);
    EXPECT_TRUE(Encode(first, 8, true, kAll, e.get()).bytes == Encode(first, 8, true).bytes);
}

// A few pixels, or none: a clear, the codes and the end code.
TEST(LzwEncoder, TinyInputs)
{
    const Bytes cases[] = {{}, {3}, {3, 3}, {0, 1, 2, 3, 0, 1, 2, 3}};
    for (const Bytes &pixels : cases) {
        const Encoded got = Encode(pixels, 2, false);
        const Decoded reference = RefDecode(got.bytes, 2, pixels.size() + 1);
        EXPECT_EQ(reference.pixels, pixels);
        EXPECT_EQ(reference.status, kLzwEndCode);
    }
    EXPECT_EQ(Encode({}, 2, false).bytes, PackCodes({{4, 3}, {5, 3}}));
}

// A sink that refuses stops the encoder with a failure.
TEST(LzwEncoder, ARefusingSinkStopsIt)
{
    std::unique_ptr<LzwEncoder, void (*)(LzwEncoder *)> e(LzwNewEncoder(false), LzwFreeEncoder);
    const LzwSink refuse{[](void *, const uint8_t *, size_t) { return false; }, nullptr};
    const Bytes pixels = Picture(kNoise, 8, 100000);
    LzwEncodeStart(e.get(), 8, false);
    EXPECT_FALSE(LzwEncode(e.get(), pixels.data(), pixels.size(), refuse));
    LzwEncodeStart(e.get(), 8, false);
    EXPECT_FALSE(LzwEncodeFinish(e.get(), refuse));
}

} // namespace
