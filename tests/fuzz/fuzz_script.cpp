// Fuzz target for the pxscript compiler: any bytes as a text description.
// The compiler comes from the program's library. ReadDescription never
// exits (the program's CompileDescription does that around it), so every
// input runs in-process: the description is built into an output in
// memory, then written with EGifSpew and read back, which must give every
// record as it was built; or the output is closed after a description
// error. Includes are refused, so no input can make the compiler open files
// (or block on a device) while fuzzing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_text_input.h"
#include "gif_check.h"
#include "pxscript.h"

// Every extension block the compiler makes is a valid GIF data sub-block:
// 1 to 255 bytes, or a record of its own without data.
static bool BlocksAreSubBlocks(const SavedImage &image)
{
    for (int i = 0; i < image.ExtensionBlockCount; ++i) {
        const ExtensionBlock &b = image.ExtensionBlocks[i];
        if (b.ByteCount < 0 || b.ByteCount > 255)
            return false;
        if (b.ByteCount == 0 && b.Function == CONTINUE_EXT_FUNC_CODE)
            return false;
    }
    return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    GifQuietPrint = 1;
    TextInput input = OpenTextInput(data, size);
    std::FILE *messages = std::fopen("/dev/null", "w");
    int fd = gifcheck::MemoryFile();
    GifFile *output = EGifOpenFileHandle(dup(fd));
    if (input.file == nullptr || messages == nullptr || output == nullptr)
        std::abort();

    if (ReadDescription("fuzz", input.file, output, messages, false)) {
        for (int i = 0; i < output->ImageTotal; ++i) {
            const SavedImage &image = output->Images[i];
            const ImageDesc &d = image.Desc;
            if (d.Width < 0 || d.Height < 0 || d.Width > 65535 || d.Height > 65535 ||
                (d.Width > 0 && d.Height > 0 && image.Pixels == nullptr) ||
                !BlocksAreSubBlocks(image))
                std::abort();
        }
        gifcheck::Picture want = gifcheck::PictureOf(output);
        if (EGifSpew(output) == GIF_ERROR) {
            EGifCloseFile(output);
            close(fd);
        } else {
            gifcheck::CheckWritten(gifcheck::Contents(fd), want);
        }
    } else {
        EGifCloseFile(output);
        close(fd);
    }
    std::fclose(messages);
    CloseTextInput(input);
    return 0;
}
