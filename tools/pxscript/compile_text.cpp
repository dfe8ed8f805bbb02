// The text reader of the pxscript compiler: the input in line pieces, the
// line forms matched the way formatted input does, and the escapes of block
// lines. The grammar (compile.cpp) is built on these.
#include "compile_text.h"

#include <climits>
#include <cstring>

#include "pxscript.h"

// ---- Buffered text input ----------------------------------------------------

bool Refill(TextReader &r)
{
    // Once atEnd is set, no further read is tried, so callers may call again after the end and get
    // false each time.
    if (r.atEnd)
        return false;
    r.pos = 0;
    // The end of a terminal's input (Ctrl-D) comes once: reading on after it
    // would wait for a second one.
    r.end = std::feof(r.in) ? 0 : std::fread(r.buffer.data(), 1, r.buffer.size(), r.in);
    // Zero bytes means end of file or a read error, and only ferror tells them apart. With pos and
    // end both 0 the buffer counts as empty. A short but non-empty read leaves atEnd false; the
    // next call sets it.
    if (r.end == 0) {
        r.atEnd = true;
        r.failed = std::ferror(r.in) != 0;
        return false;
    }
    return true;
}

// Copies whole runs up to a newline or the end of the buffer, refilling as needed, so a line may
// span two buffers. size must be at least 2 for any text to fit. With size 10240, a line of 10239
// characters and a newline gives one full piece without its newline, then a piece holding just the
// newline.
std::size_t ReadLine(TextReader &r, char *line, std::size_t size)
{
    std::size_t length = 0;
    while (length < size - 1) {
        if (r.pos == r.end && !Refill(r))
            break;
        std::size_t want = size - 1 - length;
        std::size_t have = r.end - r.pos;
        std::size_t take = want < have ? want : have;
        const char *from = r.buffer.data() + r.pos;
        const void *newline = std::memchr(from, '\n', take);
        if (newline)
            take = static_cast<std::size_t>(static_cast<const char *>(newline) - from) + 1;
        // The newline, when found, is part of the copied run, because the grammar compares whole
        // lines such as "image\n".
        std::memcpy(line + length, from, take);
        length += take;
        r.pos += take;
        if (newline)
            break;
    }
    line[length] = '\0';
    return length;
}

// ---- Line forms ---------------------------------------------------------------

