// Temporary files, whole-file reads and LZW code packing for the library's
// unit tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include "pxgif.h"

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
