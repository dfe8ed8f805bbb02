// Fuzz target over the decoding paths of pxpass and pxsoak, from memory:
// 1. the record loop: every image either copied as compressed blocks or
//    decoded line by line (in pieces of a size taken from the input) and
//    encoded again, every extension copied with its first block;
// 2. the whole-file path: DGifSlurp, a deep copy with MakeSavedImage and
//    EGifSpew.
// Output goes to /dev/null. Images larger than kMaxPixels are only copied as
// blocks, so that one input cannot take minutes of decoding.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pxgif.h"
#include "../unit/gif_test_files.h"

namespace {

constexpr uint64_t kMaxPixels = 1 << 22;

int DevNull()
{
    static int fd = open("/dev/null", O_WRONLY);
    return fd;
}

// The record loop; returns the largest image size met.
uint64_t RecordLoop(const uint8_t *data, size_t size)
{
    GifFile *in = DGifOpenMemory(data, size);
    if (!in)
        return 0;
    GifFile *out = EGifOpenFileHandle(dup(DevNull()));
    uint64_t largest = 0;
    int piece = size > 0 ? 1 + data[size - 1] % 61 : 1;
    if (out)
        EGifPutScreenDesc(out, in->ScreenWidth, in->ScreenHeight, in->ColorResolution,
                          in->BackgroundColor, in->ScreenMap);
    std::vector<GifPixelType> line;
    RecordType type = UndefinedRecordType;
    int images = 0;
    while (type != TerminateRecord && DGifGetRecordType(in, &type)) {
        if (type == ImageDescRecord) {
            if (!DGifGetImageDesc(in))
                break;
            const ImageDesc d = in->Image;
            uint64_t pixels = static_cast<uint64_t>(d.Width) * static_cast<uint64_t>(d.Height);
            if (pixels > largest)
                largest = pixels;
            EGifPutImageDesc(out, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.LocalMap);
            if (images++ % 2 == 0 || pixels > kMaxPixels) {
                if (!CopyCodedImage(in, out)) {
                    // The output may have failed alone: read the rest of the image.
                    int codeSize;
                    GifByteType *block = nullptr;
                    if (DGifGetCode(in, &codeSize, &block))
                        while (block && DGifGetCodeNext(in, &block)) {
                        }
                }
            } else {
                line.resize(static_cast<size_t>(piece));
                uint64_t left = pixels;
                bool ok = true;
                while (left > 0 && ok) {
                    int n = left < static_cast<uint64_t>(piece) ? static_cast<int>(left) : piece;
                    ok = DGifGetLine(in, line.data(), n);
                    if (ok)
                        EGifPutLine(out, line.data(), n);
                    left -= static_cast<uint64_t>(n);
                }
                if (!ok)
                    break;
            }
        } else if (type == ExtensionRecord) {
            if (!CopyExtension(in, out))
                break;
        }
    }
    DGifCloseFile(in);
    EGifCloseFile(out);
    return largest;
}

void WholeFile(const uint8_t *data, size_t size)
{
    GifFile *in = DGifOpenMemory(data, size);
    if (!in)
        return;
    if (DGifSlurp(in)) {
        GifFile *out = EGifOpenFileHandle(dup(DevNull()));
        if (out)
            SpewCopyOf(out, in);
    }
    DGifCloseFile(in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (RecordLoop(data, size) <= kMaxPixels)
        WholeFile(data, size);
    return 0;
}
