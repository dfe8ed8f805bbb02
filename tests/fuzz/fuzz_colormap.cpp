// Fuzz target for pxraster's colour map file reader: any bytes as the text
// of a colour map file. The reader comes from the program's library.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "colormap_file.h"
#include "fuzz_text_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TextInput input = OpenTextInput(data, size);
    if (input.file == nullptr) {
        CloseTextInput(input);
        return 0;
    }
    RgbColor entries[kColorMapFileMaxEntries];
    std::memset(entries, 0, sizeof entries);
    ColorMapFileResult result = ReadColorMapFile(input.file, entries);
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
    CloseTextInput(input);
    return 0;
}