bool IsSpace(unsigned char c)
{
    // A fixed set, independent of the locale. NUL is not in it, which is what stops SkipSpace at
    // the end of a string.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

const char *SkipSpace(const char *p)
{
    while (IsSpace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Walks the form and moves through the line in step with it. Text in the line after the form's end
// is not looked at. The form may hold at most four %d and %x items together, the size of numbers.
ScanResult ScanForm(const char *line, const char *form)
{
    ScanResult result = {};
    const char *p = line;
    int numberIndex = 0;
    for (const char *f = form; *f; ++f) {
        // White space in the form is optional in the line, so "screenwidth 5" also matches "screen
        // width %d".
        if (*f == ' ' || *f == '\t') {
            p = SkipSpace(p);
            continue;
        }
        if (*f != '%') {
            if (*p != *f)
                return result;
            ++p;
            continue;
        }
        ++f;
        if (*f == 'd') {
            p = SkipSpace(p);
            bool negative = false;
            if (*p == '+' || *p == '-')
                negative = *p++ == '-';
            if (*p < '0' || *p > '9')
                return result;
            // Digits stop accumulating once value exceeds INT_MAX, but are still consumed, so long
            // long cannot overflow. For 99999999999 the value stays at 9999999999 after ten digits
            // and is then clamped to INT_MAX.
            long long value = 0;
            for (; *p >= '0' && *p <= '9'; ++p)
                if (value <= INT_MAX)
                    value = value * 10 + (*p - '0');
            if (negative)
                value = -value;
            if (value > INT_MAX)
                value = INT_MAX;
            if (value < INT_MIN)
                value = INT_MIN;
            result.numbers[numberIndex++] = static_cast<int>(value);
        } else if (*f == 'x') {
            // At most two digits are taken, which keeps the value within 0 to 255; a third digit
            // stays in the line.
            p = SkipSpace(p);
            int digits = 0;
            int value = 0;
            for (; digits < 2 && HexValue(static_cast<unsigned char>(*p)) >= 0; ++digits, ++p)
                value = value * 16 + HexValue(static_cast<unsigned char>(*p));
            if (digits == 0)
                return result;
            result.numbers[numberIndex++] = value;
        } else if (*f == 'c') {
            // White space is not skipped here; a blank before %c in the form does that.
            if (*p == '\0')
                return result;
            result.letter = static_cast<unsigned char>(*p++);
        } else if (*f == 's') {
            p = SkipSpace(p);
            const char *start = p;
            while (*p && !IsSpace(static_cast<unsigned char>(*p)))
                ++p;
            if (p == start)
                return result;
            // The word points into line and has no terminator of its own, so it must be used or
            // copied before the line buffer changes.
            result.word = start;
            result.wordLength = static_cast<std::size_t>(p - start);
        }
        ++result.count;
    }
    return result;
}

// A mismatch in literal text after the last item goes unnoticed, since only converted items are
// counted. result is overwritten even when the match fails.
bool Scans(const char *line, const char *form, int items, ScanResult &result)
{
    result = ScanForm(line, form);
    return result.count == items;
}

bool StartsWith(const char *line, const char *word)
{
    return std::strncmp(line, word, std::strlen(word)) == 0;
}

bool IsIgnoredLine(const char *line)
{
    const char *p = SkipSpace(line);
    return *p == '\0' || *p == '#';
}

// "image # 1\n" becomes "image\n", the exact text CompileLine compares with. Two or more '#' leave
// the line untouched.
void RemoveTrailingComment(char *line)
{
    char *hash = std::strchr(line, '#');
    if (!hash || std::strchr(hash + 1, '#'))
        return;
    while (hash > line && IsSpace(static_cast<unsigned char>(hash[-1])))
        --hash;
    // Both writes stay inside the string: the '#' and the NUL after it already take up two
    // characters.
    hash[0] = '\n';
    hash[1] = '\0';
}

// Source and destination may be the same buffer, as in BlockLine: each step writes one byte and
// reads at least one. The result can contain zero bytes and gets no terminator, so the returned
// length is the sole measure of it.
int DecodeEscapes(const char *source, char *destination)
{
    const char *s = source;
    char *d = destination;
    while (*s) {
        unsigned char ch = static_cast<unsigned char>(*s);
        // The low five bits of the next character give the control code: "^A" is 0x41 & 0x1F = 1.
        if (ch == '^' && s[1] != '\0') {
            *d++ = static_cast<char>(static_cast<unsigned char>(s[1]) & 0x1F);
            s += 2;
            continue;
        }
        if (ch != '\\' || s[1] == '\0') {
            // an ordinary character; a caret or backslash ending the line is itself
            *d++ = *s++;
            continue;
        }
        unsigned char next = static_cast<unsigned char>(s[1]);
        s += 2;
        int value;
        switch (next) {
        case 'n': value = '\n'; break;
        case 't': value = '\t'; break;
        case 'b': value = '\b'; break;
        case 'r': value = '\r'; break;
        case 'x':
        case 'X':
            // Without a hexadecimal digit after the x, the value is 0.
            value = 0;
            for (int digits = 0; digits < 2 && HexValue(static_cast<unsigned char>(*s)) >= 0;
                 ++digits)
                value = value * 16 + HexValue(static_cast<unsigned char>(*s++));
            break;
        case '0':
            // A leading 0 means octal with up to two more digits: "\012" is 1 * 8 + 2 = 10.
            value = 0;
            for (int digits = 0; digits < 2 && *s >= '0' && *s <= '7'; ++digits)
                value = value * 8 + (*s++ - '0');
            break;
        default:
            // A leading 1 to 9 means decimal with up to three digits in all: "\65" is 65. Values
            // above 255 keep their low byte, so "\300" gives 44.
            if (next >= '1' && next <= '9') {
                value = next - '0';
                for (int digits = 0; digits < 2 && *s >= '0' && *s <= '9'; ++digits)
                    value = value * 10 + (*s++ - '0');
            } else {
                value = next; // a backslash or any other character stands for itself
            }
            break;
        }
        *d++ = static_cast<char>(static_cast<unsigned char>(value & 0xFF));
    }
    return static_cast<int>(d - destination);
}
