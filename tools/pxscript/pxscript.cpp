// pxscript: compiles a text description into a GIF file on standard output,
// or with -d dumps GIF files into that text form.
#include "pxscript.h"

#include <cstdio>
#include <cstdlib>

#include "cmdline.h"
#include "tool_frame.h"

namespace {

constexpr const char *kControlString = kProgramNames[kPxScriptProgram].controlString;

[[noreturn]] void CommandLineError(const char *text)
{
    PrintOwnMessage(kPrintedName, text);
    PrintUsage(kControlString);
    std::exit(1);
}

[[noreturn]] void CannotOpen(const char *name)
{
    // Flushing first puts the dumps of earlier files ahead of the message when both streams go to
    // the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "Can't open %s\n", name);
    std::exit(2);
}

// The GIF could not be opened or written: the library's message for code.
void CheckCompiled(int result)
{
    if (result == GIF_OK)
        return;
    // CompileDescription prints nothing when it returns an error code, so the message has to come
    // from here.
    PrintGifErrorCode(result);
    std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    int dumpFlag = 0, alphabetFlag = 0, helpFlag = 0, fileCount = 0;
    char *alphabet = nullptr;
    char **fileNames = nullptr;
    int error = GetArgs(argc, argv, kControlString, &GifQuietPrint, &dumpFlag, &alphabetFlag,
                        &alphabet, &helpFlag, &fileCount, &fileNames);
    HandleCommandLine(PX_TOOL_FRAME(kPrintedName, kControlString), error, helpFlag, fileCount,
                      kAnyFileCount);

    if (!dumpFlag) {
        if (fileCount > 1)
            CommandLineError("Error in command line parsing - one  text input please.");
        if (alphabetFlag)
            CommandLineError("Error in command line parsing - -t invalid without -d.");
    }
    const char *pixelChars = alphabetFlag && alphabet ? alphabet : kDefaultPixelChars;

    static char outputBuffer[1 << 16];
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);

    if (fileCount == 0) {
        NoteTerminalInput(kPrintedName, dumpFlag ? "a GIF file" : "a text description",
                          kNothingIgnored);
        if (dumpFlag)
            DumpGif("Stdin", false, pixelChars);
        else
            CheckCompiled(CompileDescription("Stdin", stdin, 1));
    }
    for (int i = 0; i < fileCount; ++i) {
        const char *name = fileNames[i];
        std::FILE *input = std::fopen(name, "r");
        if (!input)
            CannotOpen(name);
        if (dumpFlag) {
            std::printf("#\n# GIF information from %s\n", name);
            DumpGif(name, true, pixelChars);
        } else {
            CheckCompiled(CompileDescription(name, input, 1));
        }
        std::fclose(input);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        ExitWithMessage(kPrintedName, "Error writing standard output.", 1);
    return 0;
}
