// pxsoak: reads a whole GIF stream from standard input into memory, then
// writes a copy of it to standard output. Nothing is written unless the input
// was read to its end and copied whole. Takes no options; the command line is
// not looked at.
#include "pxgif.h"
#include "tool_frame.h"

static int Fail()
{
    PrintGifError();
    return 1;
}

int main()
{
    GifSetProgramMode(); // a closed pipe is a write error; open output flushed at exit
    NoteTerminalInput("pxsoak", "a GIF file", kAllArgumentsIgnored);
    GifFile *in = DGifOpenFileHandle(0);
    if (!in || !DGifSlurp(in))
        return Fail();
    GifFile *out = EGifOpenFileHandle(1);
    if (!out)
        return Fail();
    out->ScreenWidth = in->ScreenWidth;
    out->ScreenHeight = in->ScreenHeight;
    out->ColorResolution = in->ColorResolution;
    out->BackgroundColor = in->BackgroundColor;
    // A copy that cannot be made in full ends the run before anything is
    // written, with the library's out-of-memory message.
    if (in->ScreenMap) {
        out->ScreenMap = MakeMapObject(in->ScreenMap->Count, in->ScreenMap->Entries);
        if (!out->ScreenMap)
            return Fail();
    }
    for (int i = 0; i < in->ImageTotal; ++i)
        if (!MakeSavedImage(out, &in->Images[i]))
            return Fail();
    if (!CopyTrailingExtensions(out, in))
        return Fail();
    if (!EGifSpew(out))
        return Fail();
    if (!DGifCloseFile(in))
        return Fail();
    return 0;
}
