// Handles used on several threads at once: eight threads each decode and
// re-encode the real corpus (and a truncated copy of each file, whose error
// each thread must see as its own last error), and every result must equal
// the one a single thread gets. Run under ThreadSanitizer by the CI.
#include "pxgif.h"
#include "gif_test_files.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Outcome {
    int slurpError = GIF_ERR_NONE;     // GifLastError after a failed DGifSlurp
    Bytes pixels;                      // every image's pixels, one after another
    Bytes encoded;                     // the file written again by EGifSpew
    int truncatedError = GIF_ERR_NONE; // the last error for the first half

    bool operator==(const Outcome &o) const
    {
        return slurpError == o.slurpError && pixels == o.pixels && encoded == o.encoded &&
               truncatedError == o.truncatedError;
    }
};

// PX_SOURCE when set, else the tree this file was compiled from.
std::string CorpusDir()
{
    if (const char *source = std::getenv("PX_SOURCE"))
        return std::string(source) + "/tests/fixtures/corpus/real";
    std::string tests = __FILE__;
    tests.erase(tests.rfind("/unit/"));
    return tests + "/fixtures/corpus/real";
}

std::vector<std::string> CorpusFiles()
{
    std::vector<std::string> names;
    if (DIR *dir = opendir(CorpusDir().c_str())) {
        while (dirent *entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".gif") == 0)
                names.push_back(CorpusDir() + "/" + name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Decodes data whole, writes it again as pxsoak does, and decodes its first
// half; no handle is shared with any other call.
Outcome Work(const Bytes &data)
{
    Outcome result;
    GifFile *in = DGifOpenMemory(data.data(), data.size());
    if (!in || !DGifSlurp(in)) {
        result.slurpError = GifLastError();
        if (in)
            DGifCloseFile(in);
        return result;
    }
    for (int i = 0; i < in->ImageTotal; ++i) {
        const SavedImage &image = in->Images[i];
        const size_t n =
            static_cast<size_t>(image.Desc.Width) * static_cast<size_t>(image.Desc.Height);
        if (image.Pixels)
            result.pixels.insert(result.pixels.end(), image.Pixels, image.Pixels + n);
    }
    TempFile tmp;
    GifFile *out = EGifOpenFileHandle(tmp.fd);
    if (out && SpewCopyOf(out, in))
        result.encoded = ReadFile(tmp.path);
    DGifCloseFile(in);

    GifFile *half = DGifOpenMemory(data.data(), data.size() / 2);
    if (!half || !DGifSlurp(half))
        result.truncatedError = GifLastError();
    if (half)
        DGifCloseFile(half);
    return result;
}

TEST(Threads, EightThreadsGiveTheSameBytesAsOne)
{
    const std::vector<std::string> files = CorpusFiles();
    ASSERT_GE(files.size(), 10u) << CorpusDir();
    std::vector<Bytes> inputs;
    std::vector<Outcome> expected;
    for (const std::string &path : files) {
        inputs.push_back(ReadFile(path));
        expected.push_back(Work(inputs.back()));
        EXPECT_FALSE(expected.back().encoded.empty()) << path;
    }

    constexpr int kThreads = 8;
    std::vector<std::vector<Outcome>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &inputs, &got] {
            // Each thread starts at another file, so that different files
            // and the same file are both worked on at once.
            got[t].resize(inputs.size());
            for (size_t k = 0; k < inputs.size(); ++k) {
                const size_t i = (k + static_cast<size_t>(t)) % inputs.size();
                got[t][i] = Work(inputs[i]);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_TRUE(got[t][i] == expected[i]) << "thread " << t << ": " << files[i];
}

} // namespace

#include "threads.h"

#include <atomic>

// The parallel loop runs every index exactly once, on one thread and on many,
// and for no index at all; GifSetThreads bounds the count and 0 restores the
// default of one thread.
TEST(Threads, ParallelLoopRunsEachTaskOnce)
{
    for (int threads : {1, 2, 7}) {
        GifSetThreads(threads);
        EXPECT_EQ(GifThreadLimit(), threads);
        for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{1000}}) {
            std::vector<std::atomic<int>> runs(count);
            GifParallelFor(
                threads, count,
                [](void *context, size_t k) {
                    (*static_cast<std::vector<std::atomic<int>> *>(context))[k]++;
                },
                &runs);
            for (size_t k = 0; k < count; ++k)
                EXPECT_EQ(runs[k].load(), 1) << threads << " threads, task " << k;
        }
    }
    GifSetThreads(1000);
    EXPECT_EQ(GifThreadLimit(), kGifMaxThreads);
    GifSetThreads(0);
    EXPECT_EQ(GifThreadLimit(), 1); // the library's default: no thread of its own
}
