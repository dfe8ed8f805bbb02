// DGifSlurp on several threads gives exactly what it gives on one: the same
// result and error code, the same images kept with the same descriptors,
// maps, extension blocks and pixels (null for an image whose decoding
// failed), on whole, truncated and damaged files, read from memory and from
// a file. Run under ThreadSanitizer by the CI.
#include "pxgif.h"
#include "gif_test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Everything a slurp leaves behind, flattened for comparison.
struct Slurped {
    int result = -1;
    int lastError = GIF_ERR_NONE;
    int codeSize = -2;
    Bytes records; // descriptors, maps, extension blocks, pixels, in order

    bool operator==(const Slurped &o) const
    {
        return result == o.result && lastError == o.lastError && codeSize == o.codeSize &&
               records == o.records;
    }
};

void PutInt(Bytes *out, long value)
{
    for (int k = 0; k < 4; ++k)
        out->push_back(static_cast<uint8_t>(value >> (8 * k)));
}

void PutMap(Bytes *out, const ColorMap *map)
{
    PutInt(out, map ? map->Count : -1);
    if (map)
        for (int i = 0; i < map->Count; ++i) {
            out->push_back(map->Entries[i].Red);
            out->push_back(map->Entries[i].Green);
            out->push_back(map->Entries[i].Blue);
        }
}

void PutDesc(Bytes *out, const ImageDesc &d)
{
    for (long v : {d.Left, d.Top, d.Width, d.Height, d.Interlace})
        PutInt(out, v);
    PutMap(out, d.LocalMap);
}

void PutBlocks(Bytes *out, int count, const ExtensionBlock *blocks)
{
    PutInt(out, count);
    for (int i = 0; i < count; ++i) {
        PutInt(out, blocks[i].Function);
        PutInt(out, blocks[i].ByteCount);
        out->insert(out->end(), blocks[i].Bytes, blocks[i].Bytes + blocks[i].ByteCount);
    }
}

Slurped Record(GifFile *f, int result)
{
    Slurped s;
    s.result = result;
    s.lastError = GifLastError();
    s.codeSize = DGifGetCodeSize(f);
    Bytes &r = s.records;
    PutInt(&r, f->ImageTotal);
    PutDesc(&r, f->Image);
    for (int i = 0; i < f->ImageTotal; ++i) {
        const SavedImage &image = f->Images[i];
        PutDesc(&r, image.Desc);
        PutBlocks(&r, image.ExtensionBlockCount, image.ExtensionBlocks);
        const size_t n = static_cast<size_t>(image.Desc.Width) * image.Desc.Height;
        r.push_back(image.Pixels != nullptr);
        if (image.Pixels)
            r.insert(r.end(), image.Pixels, image.Pixels + n);
    }
    PutBlocks(&r, f->ExtensionBlockCount, f->ExtensionBlocks);
    return s;
}

