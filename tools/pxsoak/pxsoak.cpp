// pxsoak: reads a whole GIF stream from standard input into memory, then
// writes a copy of it to standard output. Nothing is written unless the input
// was read to its end and copied whole. Takes no options; the command line is
// not looked at.
#include "pxgif.h"
#include "tool_frame.h"

int main()
{
    TakeWholeProcess(); // a closed pipe is a write error; open output flushed at exit
    NoteTerminalInput("pxsoak", "a GIF file", kAllArgumentsIgnored);
    GifFile *in = DGifOpenFileHandle(0);
    if (!in || !DGifSlurp(in))
        ExitOnGifError(1);
    GifFile *out = EGifOpenFileHandle(1);
    if (!out)
        ExitOnGifError(1);
    // A copy that cannot be made in full ends the run before anything is
    // written, with the library's out-of-memory message.
    if (!CopyGifScreen(in, out))
        ExitOnGifError(1);
    for (int i = 0; i < in->ImageTotal; ++i)
        if (!MakeSavedImage(out, &in->Images[i]))
            ExitOnGifError(1);
    if (!CopyTrailingExtensions(out, in))
        ExitOnGifError(1);
    if (!EGifSpew(out))
        ExitOnGifError(1);
    if (!DGifCloseFile(in))
        ExitOnGifError(1);
    return 0;
}
