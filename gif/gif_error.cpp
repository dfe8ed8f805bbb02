// Error codes and their messages, the detail of the last failure (which
// file, and the system's reason), the quiet-aware progress printer.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gif_private.h"

// The programs' switch for GifQprintf: set before any thread starts.
int GifQuietPrint = 0;

// Per thread, so that threads working on their own handles see their own.
static thread_local int gLastError = GIF_ERR_NONE;

// What the message of the last failure on this thread adds to its code's
// text: the name of the file it happened on (escaped) and the system's
// reason, both possibly empty. It belongs to gDetailCode alone: a failure
// recorded without detail clears it.
constexpr size_t kDetailNameMax = 1024; // escaped, longer names are cut
static thread_local int gDetailCode = GIF_ERR_NONE;
static thread_local char gDetailName[kDetailNameMax + 4];
static thread_local char gDetailReason[160];

// The codes whose text ends naming the file: the name follows it directly.
static bool NamesItsFile(int code)
{
    switch (code) {
    case D_GIF_ERR_OPEN_FAILED:
    case D_GIF_ERR_READ_FAILED:
    case D_GIF_ERR_CLOSE_FAILED:
    case E_GIF_ERR_OPEN_FAILED:
    case E_GIF_ERR_WRITE_FAILED:
    case E_GIF_ERR_CLOSE_FAILED: return true;
    default: return false;
    }
}

// The text of errnum under either form of strerror_r.
[[maybe_unused]] static const char *ReasonText(int result, const char *buffer)
{
    return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] static const char *ReasonText(const char *result, const char *)
{
    return result;
}

// Copies name into out (room for kDetailNameMax bytes and the end) so that
// it stays on one line and reads back unambiguously between double quotes:
// control bytes as \n, \t, \r or \xHH, a quote or backslash after a
// backslash; bytes from 0x80 on (UTF-8 names) as they are. A longer name is
// cut, with "..." at the cut.
static void EscapeName(const char *name, char *out)
{
    size_t n = 0;
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; ++c) {
        char piece[5];
        size_t length = 1;
        piece[0] = static_cast<char>(*c);
        if (*c == '"' || *c == '\\') {
            piece[0] = '\\';
            piece[1] = static_cast<char>(*c);
            length = 2;
        } else if (*c == '\n' || *c == '\t' || *c == '\r') {
            piece[0] = '\\';
            piece[1] = *c == '\n' ? 'n' : *c == '\t' ? 't' : 'r';
            length = 2;
        } else if (*c < 0x20 || *c == 0x7f) {
            std::snprintf(piece, sizeof piece, "\\x%02x", *c);
            length = 4;
        }
        if (n + length > kDetailNameMax - 3) {
            std::memcpy(out + n, "...", 3);
            n += 3;
            break;
        }
        std::memcpy(out + n, piece, length);
        n += length;
    }
    out[n] = '\0';
}

static void RecordDetail(int code, const char *name, int errnum)
{
    gDetailCode = code;
    gDetailName[0] = '\0';
    gDetailReason[0] = '\0';
    if (name)
        EscapeName(name, gDetailName);
    if (errnum != 0 && (NamesItsFile(code) || code == E_GIF_ERR_DISK_IS_FULL)) {
        char buffer[sizeof gDetailReason];
        buffer[0] = '\0';
        const char *text = ReasonText(strerror_r(errnum, buffer, sizeof buffer), buffer);
        std::snprintf(gDetailReason, sizeof gDetailReason, "%s", text ? text : "unknown error");
    }
}

int GifSetError(int code)
{
    gLastError = code;
    gDetailCode = GIF_ERR_NONE;
    return GIF_ERROR;
}

int GifSetErrorNamed(int code, const char *name, int errnum)
{
    gLastError = code;
    RecordDetail(code, name, errnum);
    return GIF_ERROR;
}

int GifReport(GifFile *f, int code)
{
    const GifPrivate *p = f && f->Private ? f->Private : nullptr;
    return GifSetErrorNamed(code, p ? p->name : nullptr, p ? p->sysErrno : 0);
}

int GifFail(GifFile *f, int code)
{
    if (f && f->Private && f->Private->error == GIF_ERR_NONE)
        f->Private->error = code;
    return GifReport(f, code);
}

int GifFailErrno(GifFile *f, int code, int errnum)
{
    if (f && f->Private)
        f->Private->sysErrno = errnum;
    return GifFail(f, code);
}

