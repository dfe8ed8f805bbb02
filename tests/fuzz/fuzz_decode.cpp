// Fuzz target over the decoding paths of pxpass and pxsoak, from memory:
// 1. the record loop: every image either copied as compressed blocks or
//    decoded line by line (in pieces of a size taken from the input) and
//    encoded again (the code size widened to the input image's, as the
//    programs that write lines do), every extension copied whole;
// 2. the whole-file path: DGifSlurp, a deep copy with MakeSavedImage and
//    EGifSpew.
// Both outputs go to memory and are read back: the copy must hold the
// input's records in order (extensions with every block, copied images
// with their coded data unchanged, re-encoded images with their pixels), the
// whole-file write everything the input held; a difference aborts.
// Images larger than kMaxPixels are only copied as blocks, so that one input
// cannot take minutes of decoding.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gif_check.h"
#include "pxgif.h"
#include "../unit/gif_test_files.h"

namespace {

using gifcheck::Expect;

constexpr uint64_t kMaxPixels = 1 << 22;

// Notes the first failure of a call on the output.
void Out(int result, int *error)
{
    if (!result && *error == GIF_ERR_NONE)
        *error = GifLastError();
}

// The record loop; returns the largest image size met.
uint64_t RecordLoop(const uint8_t *data, size_t size)
{
    GifFile *in = DGifOpenMemory(data, size);
    if (!in)
        return 0;
    int fd = gifcheck::MemoryFile();
    GifFile *out = EGifOpenFileHandle(dup(fd));
    Expect(out != nullptr, "output opens");
    int outError = GIF_ERR_NONE; // the output's first failure
    uint64_t largest = 0;
    int piece = size > 0 ? 1 + data[size - 1] % 61 : 1;
    std::vector<bool> decoded;                     // per image: re-encoded from its pixels
    std::vector<std::vector<GifPixelType>> stored; // their pixels in stored order
    Out(EGifPutScreenDesc(out, in->ScreenWidth, in->ScreenHeight, in->ColorResolution,
                          in->BackgroundColor, in->ScreenMap),
        &outError);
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
            Out(EGifPutImageDesc(out, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.LocalMap),
                &outError);
            bool copy = images++ % 2 == 0 || pixels > kMaxPixels;
            decoded.push_back(!copy);
            stored.emplace_back();
            if (copy) {
                int copied = CopyCodedImage(in, out);
                Out(copied, &outError);
                if (!copied) {
                    // The output may have failed alone: read the rest of the image.
                    int codeSize;
                    GifByteType *block = nullptr;
                    if (DGifGetCode(in, &codeSize, &block))
                        while (block && DGifGetCodeNext(in, &block)) {
                        }
                }
            } else {
                Out(EGifWidenCodeSize(out, DGifGetCodeSize(in)), &outError);
                line.resize(static_cast<size_t>(piece));
                uint64_t left = pixels;
                bool ok = true;
                while (left > 0 && ok) {
                    int n = left < static_cast<uint64_t>(piece) ? static_cast<int>(left) : piece;
                    ok = DGifGetLine(in, line.data(), n);
                    if (ok) {
                        Out(EGifPutLine(out, line.data(), n), &outError);
                        stored.back().insert(stored.back().end(), line.begin(), line.begin() + n);
                    }
                    left -= static_cast<uint64_t>(n);
                }
                if (!ok)
                    break;
            }
        } else if (type == ExtensionRecord) {
            int copied = CopyExtension(in, out);
            if (!copied) {
                if (GifLastError() >= E_GIF_ERR_OPEN_FAILED)
                    Out(copied, &outError);
                break;
            }
        }
    }
    bool inputRead = type == TerminateRecord;
    DGifCloseFile(in);
    Out(EGifCloseFile(out), &outError);
    std::vector<uint8_t> written = gifcheck::Contents(fd);
    if (!inputRead)
        return largest;
    // Every value decoded fits the widened code size: no output of a file
    // that reads whole may fail.
    Expect(outError == GIF_ERR_NONE, "copy of a readable file written without error");
    std::vector<uint8_t> input(data, data + size);
    gifcheck::Picture source;
    Expect(gifcheck::ReadRecords(input, &source, [](int) { return false; }),
           "input reads again record by record");
    size_t image = 0;
    for (gifcheck::Record &r : source.records) {
        if (!r.image || !decoded[image++])
            continue;
        r.codedKnown = false;
        r.pixelsKnown = true;
        r.pixels.assign(stored[image - 1].size(), 0);
        std::vector<int> rows = gifcheck::StoredRows(r.height, r.interlace);
        for (size_t k = 0; k < rows.size(); ++k)
            std::copy(stored[image - 1].begin() + k * r.width,
                      stored[image - 1].begin() + (k + 1) * r.width,
                      r.pixels.begin() + static_cast<size_t>(rows[k]) * r.width);
    }
    gifcheck::Picture got;
    Expect(gifcheck::ReadRecords(
               written, &got,
               [&](int i) { return static_cast<size_t>(i) < decoded.size() && decoded[i]; }),
           "copy reads back");
    gifcheck::Compare(got, source);
    return largest;
}

void WholeFile(const uint8_t *data, size_t size)
{
    GifFile *in = DGifOpenMemory(data, size);
    if (!in)
        return;
    if (DGifSlurp(in)) {
        // What was read, written whole, must read back the same.
        int fd = gifcheck::MemoryFile();
        GifFile *out = EGifOpenFileHandle(dup(fd));
        if (out) {
            const gifcheck::Picture want = gifcheck::PictureOf(in);
            if (SpewCopyOf(out, in)) {
                gifcheck::CheckWritten(gifcheck::Contents(fd), want);
                fd = -1;
            } else {
                // Only memory can be short here: every value came from a file.
                Expect(GifLastError() == E_GIF_ERR_NOT_ENOUGH_MEM, "EGifSpew of a file read");
            }
        }
        if (fd >= 0)
            close(fd);
    }
    DGifCloseFile(in);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (RecordLoop(data, size) <= kMaxPixels)
        WholeFile(data, size);
    return 0;
}
