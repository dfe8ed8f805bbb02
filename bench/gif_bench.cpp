// Decode and encode throughput of the GIF library on the large corpus files,
// in pixels per second (one pixel is one byte of decoded data, so the
// bytes_per_second column reads as megabytes of pixels per second).
//
//   Decode/<file>       DGifSlurp of the whole file held in memory
//   DecodeLines/<file>  the record loop with DGifGetLine one row at a time,
//                       on one thread
//   Encode/<file>       every image written again with EGifPutImagePixels
//                       to /dev/null (LZW, sub-blocks and buffered writes),
//                       on one thread
//   EncodeWall/<file>/threads:<n>  the same on up to n threads (segment
//                       coding of images over 2^19 pixels), in wall time
//   Memcpy/<file>       a copy of the same number of pixel bytes, for scale
//
// The large inputs of the side-by-side benchmark (bench/work/photo.gif and
// screen.gif, made by bench/compare/run.py) are measured too when present, and
// so are the photo's tiles of 1 to 64 Mpx (bench/work/scaling/tiles<n>.gif,
// made by bench/scaling.py): the library's own cost per pixel at each size,
// in one process, with none of what starting a program costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "pxgif.h"

namespace {

const char *const kFiles[] = {"harvesters.gif", "hibiscus.regular.gif", "gifplayer-muybridge.gif",
                              "bricks-dither.gif", "hat.gif"};

const char *const kWorkFiles[] = {"photo.gif",           "screen.gif",
                                  "scaling/tiles1.gif",  "scaling/tiles4.gif",
                                  "scaling/tiles16.gif", "scaling/tiles64.gif"};

std::string PathOf(const std::string &name)
{
    for (const char *file : kWorkFiles)
        if (name == file)
            return std::string(PX_WORK_DIR) + "/" + name;
    return std::string(PX_CORPUS_DIR) + "/" + name;
}

std::vector<unsigned char> Load(const std::string &name)
{
    std::vector<unsigned char> data;
    FILE *f = std::fopen(PathOf(name).c_str(), "rb");
    if (!f)
        return data;
    unsigned char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    std::fclose(f);
    return data;
}

int64_t PixelCount(const GifFile *f)
{
    int64_t total = 0;
    for (int i = 0; i < f->ImageTotal; ++i)
        total += int64_t(f->Images[i].Desc.Width) * f->Images[i].Desc.Height;
    return total;
}

void SetRate(benchmark::State &state, int64_t pixels)
{
    state.SetBytesProcessed(state.iterations() * pixels);
    state.counters["Mpixel/s"] = benchmark::Counter(
        double(pixels) * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void Decode(benchmark::State &state, const std::string &name)
{
    std::vector<unsigned char> data = Load(name);
    int64_t pixels = 0;
    for (auto _ : state) {
        GifFile *f = DGifOpenMemory(data.data(), data.size());
        if (!f || !DGifSlurp(f)) {
            state.SkipWithError("decoding failed");
            break;
        }
        pixels = PixelCount(f);
        DGifCloseFile(f);
    }
    SetRate(state, pixels);
}

void DecodeLines(benchmark::State &state, const std::string &name, int threads)
{
    GifSetThreads(threads);
    std::vector<unsigned char> data = Load(name);
    std::vector<GifPixelType> row(65536);
    int64_t pixels = 0;
    for (auto _ : state) {
        GifFile *f = DGifOpenMemory(data.data(), data.size());
        RecordType type = UndefinedRecordType;
        pixels = 0;
        while (f && type != TerminateRecord && DGifGetRecordType(f, &type)) {
            if (type != ImageDescRecord)
                continue;
            DGifGetImageDesc(f);
            for (int y = 0; y < f->Image.Height; ++y)
                DGifGetLine(f, row.data(), f->Image.Width);
            pixels += int64_t(f->Image.Width) * f->Image.Height;
        }
        DGifCloseFile(f);
    }
    SetRate(state, pixels);
    GifSetThreads(0);
}

void Encode(benchmark::State &state, const std::string &name, int threads)
{
    GifSetThreads(threads);
    std::vector<unsigned char> data = Load(name);
    GifFile *in = DGifOpenMemory(data.data(), data.size());
    if (!in || !DGifSlurp(in)) {
        state.SkipWithError("decoding failed");
        return;
    }
    int null = open("/dev/null", O_WRONLY);
    for (auto _ : state) {
        GifFile *out = EGifOpenFileHandle(dup(null));
        EGifPutScreenDesc(out, in->ScreenWidth, in->ScreenHeight, in->ColorResolution,
                          in->BackgroundColor, in->ScreenMap);
        for (int i = 0; i < in->ImageTotal; ++i) {
            const SavedImage &image = in->Images[i];
            const ImageDesc &d = image.Desc;
            EGifPutImageDesc(out, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.LocalMap);
            EGifPutImagePixels(out, image.Pixels);
        }
        if (!EGifCloseFile(out)) {
            state.SkipWithError("encoding failed");
            break;
        }
    }
    SetRate(state, PixelCount(in));
    close(null);
    DGifCloseFile(in);
    GifSetThreads(0);
}

void Memcpy(benchmark::State &state, const std::string &name)
{
    std::vector<unsigned char> data = Load(name);
    GifFile *in = DGifOpenMemory(data.data(), data.size());
    if (!in || !DGifSlurp(in)) {
        state.SkipWithError("decoding failed");
        return;
    }
    const int64_t pixels = PixelCount(in);
    std::vector<unsigned char> source(static_cast<size_t>(pixels), 1),
        target(static_cast<size_t>(pixels));
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    SetRate(state, pixels);
    DGifCloseFile(in);
}

int Register()
{
    std::vector<std::string> names(std::begin(kFiles), std::end(kFiles));
    for (const char *file : kWorkFiles)
        if (FILE *f = std::fopen(PathOf(file).c_str(), "rb")) {
            std::fclose(f);
            names.insert(names.begin(), file);
        }
    for (const std::string &name : names) {
        benchmark::RegisterBenchmark(("Decode/" + name).c_str(), Decode, name)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("DecodeLines/" + name).c_str(), DecodeLines, name, 1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Encode/" + name).c_str(), Encode, name, 1)
            ->Unit(benchmark::kMillisecond);
        for (int threads : {1, 2})
            benchmark::RegisterBenchmark(
                ("EncodeWall/" + name + "/threads:" + std::to_string(threads)).c_str(), Encode,
                name, threads)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        benchmark::RegisterBenchmark(("Memcpy/" + name).c_str(), Memcpy, name)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}

const int kRegistered = Register();

} // namespace

BENCHMARK_MAIN();
