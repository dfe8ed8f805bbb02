// Runs a fuzz target over files without libFuzzer: every regular file below
// the folders (or the files) named on the command line is fed to
// LLVMFuzzerTestOneInput once. A crash or sanitizer report fails the run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void Replay(const std::filesystem::path &path, int &count)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    ++count;
}

int main(int argc, char **argv)
{
    namespace fs = std::filesystem;
    int count = 0;
    for (int i = 1; i < argc; ++i) {
        fs::path root(argv[i]);
        std::error_code ec;
        if (fs::is_directory(root, ec)) {
            for (const auto &entry : fs::recursive_directory_iterator(root, ec))
                if (entry.is_regular_file())
                    Replay(entry.path(), count);
        } else if (fs::is_regular_file(root, ec)) {
            Replay(root, count);
        }
    }
    std::printf("replayed %d inputs\n", count);
    return 0;
}
