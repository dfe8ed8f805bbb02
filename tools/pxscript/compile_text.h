// The text reader of the pxscript compiler: line pieces, line forms and
// escapes. Private to the compiler (and its tests).
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

// ---- Buffered text input ----------------------------------------------------

struct TextReader {
    std::FILE *in;
    std::vector<char> buffer;
    std::size_t pos;
    std::size_t end;
    bool atEnd;  // no more data (end of file or a read error)
    bool failed; // a read error
};

// Reads up to size - 1 characters, stopping after a newline; NUL-terminates.
// Gives the length, 0 at the end of the input.
std::size_t ReadLine(TextReader &r, char *line, std::size_t size);
// The next buffer of input; false at the end of the input or on a read error.
bool Refill(TextReader &r);

// ---- Line forms ---------------------------------------------------------------

bool IsSpace(unsigned char c);
const char *SkipSpace(const char *p);
// The value of a hexadecimal digit, -1 for any other character.
int HexValue(unsigned char c);

// What a scan form converted, in order of the form's items.
struct ScanResult {
    int count;            // items converted before the first mismatch
    int numbers[4];       // %d and %x items
    unsigned char letter; // the %c item
    const char *word;     // the %s item
    std::size_t wordLength;
};

// Matches line against form the way formatted input does: a blank or tab in
// the form matches any run of white space, including none; %d skips white
// space and reads a decimal integer with an optional sign (saturated to the
// range of int); %x skips white space and reads one or two hexadecimal
// digits; %c takes one character; %s skips white space and takes a word;
// any other character must match itself. Stops at the first mismatch.
ScanResult ScanForm(const char *line, const char *form);
// ScanForm converted exactly items items.
bool Scans(const char *line, const char *form, int items, ScanResult &result);
bool StartsWith(const char *line, const char *word);
// Empty, only white space, or a comment from its first visible character.
bool IsIgnoredLine(const char *line);
// A line holding exactly one '#' loses it, what follows and the white space
// before it, and is ended with a newline again.
void RemoveTrailingComment(char *line);
