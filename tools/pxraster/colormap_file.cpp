#include "colormap_file.h"

namespace {

struct TextReader {
    std::FILE *file;
    int line; // current line, from 1
};

int NextChar(TextReader &reader)
{
    int c = std::getc(reader.file);
    if (c == '\n')
        reader.line++;
    return c;
}

void PutBack(TextReader &reader, int c)
{
    if (c == EOF)
        return;
    if (c == '\n')
        reader.line--;
    std::ungetc(c, reader.file);
}

bool IsBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips white space; gives the first other character (or EOF), not consumed.
int SkipBlanks(TextReader &reader)
{
    int c = NextChar(reader);
    while (IsBlank(c))
        c = NextChar(reader);
    PutBack(reader, c);
    return c;
}

// One integer of at most three characters, sign included, after optional
// white space: longer digit runs are split, the rest starting the next
// integer. False when no digit stands where the integer should begin.
bool ReadShortInteger(TextReader &reader, int *value)
{
    SkipBlanks(reader);
    int width = 3;
    int sign = 1;
    int c = NextChar(reader);
    if (c == '-' || c == '+') {
        sign = c == '-' ? -1 : 1;
        width--;
        c = NextChar(reader);
    }
    if (c < '0' || c > '9') {
        PutBack(reader, c);
        return false;
    }
    int number = 0;
    while (width > 0 && c >= '0' && c <= '9') {
        number = number * 10 + (c - '0');
        width--;
        c = width > 0 ? NextChar(reader) : EOF;
    }
    if (width > 0)
        PutBack(reader, c);
    *value = sign * number;
    return true;
}

} // namespace

ColorMapFileResult ReadColorMapFile(std::FILE *file, RgbColor entries[kColorMapFileMaxEntries])
{
    TextReader reader{file, 1};
    ColorMapFileResult result{kColorMapFileOk, 0, 0, 0};
    while (result.entryCount < kColorMapFileMaxEntries) {
        if (SkipBlanks(reader) == EOF)
            break;
        const int entryLine = reader.line;
        int fields[4];
        for (int &field : fields) {
            if (!ReadShortInteger(reader, &field)) {
                result.status = kColorMapFileBadEntry;
                result.badEntry = result.entryCount + 1;
                result.badLine = entryLine;
                return result;
            }
        }
        RgbColor &entry = entries[result.entryCount++];
        entry.Red = static_cast<unsigned char>(fields[1]);
        entry.Green = static_cast<unsigned char>(fields[2]);
        entry.Blue = static_cast<unsigned char>(fields[3]);
    }
    if (result.entryCount == 0)
        result.status = kColorMapFileEmpty;
    return result;
}
