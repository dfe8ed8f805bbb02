// pxbundle: joins GIF files into one multi-image GIF on standard output (-a,
// the default), or splits one GIF file (or standard input) into numbered
// files of one image each (-d prefix: prefix00.gif, prefix01.gif, ...).
// Both directions copy records as they come: image data stay compressed and
// extensions keep every data block.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmdline.h"
#include "pxgif.h"
#include "tool_frame.h"
#include "program_names.h"

namespace {

constexpr const char *kControlString = kProgramNames[kPxBundleProgram].controlString;
constexpr const char *kPrintedName = kProgramNames[kPxBundleProgram].printedName;

// Room for a part file name, its end included.
constexpr int kNameSize = 80;

// The next record type of in, past records of any other kind than image,
// extension and terminator. A failed read ends the run.
RecordType NextRecord(GifFile *in, GifFile *out)
{
    for (;;) {
        RecordType type = UndefinedRecordType;
        if (DGifGetRecordType(in, &type) == GIF_ERROR)
            ExitOnGifError(1, {in}, out);
        if (type == ImageDescRecord || type == ExtensionRecord || type == TerminateRecord)
            return type;
    }
}

bool SameColors(const ColorMap *a, const ColorMap *b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return a->Count == b->Count &&
           std::memcmp(a->Entries, b->Entries, sizeof(RgbColor) * static_cast<size_t>(a->Count)) ==
               0;
}

// Copies the image whose descriptor record was just announced, its
// compressed data unchanged. An image that takes its colours from its
// file's global map, when that map is not the output's (outMap), is given
// its file's map as a local map so that it keeps its colours.
void CopyImage(GifFile *in, GifFile *out, const ColorMap *outMap)
{
    if (DGifGetImageDesc(in) == GIF_ERROR)
        ExitOnGifError(1, {in}, out);
    const ImageDesc &d = in->Image;
    const ColorMap *map = d.LocalMap;
    if (map == nullptr && !SameColors(in->ScreenMap, outMap))
        map = in->ScreenMap;
    out->ImageBits = in->ImageBits;
    if (EGifPutImageDesc(out, d.Left, d.Top, d.Width, d.Height, d.Interlace, map) == GIF_ERROR ||
        CopyCodedImage(in, out) == GIF_ERROR)
        ExitOnGifError(1, {in}, out);
}

// Whether every file named says GIF87a: then the joined file says so too
// (the header is written before the later files are read). A file that
// cannot be read counts as not; the join reports it when it comes.
bool AllSayGif87a(int fileCount, char **fileNames)
{
    for (int i = 0; i < fileCount; ++i) {
        char head[6] = {};
        FILE *file = std::fopen(fileNames[i], "rb");
        const bool old = file && std::fread(head, 1, sizeof head, file) == sizeof head &&
                         std::memcmp(head, "GIF87a", sizeof head) == 0;
        if (file)
            std::fclose(file);
        if (!old)
            return false;
    }
    return true;
}

void Assemble(int fileCount, char **fileNames)
{
    GifFile *out = EGifOpenFileHandle(1);
    if (out == nullptr)
        ExitOnGifError(1);
    ColorMap *outMap = nullptr; // a copy of the first file's global map
    for (int i = 0; i < fileCount; ++i) {
        GifFile *in = DGifOpenFileName(fileNames[i]);
        if (in == nullptr)
            ExitOnGifError(1, {}, out);
        if (i == 0) {
            // The first file's screen, aspect byte and unused bits; GIF87a
            // when every file says so, else GIF89a, as the files may need it.
            out->Version = AllSayGif87a(fileCount, fileNames) ? 87 : 89;
            out->AspectByte = in->AspectByte;
            out->ScreenBits = in->ScreenBits;
            if (EGifPutScreenDesc(out, in->ScreenWidth, in->ScreenHeight, in->ColorResolution,
                                  in->BackgroundColor, in->ScreenMap) == GIF_ERROR)
                ExitOnGifError(1, {in}, out);
            if (in->ScreenMap != nullptr &&
                (outMap = MakeMapObject(in->ScreenMap->Count, in->ScreenMap->Entries)) == nullptr)
                ExitOutOfMemory(kPrintedName);
        }
        for (RecordType type = NextRecord(in, out); type != TerminateRecord;
             type = NextRecord(in, out)) {
            if (type == ImageDescRecord)
                CopyImage(in, out, outMap);
            else if (CopyExtension(in, out) == GIF_ERROR)
                ExitOnGifError(1, {in}, out);
        }
        if (DGifCloseFile(in) == GIF_ERROR)
            ExitOnGifError(1, {}, out);
    }
    if (outMap != nullptr)
        FreeMapObject(outMap);
    if (EGifCloseFile(out) == GIF_ERROR)
        ExitOnGifError(1);
}

// Forms "prefix" + two-digit number + ".gif" in name; a name that does not
// fit is refused rather than cut, so that no file is ever misnamed.
void FormPartName(char (&name)[kNameSize], const char *prefix, int number)
{
    const int length = std::snprintf(name, kNameSize, "%s%02d.gif", prefix, number);
    if (length < 0 || length >= kNameSize) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Output file name prefix too long: part file names are at most %d "
                      "characters.",
                      kNameSize - 1);
        ExitWithMessage(kPrintedName, text);
    }
}