void GifSetName(GifFile *f, const char *name)
{
    if (f && f->Private && name) {
        std::free(f->Private->name);
        const size_t size = std::strlen(name) + 1;
        f->Private->name = static_cast<char *>(std::malloc(size));
        if (f->Private->name)
            std::memcpy(f->Private->name, name, size);
    }
}

// Successful calls do not reset the value, so it tells something only right after a call that
// reported failure, and on the same thread.
int GifLastError()
{
    return gLastError;
}

const char *GifErrorString(int code)
{
    switch (code) {
    case GIF_ERR_NONE: return "no error";
    case D_GIF_ERR_OPEN_FAILED: return "cannot open the input file";
    case D_GIF_ERR_READ_FAILED: return "cannot read the input";
    case D_GIF_ERR_NOT_GIF_FILE: return "not a GIF file";
    case D_GIF_ERR_NO_SCRN_DSCR: return "no screen descriptor";
    case D_GIF_ERR_NO_IMAG_DSCR: return "no image descriptor";
    case D_GIF_ERR_WRONG_RECORD: return "unknown record type in the GIF data";
    case D_GIF_ERR_DATA_TOO_BIG: return "more pixels asked for than the image has";
    case D_GIF_ERR_NOT_ENOUGH_MEM: return "out of memory while reading";
    case D_GIF_ERR_CLOSE_FAILED: return "cannot close the input";
    case D_GIF_ERR_NOT_READABLE: return "the GIF handle is not open for reading";
    case D_GIF_ERR_IMAGE_DEFECT: return "bad LZW code in the image data";
    case D_GIF_ERR_EOF_TOO_SOON: return "the file ended early";
    case D_GIF_ERR_DATA_TOO_SHORT: return "fewer pixels in the image data than the image declares";
    case D_GIF_ERR_BAD_CODE_SIZE: return "LZW minimum code size above 11";
    case D_GIF_ERR_TOO_LARGE: return "image too large to hold in memory";
    case D_GIF_ERR_OUT_OF_ORDER: return "GIF input read out of sequence";
    case D_GIF_ERR_OVER_LIMIT: return "an image larger than the reader's pixel limit";
    case D_GIF_ERR_DATA_PAST_END: return "pixel data past the image's last pixel";
    case E_GIF_ERR_OPEN_FAILED: return "cannot open the output file";
    case E_GIF_ERR_WRITE_FAILED: return "cannot write the output";
    case E_GIF_ERR_HAS_SCRN_DSCR: return "the screen descriptor was already written";
    case E_GIF_ERR_HAS_IMAG_DSCR:
        return "an image descriptor while pixels of the previous image are owed";
    case E_GIF_ERR_NO_COLOR_MAP: return "no colour map";
    case E_GIF_ERR_DATA_TOO_BIG: return "more pixels written than the image has";
    case E_GIF_ERR_NOT_ENOUGH_MEM: return "out of memory while writing";
    case E_GIF_ERR_DISK_IS_FULL: return "the output device is full";
    case E_GIF_ERR_CLOSE_FAILED: return "cannot close the output";
    case E_GIF_ERR_NOT_WRITEABLE: return "the GIF handle is not open for writing";
    case E_GIF_ERR_FILE_EXISTS: return "the output file already exists";
    case E_GIF_ERR_BAD_VALUE: return "a size, position or pixel value that GIF cannot store";
    case E_GIF_ERR_OUT_OF_ORDER: return "GIF output written out of sequence";
    case E_GIF_ERR_DATA_TOO_SHORT: return "the image ended before every pixel was written";
    default: return "unknown GIF error";
    }
}

void PrintGifError()
{
    PrintGifErrorCode(gLastError);
}

void PrintGifErrorCode(int code)
{
    const bool detail = code != GIF_ERR_NONE && code == gDetailCode;
    const bool named = detail && gDetailName[0] != '\0';
    const bool reason = detail && gDetailReason[0] != '\0';
    const char *before = !named ? "" : NamesItsFile(code) ? " \"" : " (\"";
    const char *after = !named ? "" : NamesItsFile(code) ? "\"" : "\")";
    std::fprintf(stderr, "\nGIF error: %s%s%s%s%s%s.\n", GifErrorString(code), before,
                 named ? gDetailName : "", after, reason ? ": " : "", reason ? gDetailReason : "");
}

// Takes printf's format and arguments, which must match. Writing to stderr keeps progress text out
// of data sent to standard output.
void GifQprintf(const char *format, ...)
{
    // Returning before va_start leaves no argument list that would need va_end.
    if (GifQuietPrint)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