// Slurps data from memory, or from a file when fromFile, on threads threads.
Slurped Slurp(const Bytes &data, int threads, bool fromFile)
{
    GifSetThreads(threads);
    GifFile *f;
    TempFile tmp;
    if (fromFile) {
        const bool written =
            write(tmp.fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
        EXPECT_TRUE(written);
        f = DGifOpenFileName(tmp.path);
    } else {
        f = DGifOpenMemory(data.data(), data.size());
    }
    close(tmp.fd);
    Slurped s;
    if (!f) {
        s.lastError = GifLastError();
    } else {
        s = Record(f, DGifSlurp(f));
        DGifCloseFile(f);
    }
    GifSetThreads(0);
    return s;
}

TEST(SlurpThreads, FourThreadsGiveWhatOneGives)
{
    std::vector<std::string> files = GifsIn(FixtureDir("corpus/real"));
    const std::vector<std::string> wild = GifsIn(FixtureDir("wild"));
    files.insert(files.end(), wild.begin(), wild.end());
    ASSERT_GE(files.size(), 12u);
    int failures = 0, compared = 0;
    for (const std::string &path : files) {
        const Bytes file = ReadFile(path);
        ASSERT_FALSE(file.empty()) << path;
        for (const auto &[name, data] : Variants(file)) {
            for (bool fromFile : {false, true}) {
                const Slurped one = Slurp(data, 1, fromFile);
                const Slurped four = Slurp(data, 4, fromFile);
                ++compared;
                failures += one.result == GIF_ERROR;
                EXPECT_TRUE(one == four)
                    << path << ", " << name << (fromFile ? ", from a file" : ", from memory")
                    << ": one thread gives " << one.result << "/" << one.lastError << ", four give "
                    << four.result << "/" << four.lastError;
            }
        }
    }
    // The variants reach the failures they are meant to.
    EXPECT_GT(failures, compared / 2);
}

// Each kind of failure, on a hand-made animation of four images, lands on
// the image where it lies, on one thread and on four.
TEST(SlurpThreads, TheFirstFailureInFileOrderDecides)
{
    // Four 4x2 images, each its own clear, eight literals and an end code
    // (codes widen to 4 bits once the next slot reaches 8).
    Bytes file = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    std::vector<std::pair<int, int>> codes = {{4, 3}};
    for (int k = 0; k < 8; ++k)
        codes.push_back({k & 1, k < 3 ? 3 : 4});
    codes.push_back({5, 4});
    const Bytes data = PackCodes(codes);
    for (int image = 0; image < 4; ++image) {
        file.insert(file.end(), {'!', 0xf9, 4, 0, 0, 0, static_cast<uint8_t>(image), 0});
        file.insert(file.end(), {',', 0, 0, 0, 0, 4, 0, 2, 0, 0, 2});
        file.push_back(static_cast<uint8_t>(data.size()));
        file.insert(file.end(), data.begin(), data.end());
        file.push_back(0);
    }
    file.push_back(';');
    const std::vector<ImageData> images = ImageDataIn(file);
    ASSERT_EQ(images.size(), 4u);

    struct Case {
        const char *what;
        int image;    // where the damage goes
        int error;    // what the slurp reports
        int kept;     // images kept
        bool damage2; // image 3 damaged as well (by a bad code)
    };
    const Case cases[] = {
        {"bad code", 1, D_GIF_ERR_IMAGE_DEFECT, 2, false},
        {"bad code before another", 1, D_GIF_ERR_IMAGE_DEFECT, 2, true},
        {"end code early", 2, D_GIF_ERR_DATA_TOO_SHORT, 3, false},
        {"code size 12", 2, D_GIF_ERR_BAD_CODE_SIZE, 2, true},
        {"cut in the data", 0, D_GIF_ERR_EOF_TOO_SOON, 1, false},
    };
    for (const Case &c : cases) {
        Bytes d = file;
        const ImageData &im = images[static_cast<size_t>(c.image)];
        const std::string what = c.what;
        auto badCode = [&d](const ImageData &at) {
            // The second code (a literal) becomes 7, which is not yet defined.
            d[at.begin + 1] |= 0x38;
        };
        if (what.rfind("bad code", 0) == 0)
            badCode(im);
        if (c.damage2)
            badCode(images[3]);
        if (what == "end code early")
            d[im.begin + 1] = 0x2c; // clear, then the end code
        if (what == "code size 12")
            d[im.sizeByte] = 12;
        if (what == "cut in the data")
            d.resize(im.begin + 3);
        for (int threads : {1, 4}) {
            for (bool fromFile : {false, true}) {
                const Slurped s = Slurp(d, threads, fromFile);
                const std::string where = what + ", " + std::to_string(threads) +
                                          (fromFile ? " threads, file" : " threads");
                EXPECT_EQ(s.result, GIF_ERROR) << where;
                EXPECT_EQ(s.lastError, c.error) << where;
                GifSetThreads(threads);
                GifFile *f = DGifOpenMemory(d.data(), d.size());
                ASSERT_NE(f, nullptr);
                EXPECT_EQ(DGifSlurp(f), GIF_ERROR);
                EXPECT_EQ(f->ImageTotal, c.kept) << where;
                if (f->ImageTotal == c.kept && c.error != D_GIF_ERR_BAD_CODE_SIZE) {
                    EXPECT_EQ(f->Images[c.kept - 1].Pixels, nullptr) << where;
                    for (int k = 0; k + 1 < c.kept; ++k)
                        EXPECT_NE(f->Images[k].Pixels, nullptr) << where;
                }
                DGifCloseFile(f);
                GifSetThreads(0);
            }
        }
    }
}

} // namespace