// One output file per image, holding the extensions before it. A file is
// only created when a record is there to go in it, so no empty file is
// ever made; extensions after the last image go to a last file alone.
void Disassemble(int fileCount, char **fileNames, const char *prefix)
{
    char name[kNameSize];
    FormPartName(name, prefix, 0); // refuse a long prefix before doing anything
    if (fileCount == 0)
        NoteTerminalInput(kPrintedName, "a GIF file", kNothingIgnored);
    GifFile *in = OpenGifInput(fileCount, fileNames);
    if (in == nullptr)
        ExitOnGifError(1);
    RecordType type = NextRecord(in, nullptr);
    for (int number = 0; type != TerminateRecord; ++number) {
        FormPartName(name, prefix, number);
        GifFile *out = EGifOpenFileName(name, 1);
        if (out == nullptr)
            ExitOnGifError(1, {in});
        out->Version = in->Version;
        out->AspectByte = in->AspectByte;
        out->ScreenBits = in->ScreenBits;
        if (EGifPutScreenDesc(out, in->ScreenWidth, in->ScreenHeight, in->ColorResolution,
                              in->BackgroundColor, in->ScreenMap) == GIF_ERROR)
            ExitOnGifError(1, {in}, out);
        for (; type == ExtensionRecord; type = NextRecord(in, out))
            if (CopyExtension(in, out) == GIF_ERROR)
                ExitOnGifError(1, {in}, out);
        if (type == ImageDescRecord) {
            CopyImage(in, out, in->ScreenMap);
            type = NextRecord(in, out);
        }
        if (EGifCloseFile(out) == GIF_ERROR)
            ExitOnGifError(1, {in});
    }
    if (DGifCloseFile(in) == GIF_ERROR)
        ExitOnGifError(1);
}

} // namespace

int main(int argc, char **argv)
{
    const ToolFrame frame = PX_TOOL_FRAME(kPrintedName, kControlString);
    int assembleFlag = 0, disassembleFlag = 0, helpFlag = 0, fileCount = 0;
    char *prefix = nullptr;
    char **fileNames = nullptr;
    const int argError = GetArgs(argc, argv, kControlString, &GifQuietPrint, &assembleFlag,
                                 &disassembleFlag, &prefix, &helpFlag, &fileCount, &fileNames);
    HandleCommandLine(frame, argError, helpFlag, fileCount, kAnyFileCount);

    if (assembleFlag || !disassembleFlag) {
        if (fileCount < 2) {
            PrintOwnMessage(kPrintedName,
                            "At list two GIF files are required to assembly operation.");
            PrintUsage(kControlString);
            return 1;
        }
        Assemble(fileCount, fileNames);
    } else {
        if (fileCount > 1) {
            PrintOwnMessage(kPrintedName, "Error in command line parsing - one GIF file please.");
            PrintUsage(kControlString);
            return 1;
        }
        Disassemble(fileCount, fileNames, prefix != nullptr ? prefix : "");
    }
    return 0;
}
