// DGifGetLine reading ahead on a thread of the handle gives exactly what it
// gives on one thread: each call's result, error code and the whole buffer
// it filled (a failing call's pixels and what follows them), the records
// after an image read in full or left early, and the close. On whole, cut
// and damaged files, from memory, from a file and from a pipe, with the
// lines asked for in rows and in odd pieces. Run under ThreadSanitizer by
// the CI.
#include "gif_private.h"
#include "gif_test_files.h"

#include <csignal>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

void PutInt(Bytes *out, long value)
{
    for (int k = 0; k < 4; ++k)
        out->push_back(static_cast<uint8_t>(value >> (8 * k)));
}

// The result of a call and the last error after it.
void PutCall(Bytes *out, int result)
{
    PutInt(out, result);
    PutInt(out, GifLastError());
}

// How an image's pixels are asked for.
struct Plan {
    const char *name;
    std::vector<size_t> pieces; // cycled; 0 for a row
    bool leaveEarly;            // images 1, 4, 7... stop at half, 2, 5, 8... after none
};

const Plan kPlans[] = {
    {"rows", {0}, false},
    {"odd pieces, leaving early", {1, 7, 0, 4093, 3, 65537, 0, 2}, true},
};

// Reads f record by record, the images through DGifGetLine as plan says,
// and writes down everything the calls give; then closes f.
Bytes ReadByLines(GifFile *f, const Plan &plan)
{
    Bytes log;
    std::vector<GifPixelType> buffer;
    int image = 0;
    bool failed = false;
    for (int records = 0; !failed && records < 10000; ++records) {
        RecordType type = UndefinedRecordType;
        int r = DGifGetRecordType(f, &type);
        PutCall(&log, r);
        PutInt(&log, type);
        if (!r || type == TerminateRecord)
            break;
        if (type == ExtensionRecord) {
            int code = -1;
            GifByteType *block = nullptr;
            r = DGifGetExtension(f, &code, &block);
            PutCall(&log, r);
            PutInt(&log, code);
            while (r && block) {
                log.insert(log.end(), block, block + block[0] + 1);
                r = DGifGetExtensionNext(f, &block);
                PutCall(&log, r);
            }
            failed = !r;
            continue;
        }
        r = DGifGetImageDesc(f);
        PutCall(&log, r);
        if (!r)
            break;
        const ImageDesc &d = f->Image;
        for (long v : {d.Left, d.Top, d.Width, d.Height, d.Interlace})
            PutInt(&log, v);
        const size_t width = static_cast<size_t>(d.Width);
        const size_t total = width * static_cast<size_t>(d.Height);
        size_t wanted = total;
        if (plan.leaveEarly && image % 3 == 1)
            wanted = total / 2 + 1;
        if (plan.leaveEarly && image % 3 == 2)
            wanted = 0;
        ++image;
        size_t done = 0, piece = 0;
        do {
            size_t n = plan.pieces[piece++ % plan.pieces.size()];
            if (n == 0)
                n = width;
            if (n > wanted - done)
                n = wanted - done;
            // A pattern around and under the pixels shows every byte a
            // call writes.
            buffer.assign(n + 32, static_cast<GifPixelType>(0xa5 + done));
            r = DGifGetLine(f, buffer.data() + 16, static_cast<int>(n));
            PutCall(&log, r);
            log.insert(log.end(), buffer.begin(), buffer.end());
            done += n;
        } while (r && done < wanted);
        failed = !r;
    }
    if (failed) { // the handle stays failed
        RecordType type;
        PutCall(&log, DGifGetRecordType(f, &type));
    }
    PutCall(&log, DGifCloseFile(f));
    return log;
}

enum Input {
    kMemory,
    kFile,
    kPipe
};
const char *const kInputNames[] = {"memory", "a file", "a pipe"};

// Opens data as input says and reads it by lines on threads threads.
Bytes Read(const Bytes &data, Input input, int threads, const Plan &plan)
{
    GifSetThreads(threads);
    EXPECT_EQ(DGifOpenFileName(nullptr), nullptr); // the same last error before each reading
    Bytes log;
    GifFile *f = nullptr;
    TempFile tmp;
    std::thread writer;
    if (input == kMemory) {
        f = DGifOpenMemory(data.data(), data.size());
    } else if (input == kFile) {
        const bool written =
            write(tmp.fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
        EXPECT_TRUE(written);
        f = DGifOpenFileName(tmp.path);
    } else {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        // Written in uneven pieces; a reader that closes early ends it.
        writer = std::thread([&data, out = ends[1]] {
            size_t at = 0, piece = 1;
            while (at < data.size()) {
                const size_t n = std::min(data.size() - at, piece);
                const ssize_t put = write(out, data.data() + at, n);
                if (put <= 0)
                    break;
                at += static_cast<size_t>(put);
                piece = piece * 7 % 100003 + 1;
            }
            close(out);
        });
        f = DGifOpenFileHandle(ends[0]);
        if (!f)
            close(ends[0]);
    }
    close(tmp.fd);
    if (!f)
        PutCall(&log, 0);
    else
        log = ReadByLines(f, plan);
    if (writer.joinable())
        writer.join();
    GifSetThreads(0);
    return log;
}

// Where the data come from, and how the lines are asked for.
struct Way {
    Input input;
    const Plan *plan;
};

// Reads every variant of every file in each way, on one thread and on
// `threads`, and compares.
void CompareThreads(const std::vector<std::pair<std::string, Bytes>> &files,
                    const std::vector<Way> &ways, int threads)
{
    for (const auto &[path, file] : files)
        for (const auto &[name, data] : Variants(file))
            for (const Way &way : ways) {
                const Bytes one = Read(data, way.input, 1, *way.plan);
                const Bytes more = Read(data, way.input, threads, *way.plan);
                size_t at = 0;
                while (at < one.size() && at < more.size() && one[at] == more[at])
                    ++at;
                EXPECT_TRUE(one == more)
                    << path << ", " << name << ", " << way.plan->name << ", from "
                    << kInputNames[way.input] << ": " << threads
                    << " threads differ from one at byte " << at << " of " << one.size();
            }
}

class LinesThreads : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        std::signal(SIGPIPE, SIG_IGN); // a pipe's reader may stop early
    }
    void TearDown() override
    {
        GifSetReadAheadSizes(0, 0, 0);
        GifSetThreads(0);
    }
};

