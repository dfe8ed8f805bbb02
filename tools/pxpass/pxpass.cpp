// pxpass: copies a GIF stream from standard input to standard output record
// by record, without decoding the image data: coded images and extensions
// (every data block) go through unchanged. Takes no options; the command
// line is not looked at.
#include <cstdlib>

#include "pxgif.h"
#include "tool_frame.h"

// Prints the library's message, closes what is open (input first) and exits
// with status 1.
[[noreturn]] static void Fail(GifFile *in, GifFile *out)
{
    PrintGifError();
    if (in)
        DGifCloseFile(in);
    if (out)
        EGifCloseFile(out);
    std::exit(1);
}

int main()
{
    GifSetProgramMode(); // a closed pipe is a write error; open output flushed at exit
    NoteTerminalInput("pxpass", "a GIF file", kAllArgumentsIgnored);
    GifFile *in = DGifOpenFileHandle(0);
    if (!in)
        Fail(nullptr, nullptr);
    GifFile *out = EGifOpenFileHandle(1);
    if (!out)
        Fail(in, nullptr);
    if (!EGifPutScreenDesc(out, in->ScreenWidth, in->ScreenHeight, in->ColorResolution,
                           in->BackgroundColor, in->ScreenMap))
        Fail(in, out);

    RecordType type = UndefinedRecordType;
    do {
        if (!DGifGetRecordType(in, &type))
            Fail(in, out);
        if (type == ImageDescRecord) {
            if (!DGifGetImageDesc(in))
                Fail(in, out);
            const ImageDesc &d = in->Image;
            if (!EGifPutImageDesc(out, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.LocalMap))
                Fail(in, out);
            if (!CopyCodedImage(in, out))
                Fail(in, out);
        } else if (type == ExtensionRecord) {
            if (!CopyExtension(in, out))
                Fail(in, out);
        }
    } while (type != TerminateRecord);

    if (!DGifCloseFile(in))
        Fail(nullptr, out);
    if (!EGifCloseFile(out))
        Fail(nullptr, nullptr);
    return 0;
}
