// pxscript: compiles a text description of a GIF file into the GIF, and
// dumps GIF files back into that text.
#pragma once

#include <cstdio>

#include "pxgif.h"
#include "program_names.h"

// The printed name of the program, used in its messages.
constexpr const char *kPrintedName = kProgramNames[kPxScriptProgram].printedName;

// The default pixel alphabet of the dumper: digits, lower-case letters,
// upper-case letters, then the printable punctuation except the semicolon.
extern const char kDefaultPixelChars[];
constexpr int kDefaultPixelCharCount = 93;

// ---- Compiler ---------------------------------------------------------------

// Decodes the escape sequences of one block line (NUL-terminated) into
// destination and gives the number of bytes produced. destination may be
// source itself: the output never outruns the input.
int DecodeEscapes(const char *source, char *destination);

// Reads the whole description from input and builds it into output (screen
// fields, colour maps, images, extension blocks). A description error is
// written to messages as "%s:%d: %s\n" (name, line number, text) and gives 0;
// reading to the end of the input gives 1. Never exits; on either outcome the
// caller still owns output (EGifSpew or EGifCloseFile it). Includes are read
// only when allowIncludes is set (otherwise they fail as unreadable).
int ReadDescription(const char *name, std::FILE *input, GifFile *output, std::FILE *messages,
                    bool allowIncludes);

// Opens a GIF output on outputHandle, reads the description into it and
// writes it with EGifSpew. A description error ends the program with status 1.
// Gives GIF_OK when the GIF was written, otherwise the library's error code
// (from CloseOutputOnError), having printed nothing.
int CompileDescription(const char *name, std::FILE *input, int outputHandle);

// ---- Dumper -----------------------------------------------------------------

// Writes bytes to standard output, escaping those that are not printable.
void PrintEscaped(const unsigned char *bytes, int length);

// Dumps one GIF file as a text description on standard output: the file
// called name when byName is set, else standard input ("Stdin" as name).
// Any failure ends the program with status 1 after its message.
void DumpGif(const char *name, bool byName, const char *alphabet);
