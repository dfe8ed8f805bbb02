// The frame every program with options wraps around its work: command-line
// errors, help and banner, own messages, progress lines and fatal exits.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "pxgif.h"

// How many file names a program takes.
enum FileRule {
    kAnyFileCount,    // no file-count check
    kAtMostOneFile,   // "one GIF file please."
    kExactlyTwoFiles, // "two GIF file please."
};

struct ToolFrame {
    const char *printedName;   // "PxCrop"
    const char *controlString; // its control string
    const char *buildDate;     // __DATE__ of the program
    const char *buildTime;     // __TIME__ of the program
};

// A frame for the program compiled in the calling translation unit.
#define PX_TOOL_FRAME(printedName, controlString)                                                  \
    ToolFrame                                                                                      \
    {                                                                                              \
        printedName, controlString, __DATE__, __TIME__                                             \
    }

// What HandleCommandLine does with a parsed command line, in this order of
// precedence: a parse error, a wrong file count (not checked under -h), -h.
enum CommandLineVerdict {
    kGoOn,           // returns: the program goes on with its own checks
    kParseError,     // the parser's message and the usage, exit 1
    kWrongFileCount, // the file-count message and the usage, exit 1
    kShowHelp,       // banner and usage, exit 0
};
CommandLineVerdict JudgeCommandLine(int argError, int helpFlag, int fileCount, FileRule rule);

// The library's threads for a program: PX_THREADS (a whole number from 1,
// at most 64), else the processors the process may run on (its affinity
// mask, and the cgroup's CPU quota where there is one).
int ProgramThreads();
// What a program asks of the library because it owns its process: program
// mode (GifSetProgramMode: SIGPIPE ignored once an output opens, open
// outputs flushed at exit), ProgramThreads() threads, and memory advice
// (GifSetMemoryAdvice). Every program calls it first thing.
void TakeWholeProcess();

// Takes the whole process (TakeWholeProcess), then answers a parse
// error, a wrong file count and -h in that order (exits with 1, 1 and 0);
// returns when the program should go on with its own checks. Every program
// with options calls it before opening any output.
void HandleCommandLine(const ToolFrame &frame, int argError, int helpFlag, int fileCount,
                       FileRule rule);
// The two-line version banner on standard error.
void PrintBanner(const ToolFrame &frame);
// "\n%s: %s\n" on standard error.
void PrintOwnMessage(const char *printedName, const char *text);
// An own message, then exit with status (the usual one is -3).
[[noreturn]] void ExitWithMessage(const char *printedName, const char *text, int status = -3);

// The fatal message of a failed allocation, in every program.
extern const char kNoMemoryText[]; // "Failed to allocate memory required, aborted."
// kNoMemoryText as an own message, then exit with status -3.
[[noreturn]] void ExitOutOfMemory(const char *printedName);
// size bytes from GifAllocPixels (malloc, at least one byte, so that an empty
// buffer is no failure; std::free releases them), or ExitOutOfMemory (status
// -3; the parser's AllocOrExit2 ends with status 2 and a message of its own).
void *AllocOrExit(const char *printedName, std::size_t size);
// Rows are about to fill block (size bytes in all) up to byte end, and its
// first backed bytes are backed already: backs it with GifPrefault to a MiB
// past end and returns how far it is backed now. A block sized by what the
// input claims is so backed only as the data arrive.
std::size_t BackAhead(void *block, std::size_t backed, std::size_t end, std::size_t size);

// What a program that reads standard input leaves unread on its command line.
enum IgnoredArguments {
    kNothingIgnored,      // reads standard input when no file is named
    kFileNamesIgnored,    // takes no file names: " (file names are ignored)"
    kAllArgumentsIgnored, // looks at no argument: " (arguments are ignored)"
};
// Called just before a program starts reading its input from standard input:
// when that is a terminal, says so at once in one line on standard error,
// "<name>: reading <what> from standard input", then what it ignores, so that
// nobody waits for a program that waits for them. Silent in pipes and
// redirections.
void NoteTerminalInput(const char *name, const char *what, IgnoredArguments ignored);

// The input GIF: the named file when fileCount > 0, else standard input.
GifFile *OpenGifInput(int fileCount, char **fileNames);
// The input of a program that reads one GIF, the named file or standard
// input: notes a terminal when no file is named (NoteTerminalInput, "a GIF
// file"), opens it with OpenGifInput, and ends the program through
// ExitOnGifError with status when it cannot be opened.
GifFile *OpenGifInputOrExit(int status, const char *printedName, int fileCount, char **fileNames);
// A stream filter's output: standard output, opened and given a screen of
// width by height with in's colour resolution, background, screen map (its
// sort flag too), signature, the screen's unused bits and aspect byte, or
// the aspect byte given (aspectByte from 0 on: a program that changes the
// shape of the pixels); a failure of either ends the program through
// ExitOnGifError.
GifFile *OpenGifOutputScreen(GifFile *in, int width, int height, int aspectByte = -1);
// Gives out, an output to be written whole (EGifSpew), in's screen: its
// size, colour resolution, background, signature, aspect byte and unused
// bits, and a copy of its screen map (its sort flag too). False when the
// copy finds no memory (the library's error is set and out has no map).
bool CopyGifScreen(GifFile *in, GifFile *out);
// The aspect byte (0: none given; else the ratio is (byte + 15) / 64) of
// pixels that were aspectByte's, made factor times as wide for their
// height; 0 stays 0, and the result stays within 1 to 255.
int ScaledAspectByte(int aspectByte, double factor);
// A stream filter's walk through in's records: copies extension records to
// out and returns true once the next image descriptor has been read (in the
// input's Image; the caller writes the image), false at the trailer. A
// failure ends the program through ExitOnGifError.
bool NextGifImage(GifFile *in, GifFile *out);

// Writes the descriptor of an image made from the input's current image
// (after NextGifImage): the input's local map (its sort flag too) and the
// descriptor's bits no field holds (ImageBits), the given place, size and
// interlacing, and an LZW code size of at least the input image's, so that
// every value the input carried (even one past its map) can be written line
// by line. A failure ends the program through ExitOnGifError.
void PutDerivedImageDesc(GifFile *in, GifFile *out, int left, int top, int width, int height,
                         int interlace);

// Reads every row of the current input image (after DGifGetImageDesc) in the
// order the image stores them into one block of Width x Height bytes (free it
// with std::free), the row counter printed before each row. The block grows
// with the rows actually decoded, so an image that claims a huge size but
// holds little data costs little memory. Null when a read fails (the
// library's error is set); no memory ends the program through ExitOutOfMemory.
GifPixelType *ReadStoredRows(GifFile *in, const char *printedName);

// Progress through GifQprintf (silent under -q): the image line, then a row
// counter that overwrites itself.
void PrintImageProgress(const char *printedName, int imageNumber, int left, int top, int width,
                        int height);
void PrintRowProgress(int row);

// Prints the library's last error, closes the given inputs (DGifCloseFile)
// then the output (EGifCloseFile), skipping null handles, and exits with
// status (1 in most programs). A handle whose close has just failed is not
// passed; an output left open has its buffered bytes written at exit,
// without a trailer.
[[noreturn]] void ExitOnGifError(int status, std::initializer_list<GifFile *> inputs = {},
                                 GifFile *out = nullptr);

// The normal end of a stream filter: closes the input, then the output; a
// failure of either ends the program through ExitOnGifError.
void CloseGifFiles(GifFile *in, GifFile *out);

// Takes GifLastError(), closes out (may be null) with EGifCloseFile and gives
// the first code back.
int CloseOutputOnError(GifFile *out);
