// Temporary files, whole-file reads and LZW code packing for the library's
// unit tests.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include "pxgif.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const std::string &path)
{
    Bytes data;
    FILE *fp = std::fopen(path.c_str(), "rb");
    if (!fp)
        return data;
    int c;
    while ((c = std::fgetc(fp)) != EOF)
        data.push_back(static_cast<uint8_t>(c));
    std::fclose(fp);
    return data;
}

// A new empty file under /tmp, open for writing at fd; removed when done.
struct TempFile {
    char path[64];
    int fd;
    TempFile()
    {
        std::strcpy(path, "/tmp/pxgif-test-XXXXXX");
        fd = mkstemp(path);
    }
    ~TempFile()
    {
        unlink(path);
    }
};

// Packs (code, width) pairs least significant bit first.
inline Bytes PackCodes(const std::vector<std::pair<int, int>> &codes)
{
    Bytes out;
    uint32_t acc = 0;
    int n = 0;
    for (auto [code, width] : codes) {
        acc |= static_cast<uint32_t>(code) << n;
        n += width;
        while (n >= 8) {
            out.push_back(static_cast<uint8_t>(acc));
            acc >>= 8;
            n -= 8;
        }
    }
    if (n > 0)
        out.push_back(static_cast<uint8_t>(acc));
    return out;
}

// Writes in's screen, images and trailing extensions to out, as pxsoak
// does; out is closed (freed) either way. True when EGifSpew succeeded.
inline bool SpewCopyOf(GifFile *out, const GifFile *in)
{
    out->ScreenWidth = in->ScreenWidth;
    out->ScreenHeight = in->ScreenHeight;
    out->ColorResolution = in->ColorResolution;
    out->BackgroundColor = in->BackgroundColor;
    if (in->ScreenMap)
        out->ScreenMap = MakeMapObject(in->ScreenMap->Count, in->ScreenMap->Entries);
    bool ok = true;
    for (int i = 0; i < in->ImageTotal && ok; ++i)
        ok = MakeSavedImage(out, &in->Images[i]) != nullptr;
    if (ok)
        ok = CopyTrailingExtensions(out, in);
    if (!ok || !EGifSpew(out)) {
        EGifCloseFile(out);
        return false;
    }
    return true;
}

// A folder under tests/fixtures, and the .gif files in a folder (sorted).
inline std::string FixtureDir(const std::string &name)
{
    if (const char *source = std::getenv("PX_SOURCE"))
        return std::string(source) + "/tests/fixtures/" + name;
    std::string tests = __FILE__;
    tests.erase(tests.rfind("/unit/"));
    return tests + "/fixtures/" + name;
}

inline std::vector<std::string> GifsIn(const std::string &dir)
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

// Where each image's LZW code size byte and data sub-blocks lie: (size
// byte, first length byte, one past the terminator); stops where the file
// stops making sense.
struct ImageData {
    size_t sizeByte, begin, end;
};

inline std::vector<ImageData> ImageDataIn(const Bytes &d)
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
inline std::vector<std::pair<std::string, Bytes>> Variants(const Bytes &file)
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
