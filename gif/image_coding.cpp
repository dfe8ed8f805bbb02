// An image's data through the LZW encoder on the calling thread: the code
// size byte, the codes cut into data sub-blocks, and for images of middle
// size a second, trial coding from the pixels held.
#include <cstdlib>
#include <cstring>

#include "gif_private.h"
#include "lzw.h"

// ---- Image data through the LZW encoder ------------------------------------------
// An image of GifPrivate::kTrialMinPixels..kTrialMaxPixels pixels may be
// coded twice: its coding is held in memory with its pixels, and when the
// table filled up (before that both policies give the same codes) the pixels
// are coded again, clearing as soon as the table is full; the smaller coding
// is written (the second wins on some dithered pictures).

bool GifPutCodeBytes(void *context, const uint8_t *bytes, size_t n)
{
    const GifCodeSink *s = static_cast<const GifCodeSink *>(context);
    return GifWriteSubBlocks(s->f, s->held, bytes, n);
}

// Begins the coding of an image of the given number of pixels on this thread.
int GifEncodeStartSized(GifFile *f, int codeSize, uint64_t pixels)
{
    GifPrivate *p = f->Private;
    if (!p->encoder && !(p->encoder = GifTakeEncoder()))
        return GifFail(f, E_GIF_ERR_NOT_ENOUGH_MEM);
    p->trialActive = pixels >= GifPrivate::kTrialMinPixels && pixels <= GifPrivate::kTrialMaxPixels;
    LzwEncodeStart(p->encoder, codeSize, false);
    p->held.size = 0;
    p->trialHeld.size = 0;
    p->trialPixels.size = 0;
    p->trialPixelsKept = p->trialActive;
    uint8_t size = static_cast<uint8_t>(codeSize);
    if (!GifWriteBytes(f, &size, 1))
        return GIF_ERROR;
    return GIF_OK;
}

int GifEncodeStart(GifFile *f, int codeSize)
{
    return GifEncodeStartSized(f, codeSize, f->Private->pixelsLeft);
}

int GifEncodePixels(GifFile *f, const GifPixelType *in, size_t n)
{
    GifPrivate *p = f->Private;
    if (p->trialPixelsKept && !GifAppendHeld(&p->trialPixels, in, n)) {
        // Short of memory: the kept-table coding alone will do.
        p->trialPixelsKept = false;
        std::free(p->trialPixels.data);
        p->trialPixels = GifHeldBytes{nullptr, 0, 0};
    }
    GifCodeSink main = {f, p->trialActive ? &p->held : nullptr};
    return LzwEncode(p->encoder, in, n, LzwSink{GifPutCodeBytes, &main}) ? GIF_OK : GIF_ERROR;
}

// Writes e's last codes, its last sub-block and the terminator.
static int FinishWith(GifFile *f, LzwEncoder *e, GifHeldBytes *held)
{
    GifCodeSink sink = {f, held};
    const uint8_t terminator = 0;
    if (!LzwEncodeFinish(e, LzwSink{GifPutCodeBytes, &sink}) || !GifEmit(f, held, &terminator, 1))
        return GIF_ERROR;
    return GIF_OK;
}

int GifEncodeFinish(GifFile *f)
{
    GifPrivate *p = f->Private;
    if (!FinishWith(f, p->encoder, p->trialActive ? &p->held : nullptr))
        return GIF_ERROR;
    if (!p->trialActive)
        return GIF_OK;
    p->trialActive = false;
    const GifHeldBytes *smaller = &p->held;
    if (p->trialPixelsKept && p->encoder->filled) {
        if (!p->trial)
            p->trial = GifTakeEncoder(); // without one the kept-table coding will do
        if (p->trial) {
            LzwEncodeStart(p->trial, p->encoder->minSize, true);
            // Held only (no f): memory running short leaves the first coding.
            GifCodeSink trial = {nullptr, &p->trialHeld};
            if (LzwEncode(p->trial, p->trialPixels.data, p->trialPixels.size,
                          LzwSink{GifPutCodeBytes, &trial}) &&
                FinishWith(nullptr, p->trial, &p->trialHeld) && p->trialHeld.size < p->held.size)
                smaller = &p->trialHeld;
        }
    }
    return GifWriteBytes(f, smaller->data, smaller->size) ? GIF_OK : GIF_ERROR;
}
