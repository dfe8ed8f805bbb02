// DGifSlurp on several threads gives exactly what it gives on one: the same
// result and error code, the same images kept with the same descriptors,
// maps, extension blocks and pixels (null for an image whose decoding
// failed), on whole, truncated and damaged files, read from memory and from
// a file. Run under ThreadSanitizer by the CI.
#include "pxgif.h"
#include "gif_test_files.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string FixtureDir(const std::string &name)
{
    if (const char *source = std::getenv("PX_SOURCE"))
        return std::string(source) + "/tests/fixtures/" + name;
    std::string tests = __FILE__;
    tests.erase(tests.rfind("/unit/"));
    return tests + "/fixtures/" + name;
}

std::vector<std::string> GifsIn(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0)
                names.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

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

// Where each image's LZW code size byte and data sub-blocks lie: (size
// byte, first length byte, one past the terminator); stops where the file
// stops making sense.
struct ImageData {
    size_t sizeByte, begin, end;
};

std::vector<ImageData> ImageDataIn(const Bytes &d)
{
    std::vector<ImageData> found;
    auto skipBlocks = [&d](size_t at) {
        while (at < d.size() && d[at] != 0)
            at += d[at] + 1u;
        return at + 1;
    };
    if (d.size() < 13)
        return found;
    size_t at = 13 + ((d[10] & 0x80) ? 3u << ((d[10] & 7) + 1) : 0);
    while (at < d.size()) {
        if (d[at] == '!') {
            at = skipBlocks(at + 2);
        } else if (d[at] == ',' && at + 10 < d.size()) {
            const uint8_t flags = d[at + 9];
            const size_t sizeByte = at + 10 + ((flags & 0x80) ? 3u << ((flags & 7) + 1) : 0);
            const size_t end = skipBlocks(sizeByte + 1);
            if (end > d.size())
                break;
            found.push_back({sizeByte, sizeByte + 1, end});
            at = end;
        } else {
            break;
        }
    }
    return found;
}

// Whole, cut and damaged copies of a file, each named for the messages.
std::vector<std::pair<std::string, Bytes>> Variants(const Bytes &file)
{
    std::vector<std::pair<std::string, Bytes>> v;
    v.push_back({"whole", file});
    const bool large = file.size() > 300000;
    // Cut at spread offsets, inside each image's data, in its last block
    // (whose bytes may still finish the pixels) and around its terminator.
    const size_t cuts = large ? 3 : file.size() > 100000 ? 6 : 16;
    std::vector<size_t> at;
    for (size_t k = 1; k <= cuts; ++k)
        at.push_back(file.size() * k / (cuts + 1));
    const std::vector<ImageData> images = ImageDataIn(file);
    // The first, second, middle and last image; of a large file the second
    // and the middle (its last is damaged below with another).
    std::vector<size_t> chosen;
    for (size_t k : {size_t{0}, size_t{1}, images.size() / 2, images.size() - 1})
        if (k < images.size() && std::find(chosen.begin(), chosen.end(), k) == chosen.end() &&
            !(large && images.size() > 2 && (k == 0 || k == images.size() - 1)))
            chosen.push_back(k);
    for (size_t k : chosen) {
        const ImageData &im = images[k];
        for (size_t c :
             {im.begin + 1, (im.begin + im.end) / 2, im.end - 3, im.end - 2, im.end - 1, im.end})
            at.push_back(c);
    }
    for (size_t c : at)
        if (c < file.size())
            v.push_back({"cut at " + std::to_string(c), Bytes(file.begin(), file.begin() + c)});
    for (size_t k : chosen) {
        const ImageData &im = images[k];
        const std::string name = " in image " + std::to_string(k);
        // Flipped bits in the codes: bad codes, too few pixels or other pixels.
        for (size_t span : {size_t{3}, size_t{2}}) {
            Bytes d = file;
            for (size_t c = im.begin + 2; c < im.end - 1; c += (im.end - im.begin) / span + 1)
                if (c % 256 != 0)
                    d[c] ^= 0xa5;
            v.push_back({"flipped codes" + name, d});
        }
        // A code size no code fits.
        Bytes d = file;
        d[im.sizeByte] = 12;
        v.push_back({"code size 12" + name, d});
        // Data that stops at once, the rest read as records.
        d = file;
        d[im.begin] = 0;
        v.push_back({"no data" + name, d});
        // An unknown record after the image.
        if (im.end < file.size()) {
            d = file;
            d[im.end] = 'x';
            v.push_back({"unknown record after" + name, d});
        }
        // Damage in this image and in the last one: the first decides.
        if (k + 1 < images.size()) {
            d = file;
            d[im.begin + 2] ^= 0xff;
            d[im.begin + 3] ^= 0xff;
            const ImageData &last = images.back();
            d[last.begin + 2] ^= 0xff;
            d[last.begin + 3] ^= 0xff;
            v.push_back({"two images damaged from" + name, d});
        }
    }
    return v;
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
