// Decode and encode throughput of the GIF library on the large corpus files,
// in pixels per second (one pixel is one byte of decoded data, so the
// bytes_per_second column reads as megabytes of pixels per second).
//
//   Decode/<file>       DGifSlurp of the whole file held in memory
//   DecodeLines/<file>  the record loop with DGifGetLine one row at a time
//   Encode/<file>       every image written again with EGifPutImagePixels
//                       to /dev/null (LZW, sub-blocks and buffered writes)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gif_lib.h"

namespace {

const char *const kFiles[] = {"harvesters.gif", "hibiscus.regular.gif", "gifplayer-muybridge.gif",
                              "bricks-dither.gif", "hat.gif"};

std::vector<unsigned char> Load(const std::string &name)
{
    std::vector<unsigned char> data;
    FILE *f = std::fopen((std::string(PX_CORPUS_DIR) + "/" + name).c_str(), "rb");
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
    state.counters["Mpixel/s"] = benchmark::Counter(double(pixels) * double(state.iterations()) / 1e6,
                                                    benchmark::Counter::kIsRate);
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

void DecodeLines(benchmark::State &state, const std::string &name)
{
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
}

void Encode(benchmark::State &state, const std::string &name)
{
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
}

int Register()
{
    for (const char *file : kFiles) {
        std::string name(file);
        benchmark::RegisterBenchmark(("Decode/" + name).c_str(), Decode, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("DecodeLines/" + name).c_str(), DecodeLines, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Encode/" + name).c_str(), Encode, name)->Unit(benchmark::kMillisecond);
    }
    return 0;
}

const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
