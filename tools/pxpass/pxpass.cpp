// pxpass: copies a GIF stream from standard input to standard output record
// by record, without decoding the image data: coded images and extensions
// (every data block) go through unchanged. Takes no options; the command
// line is not looked at.
#include "pxgif.h"
#include "tool_frame.h"

int main()
{
    TakeWholeProcess(); // a closed pipe is a write error; open output flushed at exit
    NoteTerminalInput("pxpass", "a GIF file", kAllArgumentsIgnored);
    GifFile *in = DGifOpenFileHandle(0);
    if (!in)
        ExitOnGifError(1);
    // The signature, aspect byte and descriptor bits no other field holds go
    // through too (sort flags travel with the maps): descriptors come out
    // byte for byte.
    GifFile *out = OpenGifOutputScreen(in, in->ScreenWidth, in->ScreenHeight);
    while (NextGifImage(in, out)) {
        const ImageDesc &d = in->Image;
        out->ImageBits = in->ImageBits;
        if (!EGifPutImageDesc(out, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.LocalMap))
            ExitOnGifError(1, {in}, out);
        if (!CopyCodedImage(in, out))
            ExitOnGifError(1, {in}, out);
    }
    CloseGifFiles(in, out);
    return 0;
}
