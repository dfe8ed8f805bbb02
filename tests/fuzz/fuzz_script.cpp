// Fuzz target for the pxscript compiler: any bytes as a text description.
// The compiler is compiled in from the tool's folder. ReadDescription never
// exits (the program's CompileDescription does that around it), so every
// input runs in-process: the description is built into an output on
// /dev/null, then written with EGifSpew, or the output closed after a
// description error. Includes are refused, so no input can make the
// compiler open files (or block on a device) while fuzzing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../tools/pxscript/compile.cpp"

const char kProgramName[] = "pxscript";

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
    // fmemopen wants a buffer of at least one byte.
    char *copy = static_cast<char *>(std::malloc(size + 1));
    if (copy == nullptr)
        return 0;
    if (size > 0)
        std::memcpy(copy, data, size);
    copy[size] = '\0';
    std::FILE *input = fmemopen(copy, size > 0 ? size : 1, "r");
    std::FILE *messages = std::fopen("/dev/null", "w");
    GifFile *output = EGifOpenFileName("/dev/null", 0);
    if (input == nullptr || messages == nullptr || output == nullptr)
        std::abort();
    if (size == 0)
        std::fgetc(input);  // the one-byte buffer of an empty input: read past it

    if (ReadDescription("fuzz", input, output, messages, false)) {
        for (int i = 0; i < output->ImageTotal; ++i) {
            const SavedImage &image = output->Images[i];
            const ImageDesc &d = image.Desc;
            if (d.Width < 0 || d.Height < 0 || d.Width > 65535 || d.Height > 65535 ||
                (d.Width > 0 && d.Height > 0 && image.Pixels == nullptr) ||
                !BlocksAreSubBlocks(image))
                std::abort();
        }
        if (EGifSpew(output) == GIF_ERROR)
            EGifCloseFile(output);
    } else {
        EGifCloseFile(output);
    }
    std::fclose(messages);
    std::fclose(input);
    std::free(copy);
    return 0;
}
