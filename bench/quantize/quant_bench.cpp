// Times QuantizeBuffer alone on a raw interleaved RGB picture and writes the
// quantized picture back as raw RGB, for psnr.py.
// Usage: quant_bench WIDTH HEIGHT COLOURS in.rgb out.rgb
#include "pxgif.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

// The picture goes from interleaved bytes to three planes, to one index per pixel, and back into
// the same rgb buffer. Exit status 2 means bad usage or file trouble, 1 a failed quantization.
int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "Usage: quant_bench WIDTH HEIGHT COLOURS in.rgb out.rgb\n");
        return 2;
    }
    const unsigned w = unsigned(std::atoi(argv[1])), h = unsigned(std::atoi(argv[2]));
    int colours = std::atoi(argv[3]);
    // Widened before multiplying, so the product is formed in size_t and not in unsigned: 70000 x
    // 70000 is 4.9e9, past 32 bits.
    const std::size_t n = std::size_t(w) * h;
    std::vector<unsigned char> rgb(3 * n), r(n), g(n), b(n), out(n);
    FILE *f = std::fopen(argv[4], "rb");
    // A file shorter than 3 * n bytes is refused; bytes beyond that are ignored.
    if (!f || std::fread(rgb.data(), 1, rgb.size(), f) != rgb.size()) {
        std::fprintf(stderr, "cannot read %s\n", argv[4]);
        return 2;
    }
    std::fclose(f);
    for (std::size_t i = 0; i < n; ++i) {
        r[i] = rgb[3 * i];
        g[i] = rgb[3 * i + 1];
        b[i] = rgb[3 * i + 2];
    }
    // With 256 entries, any byte value in out is a valid index below.
    RgbColor entries[256] = {};
    // CPU time covers the whole process, so a figure above the wall time means several threads
    // worked.
    std::clock_t c0 = std::clock();
    auto t0 = std::chrono::steady_clock::now();
    int ok = QuantizeBuffer(w, h, &colours, r.data(), g.data(), b.data(), out.data(), entries);
    auto t1 = std::chrono::steady_clock::now();
    std::clock_t c1 = std::clock();
    if (!ok) {
        std::fprintf(stderr, "QuantizeBuffer failed\n");
        return 1;
    }
    std::printf("%d colours in %.3f s (cpu %.3f s)\n", colours,
                std::chrono::duration<double>(t1 - t0).count(), double(c1 - c0) / CLOCKS_PER_SEC);
    // Pixel 2, for example, overwrites bytes 6, 7 and 8.
    for (std::size_t i = 0; i < n; ++i) {
        const RgbColor &c = entries[out[i]];
        rgb[3 * i] = c.Red;
        rgb[3 * i + 1] = c.Green;
        rgb[3 * i + 2] = c.Blue;
    }
    f = std::fopen(argv[5], "wb");
    if (!f || std::fwrite(rgb.data(), 1, rgb.size(), f) != rgb.size()) {
        std::fprintf(stderr, "cannot write %s\n", argv[5]);
        return 2;
    }
    std::fclose(f);
    return 0;
}
