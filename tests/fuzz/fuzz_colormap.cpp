// Fuzz target for pxraster's colour map file reader: any bytes as the text
// of a colour map file. The reader is compiled in from the tool's folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../tools/pxraster/colormap_file.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fmemopen wants a buffer of at least one byte, and one it may use as is.
    char *copy = static_cast<char *>(std::malloc(size + 1));
    if (copy == nullptr)
        return 0;
    if (size > 0)
        std::memcpy(copy, data, size);
    copy[size] = '\0';
    std::FILE *file = fmemopen(copy, size > 0 ? size : 1, "r");
    if (file == nullptr) {
        std::free(copy);
        return 0;
    }
    if (size == 0)
        std::fgetc(file);  // the one-byte buffer of an empty input: read past it
    RgbColor entries[kColorMapFileMaxEntries];
    std::memset(entries, 0, sizeof entries);
    ColorMapFileResult result = ReadColorMapFile(file, entries);
    bool consistent = result.entryCount >= 0 && result.entryCount <= kColorMapFileMaxEntries;
    if (result.status == kColorMapFileOk)
        consistent = consistent && result.entryCount > 0;
    else if (result.status == kColorMapFileEmpty)
        consistent = consistent && result.entryCount == 0;
    else
        consistent = consistent && result.status == kColorMapFileBadEntry &&
                     result.badEntry == result.entryCount + 1 && result.badLine >= 1;
    if (!consistent)
        std::abort();
    std::fclose(file);
    std::free(copy);
    return 0;
}
