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
    GifFile *out = EGifOpenFileHandle(1);
    if (!out)
        ExitOnGifError(1, {in});
    // The signature, aspect byte and descriptor bits no other field holds go
    // through too (sort flags travel with the maps): descriptors come out
    // byte for byte.
    out->Version = in->Version;
    out->AspectByte = in->AspectByte;
    out->ScreenBits = in->ScreenBits;
    if (!EGifPutScreenDesc(out, in->ScreenWidth, in->ScreenHeight, in->ColorResolution,
                           in->BackgroundColor, in->ScreenMap))
        ExitOnGifError(1, {in}, out);

    RecordType type = UndefinedRecordType;
    do {
        if (!DGifGetRecordType(in, &type))
            ExitOnGifError(1, {in}, out);
        if (type == ImageDescRecord) {
            if (!DGifGetImageDesc(in))
                ExitOnGifError(1, {in}, out);
            const ImageDesc &d = in->Image;
            out->ImageBits = in->ImageBits;
            if (!EGifPutImageDesc(out, d.Left, d.Top, d.Width, d.Height, d.Interlace, d.LocalMap))
                ExitOnGifError(1, {in}, out);
            if (!CopyCodedImage(in, out))
                ExitOnGifError(1, {in}, out);
        } else if (type == ExtensionRecord) {
            if (!CopyExtension(in, out))
                ExitOnGifError(1, {in}, out);
        }
    } while (type != TerminateRecord);

    if (!DGifCloseFile(in))
        ExitOnGifError(1, {}, out);
    if (!EGifCloseFile(out))
        ExitOnGifError(1);
    return 0;
}
