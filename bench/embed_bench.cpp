// The library as a guest decoding and writing small files: CPU time per file
// for a whole decode from memory (DGifOpenMemory, DGifSlurp, close), the same
// file decoded by stb_image (stbi_load_gif_from_memory) beside it, a whole
// encode to memory (EGifOpenMemory, a copy of the decoded file, EGifSpew),
// and the process's RSS after each file; then a whole encode of a 1x1 and of
// a 64x64 image, and the 64x64's LZW coding alone. One process, one thread.
//
//   embed_bench [DIR [N]]   the .gif files of DIR under 50 KB (default: the
//                           wild corpus beside the project, else
//                           tests/fixtures/wild/small), each timed N times
//                           (default 50)
//
// CPU time is getrusage's user + system time of the process over the N runs,
// divided by N: it holds on a busy machine better than wall time.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lzw.h"
#include "pxgif.h"
#include "stb_gif.h"
#include "../unit/gif_test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

double CpuSeconds()
{
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// Microseconds of CPU per call of run, over n calls.
template <typename Run> double MicrosEach(int n, Run run)
{
    const double start = CpuSeconds();
    for (int i = 0; i < n; ++i)
        run();
    return (CpuSeconds() - start) * 1e6 / n;
}

long RssKiB()
{
    long pages = 0, resident = 0;
    if (FILE *fp = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(fp, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(fp);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool Decode(const Bytes &data)
{
    GifFile *f = DGifOpenMemory(data.data(), data.size());
    const bool ok = f && DGifSlurp(f);
    if (f)
        DGifCloseFile(f);
    return ok;
}

// A copy of in written to memory by EGifSpew; the bytes' count, 0 on failure.
size_t Encode(const GifFile *in)
{
    void *data = nullptr;
    size_t size = 0;
    if (!SpewCopyOf(EGifOpenMemory(&data, &size, nullptr), in))
        size = 0;
    std::free(data);
    return size;
}

bool StbDecode(const Bytes &data)
{
    int width = 0, height = 0, frames = 0;
    uint8_t *pixels = StbFrames(data.data(), data.size(), &width, &height, &frames);
    StbFree(pixels);
    return pixels != nullptr;
}

// A whole output of one side x side image to memory.
size_t EncodeSquare(int side, const GifPixelType *pixels, const ColorMap *map)
{
    void *data = nullptr;
    size_t size = 0;
    GifFile *f = EGifOpenMemory(&data, &size, nullptr);
    if (!EGifPutScreenDesc(f, side, side, 8, 0, map) ||
        !EGifPutImageDesc(f, 0, 0, side, side, 0, nullptr) || !EGifPutImagePixels(f, pixels))
        size = 0;
    EGifCloseFile(f);
    std::free(data);
    return size;
}

bool Discard(void *context, const uint8_t *, size_t n)
{
    *static_cast<size_t *>(context) += n;
    return true;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir = argc > 1 ? argv[1] : "";
    if (dir.empty()) {
        struct stat st;
        dir = stat(PX_WILD_DIR, &st) == 0 ? PX_WILD_DIR : PX_FIXTURES_DIR "/wild/small";
    }
    const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());

    std::printf("%-60s %7s %9s %9s %9s %8s\n", "file (decoded by both)", "bytes", "dec_us",
                "stb_us", "enc_us", "rss_KiB");
    std::vector<double> ours, stb, encode;
    double sumOurs = 0, sumStb = 0, sumEncode = 0;
    int skipped = 0;
    for (const std::string &name : names) {
        const Bytes data = ReadFile(dir + "/" + name);
        if (data.empty() || data.size() >= 50 * 1024)
            continue;
        GifFile *in = DGifOpenMemory(data.data(), data.size());
        const bool read = in && DGifSlurp(in);
        if (!read || !StbDecode(data)) { // compare only what both decode
            if (in)
                DGifCloseFile(in);
            ++skipped;
            continue;
        }
        const double dec = MicrosEach(n, [&] { Decode(data); });
        const double sdec = MicrosEach(n, [&] { StbDecode(data); });
        const double enc = MicrosEach(n, [&] { Encode(in); });
        DGifCloseFile(in);
        std::printf("%-60.60s %7zu %9.1f %9.1f %9.1f %8ld\n", name.c_str(), data.size(), dec, sdec,
                    enc, RssKiB());
        ours.push_back(dec);
        stb.push_back(sdec);
        encode.push_back(enc);
        sumOurs += dec;
        sumStb += sdec;
        sumEncode += enc;
    }
    std::printf("%zu files under 50 KB of %s (%d left out: not decoded by one or both), %d runs "
                "each\n",
                ours.size(), dir.c_str(), skipped, n);
    std::printf("decode: median %.1f us, total %.0f us; stb_image: median %.1f us, total %.0f us\n",
                Median(ours), sumOurs, Median(stb), sumStb);
    std::printf("encode: median %.1f us, total %.0f us\n", Median(encode), sumEncode);

    // Whole outputs of tiny images, and the 64x64's coding alone.
    ColorMap *map = MakeMapObject(256, nullptr);
    GifPixelType one[1] = {1};
    std::vector<GifPixelType> square(64 * 64);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = static_cast<GifPixelType>((i % 64) / 4 + (i / 64) / 8 * 16 + (i * 7 % 3));
    const int k = 20 * n;
    const double us1 = MicrosEach(k, [&] { EncodeSquare(1, one, map); });
    const double us64 = MicrosEach(k, [&] { EncodeSquare(64, square.data(), map); });
    LzwEncoder *e = LzwNewEncoder(false);
    size_t coded = 0;
    const LzwSink sink{Discard, &coded};
    const double lzw64 = MicrosEach(k, [&] {
        LzwEncodeStart(e, 8, false);
        LzwEncode(e, square.data(), square.size(), sink);
        LzwEncodeFinish(e, sink);
    });
    LzwFreeEncoder(e);
    FreeMapObject(map);
    std::printf("whole encode to memory: 1x1 %.2f us, 64x64 %.2f us; the 64x64's LZW coding "
                "alone %.2f us (%zu bytes)\n",
                us1, us64, lzw64, coded / static_cast<size_t>(k));
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    std::printf("peak RSS %ld KiB\n", u.ru_maxrss);
    return 0;
}
