// Error codes and their messages, the quiet-aware progress printer.
#include <cstdarg>
#include <cstdio>

#include "gif_private.h"

// The programs' switch for GifQprintf: set before any thread starts.
int GifQuietPrint = 0;

// Per thread, so that threads working on their own handles see their own.
static thread_local int gLastError = GIF_ERR_NONE;

int GifSetError(int code)
{
    gLastError = code;
    return GIF_ERROR;
}

int GifFail(GifFile *f, int code)
{
    if (f && f->Private && f->Private->error == GIF_ERR_NONE)
        f->Private->error = code;
    gLastError = code;
    return GIF_ERROR;
}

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
    std::fprintf(stderr, "\nGIF error: %s.\n", GifErrorString(code));
}

void GifQprintf(const char *format, ...)
{
    if (GifQuietPrint)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}