// Every image of the fixtures read ahead (on three threads) through a ring of
// three chunks of 1021 pixels: the worker wraps the ring, waits for the
// caller and meets each kind of failure at every sort of place.
TEST_F(LinesThreads, FixturesThroughASmallRing)
{
    std::vector<std::string> paths = GifsIn(FixtureDir("corpus/real"));
    for (const char *dir : {"corpus/edge", "wild"}) {
        const std::vector<std::string> more = GifsIn(FixtureDir(dir));
        paths.insert(paths.end(), more.begin(), more.end());
    }
    ASSERT_GE(paths.size(), 20u);
    // The large files (harvesters.gif, the 380 frames) in two ways, to
    // keep the time under ThreadSanitizer down.
    std::vector<std::pair<std::string, Bytes>> small, large;
    for (const std::string &path : paths) {
        const Bytes file = ReadFile(path);
        ASSERT_FALSE(file.empty()) << path;
        (file.size() > 300000 ? large : small).push_back({path, file});
    }
    GifSetReadAheadSizes(1, 1021, 3);
    const uint64_t started = GifReadAheadStarts();
    CompareThreads(small,
                   {{kMemory, &kPlans[0]},
                    {kFile, &kPlans[0]},
                    {kMemory, &kPlans[1]},
                    {kFile, &kPlans[1]},
                    {kPipe, &kPlans[1]}},
                   3);
    CompareThreads(large, {{kFile, &kPlans[0]}, {kPipe, &kPlans[1]}}, 3);
    EXPECT_GT(GifReadAheadStarts(), started + 1000);
}

// Writes a file of the given images (width, height, code size, interlaced)
// with pixels that mix noise (short strings, many codes) and flat runs.
Bytes MakeFile(const std::vector<std::vector<int>> &images)
{
    TempFile tmp;
    GifFile *out = EGifOpenFileHandle(dup(tmp.fd));
    EXPECT_NE(out, nullptr);
    std::vector<RgbColor> colors(256);
    for (int i = 0; i < 256; ++i)
        colors[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i),
                     static_cast<GifByteType>(i * 7)};
    int width = 0, height = 0;
    for (const std::vector<int> &im : images) {
        width = std::max(width, im[0]);
        height = std::max(height, im[1]);
    }
    ColorMap *map = MakeMapObject(256, colors.data());
    EXPECT_TRUE(EGifPutScreenDesc(out, width, height, 8, 0, map));
    uint32_t seed = 12345;
    for (const std::vector<int> &im : images) {
        ColorMap *local = MakeMapObject(1 << im[2], colors.data());
        EXPECT_TRUE(EGifPutImageDesc(out, 0, 0, im[0], im[1], im[3], local));
        FreeMapObject(local);
        std::vector<GifPixelType> row(static_cast<size_t>(im[0]));
        const int mask = (1 << im[2]) - 1;
        for (int y = 0; y < im[1]; ++y) {
            for (int x = 0; x < im[0]; ++x) {
                seed = seed * 1103515245 + 12345;
                const bool flat = (y / 50 + x / 300) % 3 == 0;
                row[static_cast<size_t>(x)] = static_cast<GifPixelType>(
                    (flat ? (x / 64 + y / 64) : (x / 4 + y / 3 + (seed >> 28))) & mask);
            }
            EXPECT_TRUE(EGifPutLine(out, row.data(), im[0]));
        }
    }
    EXPECT_TRUE(EGifCloseFile(out));
    FreeMapObject(map);
    return ReadFile(tmp.path);
}

// Images above the default size read ahead as the programs read them (on
// four threads, which read ahead as three do): a photo-like image, and a file
// of large and small images of several code sizes, one interlaced; whole,
// cut and damaged.
TEST_F(LinesThreads, LargeImagesWithTheDefaultRing)
{
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"1100x1000", MakeFile({{1100, 1000, 8, 0}})},
        {"large and small images",
         MakeFile({{1200, 900, 2, 0}, {100, 30, 5, 0}, {1024, 1024, 5, 1}, {64, 64, 8, 0}})},
    };
    const uint64_t started = GifReadAheadStarts();
    CompareThreads(files, {{kFile, &kPlans[0]}, {kPipe, &kPlans[1]}}, 4);
    EXPECT_GT(GifReadAheadStarts(), started + 100);
}

} // namespace
