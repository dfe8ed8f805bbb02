// pxlayer: flattens a multi-image GIF read from standard input into one
// image on standard output. The first image is the base; every later image
// is painted over it at its place on the screen, optionally leaving out the
// pixels of one colour index (-t). Parts of a later image outside the base
// are dropped.
//
// Pixel indexes are copied as they are while a later image shares the
// base's colours. A later image with colours of its own has its pixels
// translated into the base's map, which grows (as the base's local map) by
// the colours it lacks; past 256 colours the nearest one is taken.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cmdline.h"
#include "pxgif.h"
#include "tool_frame.h"
#include "program_names.h"

namespace {

constexpr const char *kControlString = kProgramNames[kPxLayerProgram].controlString;
constexpr const char *kPrintedName = kProgramNames[kPxLayerProgram].printedName;

bool SameColor(const RgbColor &a, const RgbColor &b)
{
    return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue;
}

int Distance(const RgbColor &a, const RgbColor &b)
{
    const int r = a.Red - b.Red, g = a.Green - b.Green, bl = a.Blue - b.Blue;
    return r * r + g * g + bl * bl;
}

// Fills trans with the index in palette of each colour of map, adding the
// colours the palette lacks while it has room, else taking the nearest.
// Returns whether every index is mapped to itself.
bool TranslateInto(std::vector<RgbColor> &palette, const ColorMap &map, GifPixelType trans[256])
{
    bool identity = true;
    for (int i = 0; i < 256; ++i)
        trans[i] = static_cast<GifPixelType>(i);
    for (int i = 0; i < map.Count && i < 256; ++i) {
        const RgbColor &c = map.Entries[i];
        const size_t size = palette.size();
        size_t found = size;
        if (static_cast<size_t>(i) < size && SameColor(palette[static_cast<size_t>(i)], c))
            found = static_cast<size_t>(i);
        for (size_t k = 0; found == size && k < size; ++k)
            if (SameColor(palette[k], c))
                found = k;
        if (found == size && size < 256) {
            palette.push_back(c);
        } else if (found == size) {
            int best = Distance(palette[0], c);
            found = 0;
            for (size_t k = 1; k < size; ++k) {
                const int d = Distance(palette[k], c);
                if (d < best) {
                    best = d;
                    found = k;
                }
            }
        }
        trans[i] = static_cast<GifPixelType>(found);
        identity = identity && found == static_cast<size_t>(i);
    }
    return identity;
}

// Paints the part of later that lies on base, at later's place on the
// screen; pixels equal to transparent (-1: none) are left out.
void Paint(SavedImage &base, const SavedImage &later, const GifPixelType trans[256], bool identity,
           int transparent)
{
    const ImageDesc &b = base.Desc, &l = later.Desc;
    const long dx = static_cast<long>(l.Left) - b.Left, dy = static_cast<long>(l.Top) - b.Top;
    const long x0 = dx < 0 ? -dx : 0, y0 = dy < 0 ? -dy : 0;
    const long x1 = l.Width < b.Width - dx ? l.Width : b.Width - dx;
    const long y1 = l.Height < b.Height - dy ? l.Height : b.Height - dy;
    if (x0 >= x1 || y0 >= y1)
        return;
    for (long y = y0; y < y1; ++y) {
        const GifPixelType *src = later.Pixels + y * l.Width;
        GifPixelType *dst = base.Pixels + (y + dy) * b.Width + dx;
        if (identity && transparent < 0) {
            std::memcpy(dst + x0, src + x0, static_cast<size_t>(x1 - x0));
            continue;
        }
        for (long x = x0; x < x1; ++x) {
            const int p = src[x];
            if (p != transparent)
                dst[x] = trans[p];
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    const ToolFrame frame = PX_TOOL_FRAME(kPrintedName, kControlString);
    int transparentFlag = 0, transparentColor = 0, helpFlag = 0;
    const int argError =
        GetArgs(argc, argv, kControlString, &transparentFlag, &transparentColor, &helpFlag);
    HandleCommandLine(frame, argError, helpFlag, 0, kAnyFileCount);
    if (transparentFlag && (transparentColor < 0 || transparentColor > 255))
        ExitWithMessage(kPrintedName, "Transparent color must be a color index from 0 to 255.");
    const int transparent = transparentFlag ? transparentColor : -1;

    NoteTerminalInput(kPrintedName, "a GIF file", kFileNamesIgnored);
    GifFile *in = DGifOpenFileHandle(0);
    if (in == nullptr || DGifSlurp(in) == GIF_ERROR)
        ExitOnGifError(1);
    if (in->ImageTotal < 1)
        ExitWithMessage(kPrintedName, "No image in the GIF input: nothing to flatten.");
    GifFile *out = EGifOpenFileHandle(1);
    if (out == nullptr)
        ExitOnGifError(1);

    if (!CopyGifScreen(in, out))
        ExitOutOfMemory(kPrintedName);
    SavedImage *base = MakeSavedImage(out, &in->Images[0]);
    if (base == nullptr)
        ExitOutOfMemory(kPrintedName);

    const ColorMap *baseMap = base->Desc.LocalMap != nullptr ? base->Desc.LocalMap : out->ScreenMap;
    std::vector<RgbColor> palette;
    if (baseMap != nullptr)
        palette.assign(baseMap->Entries, baseMap->Entries + baseMap->Count);
    const size_t baseColors = palette.size();
    GifPixelType trans[256];
    for (int i = 1; i < in->ImageTotal; ++i) {
        const SavedImage &later = in->Images[i];
        const ColorMap *map = later.Desc.LocalMap != nullptr ? later.Desc.LocalMap : in->ScreenMap;
        bool identity = true;
        if (map != nullptr && !palette.empty())
            identity = TranslateInto(palette, *map, trans);
        else
            for (int k = 0; k < 256; ++k)
                trans[k] = static_cast<GifPixelType>(k);
        Paint(*base, later, trans, identity, transparent);
    }
    if (palette.size() != baseColors) {
        ColorMap *grown = MakeMapObject(static_cast<int>(palette.size()), palette.data());
        if (grown == nullptr)
            ExitOutOfMemory(kPrintedName);
        if (base->Desc.LocalMap != nullptr)
            FreeMapObject(base->Desc.LocalMap);
        base->Desc.LocalMap = grown;
    }

    if (EGifSpew(out) == GIF_ERROR)
        ExitOnGifError(1);
    if (DGifCloseFile(in) == GIF_ERROR)
        ExitOnGifError(1);
    return 0;
}
