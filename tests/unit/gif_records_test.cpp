// Colour maps, saved images and extension blocks, whole-file reading and
// writing, opening and closing, write failures and error reporting.
#include "pxgif.h"
#include "gif_test_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The casts are needed because brace initialisation refuses to narrow an int to unsigned char. A
// value outside 0 to 255 would wrap modulo 256, so callers pass channel values within that range.
RgbColor Rgb(int r, int g, int b)
{
    return RgbColor{static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                    static_cast<unsigned char>(b)};
}

bool Same(const RgbColor &a, const RgbColor &b)
{
    return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue;
}

// ---- Colour maps ----------------------------------------------------------------

TEST(ColorMaps, BitSizeIsTheLeastSufficientWidth)
{
    // Each pair is a colour count and the bits needed to index that many colours. Four colours fit
    // in 2 bits and five need 3, so the pairs sit on both sides of the powers of two. Counts of 0
    // and 1 still give 1, so the width never drops to zero.
    const int table[][2] = {{0, 1}, {1, 1},  {2, 1},  {3, 2},   {4, 2},   {5, 3},   {8, 3},
                            {9, 4}, {16, 4}, {17, 5}, {128, 7}, {129, 8}, {255, 8}, {256, 8}};
    for (auto &row : table)
        EXPECT_EQ(BitSize(row[0]), row[1]) << row[0];
}

TEST(ColorMaps, MakeMapObjectCountsAndCopies)
{
    // A map holds 1 to 256 colours. The three calls try the nearest counts outside that range and
    // a negative one, and each has to give null.
    EXPECT_EQ(MakeMapObject(0, nullptr), nullptr);
    EXPECT_EQ(MakeMapObject(257, nullptr), nullptr);
    EXPECT_EQ(MakeMapObject(-1, nullptr), nullptr);
    const RgbColor colours[3] = {Rgb(1, 2, 3), Rgb(4, 5, 6), Rgb(7, 8, 9)};
    ColorMap *map = MakeMapObject(3, colours);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Count, 3);
    // Depth is the least sufficient width for the count: three colours need 2 bits. Count stays at
    // 3 here, whereas UnionColorMap rounds its count up to a power of two.
    EXPECT_EQ(map->Depth, 2);
    EXPECT_TRUE(Same(map->Entries[2], colours[2]));
    FreeMapObject(map);
    map = MakeMapObject(256, nullptr);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->Depth, 8);
    // With no colours passed in, the entries must be black and not left uninitialised. The last
    // entry is checked because a fill that stopped short would miss it.
    EXPECT_TRUE(Same(map->Entries[255], Rgb(0, 0, 0)));
    FreeMapObject(map);
    // Freeing null has to be harmless, so callers can free an optional map without testing it
    // first.
    FreeMapObject(nullptr);
}

TEST(ColorMaps, UnionKeepsFirstMapAndTranslatesSecond)
{
    // The second map covers both ways an entry can be placed. Its first colour equals a[2], so it
    // must reuse index 2. Its other two are new but equal to each other, so they must share the
    // single new index 4. That makes 4 + 1 = 5 distinct colours.
    const RgbColor a[4] = {Rgb(0, 0, 0), Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(9, 9, 9)};
    const RgbColor b[3] = {Rgb(0, 255, 0), Rgb(1, 2, 3), Rgb(1, 2, 3)};
    ColorMap *ma = MakeMapObject(4, a);
    ColorMap *mb = MakeMapObject(3, b);
    GifPixelType trans[256];
    ColorMap *u = UnionColorMap(ma, mb, trans);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->Count, 8); // 5 colours, rounded up
    EXPECT_EQ(u->Depth, 3);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Same(u->Entries[i], a[i]));
    // The new colour goes directly after the first map's entries, whose indices must not move, so
    // pixels drawn with the first map need no translation.
    EXPECT_TRUE(Same(u->Entries[4], Rgb(1, 2, 3)));
    // Slots 5 to 7 exist only because the count was rounded up from 5 to 8. They are filled with
    // black.
    EXPECT_TRUE(Same(u->Entries[5], Rgb(0, 0, 0)));
    EXPECT_EQ(trans[0], 2);
    EXPECT_EQ(trans[1], 4);
    EXPECT_EQ(trans[2], 4);
    FreeMapObject(u);

    // Without b: a copy and the identity.
    u = UnionColorMap(ma, nullptr, trans);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->Count, 4);
    // The identity reaches past the four colours of the map: index 200 has no entry there and
    // still translates to itself.
    EXPECT_EQ(trans[200], 200);
    FreeMapObject(u);

    // More than 256 colours.
    RgbColor many[256];
    // Every entry has a different red value, so all 256 slots are taken by distinct colours.
    // Neither colour of mb is among them, since its greens are 255 and 2 and these are all 1. The
    // union would need more than 256 entries and has to fail with null.
    for (int i = 0; i < 256; ++i)
        many[i] = Rgb(i, 1, 1);
    ColorMap *full = MakeMapObject(256, many);
    EXPECT_EQ(UnionColorMap(full, mb, trans), nullptr);
    FreeMapObject(full);
    FreeMapObject(ma);
    FreeMapObject(mb);
}

TEST(ColorMaps, ApplyTranslationMapsEveryPixel)
{
    // The handle gets a duplicate of standard error, so closing the handle cannot take away the
    // test program's own descriptor 2.
    GifFile *f = EGifOpenFileHandle(dup(2));
    ASSERT_NE(f, nullptr);
    SavedImage *image = MakeSavedImage(f, nullptr);
    ASSERT_NE(image, nullptr);
    image->Desc.Width = 3;
    image->Desc.Height = 2;
    // Six bytes match the 3 by 2 size set above. The test hands the buffer to the image and does
    // not free it itself.
    image->Pixels = static_cast<GifPixelType *>(std::malloc(6));
    const GifPixelType start[6] = {0, 1, 2, 3, 255, 0};
    std::memcpy(image->Pixels, start, 6);
    GifPixelType trans[256];
    // The table inverts the index: 0 becomes 255, 3 becomes 252 and 255 becomes 0. It fills all
    // 256 slots because a pixel byte can hold any of those values.
    for (int i = 0; i < 256; ++i)
        trans[i] = static_cast<GifPixelType>(255 - i);
    ApplyTranslation(image, trans);
    const GifPixelType want[6] = {255, 254, 253, 252, 0, 255};
    EXPECT_EQ(std::memcmp(image->Pixels, want, 6), 0);
    EXPECT_TRUE(EGifCloseFile(f)); // nothing written: no screen descriptor
}

// ---- Saved images and extensions -------------------------------------------------

TEST(SavedImages, MakeSavedImageCopiesDeeply)
{
    GifFile *f = EGifOpenFileHandle(dup(2));
    SavedImage *src = MakeSavedImage(f, nullptr);
    // The fields are in the order left, top, width, height, interlace, local map. A size of 2 by 2
    // is why four pixel bytes follow. The map is there so the copy has one more pointer that must
    // not be shared.
    src->Desc = ImageDesc{1, 2, 2, 2, 1, MakeMapObject(2, nullptr)};
    src->Pixels = static_cast<GifPixelType *>(std::malloc(4));
    std::memset(src->Pixels, 1, 4);
    MakeExtension(src, COMMENT_EXT_FUNC_CODE);
    ASSERT_TRUE(AddExtensionBlock(src, 3, "abc"));
    SavedImage *copy = MakeSavedImage(f, &f->Images[0]);
    ASSERT_NE(copy, nullptr);
    // Adding the second image can move the array of images, which would leave the earlier pointer
    // dangling. The source is therefore looked up again before it is used.
    src = &f->Images[0];
    EXPECT_EQ(f->ImageTotal, 2);
    EXPECT_NE(copy->Pixels, src->Pixels);
    EXPECT_NE(copy->Desc.LocalMap, src->Desc.LocalMap);
    EXPECT_NE(copy->ExtensionBlocks[0].Bytes, src->ExtensionBlocks[0].Bytes);
    // Changing the source after the copy shows the independence directly: the copy must still read
    // 1 and 'a'. Different pointers alone would not show that the contents had been copied.
    src->Pixels[0] = 0;
    src->ExtensionBlocks[0].Bytes[0] = 'x';
    EXPECT_EQ(copy->Pixels[0], 1);
    EXPECT_EQ(copy->ExtensionBlocks[0].Bytes[0], 'a');
    EXPECT_EQ(copy->Desc.Left, 1);
    EXPECT_EQ(copy->Desc.Interlace, 1);
    EXPECT_EQ(copy->ExtensionBlockCount, 1);
    EXPECT_TRUE(EGifCloseFile(f));
}

// Blocks on either side of the sizes where memory comes aligned to huge
// pages or is backed ahead: every byte usable, kept by GifPrefault (also on a
// part that starts and ends inside pages) and by realloc, and freed by free.
TEST(Memory, BlocksKeepTheirBytesWhateverTheirSize)
{
    // The sizes stand one byte below and exactly at 64 KiB and 1 MiB. The last one, 3 MiB and 7
    // bytes, does not end on a page boundary. Size 0 must still give a non-null block.
    const size_t sizes[] = {0, 1, (64 << 10) - 1, 64 << 10, (1 << 20) - 1, 1 << 20, (3 << 20) + 7};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        GifPixelType *block = GifAllocPixels(size);
        ASSERT_NE(block, nullptr);
        // Neighbouring bytes differ by 7, so a block that was cleared or shifted by a few bytes
        // does not match the pattern when it is checked again below.
        for (size_t i = 0; i < size; ++i)
            block[i] = static_cast<GifPixelType>(i * 7 + 1);
        // The size is unsigned, so size - 2 would wrap to a huge length for blocks of 0 or 1 byte.
        // The range leaves out the first and the last byte of the block.
        if (size > 2)
            GifPrefault(block + 1, size - 2);
        GifPrefault(block, size);
        // The new size is at least 1 even when the old one is 0, which avoids a realloc to zero
        // bytes. For larger blocks it more than doubles the size, so the data may well have to
        // move.
        const size_t grown = 2 * size + 1;
        block = static_cast<GifPixelType *>(std::realloc(block, grown));
        ASSERT_NE(block, nullptr);
        // Mismatches are counted and checked once, since one expectation per byte would mean
        // millions of them for the largest block and a flood of output on failure.
        size_t wrong = 0;
        for (size_t i = 0; i < size; ++i)
            wrong += block[i] != static_cast<GifPixelType>(i * 7 + 1);
        EXPECT_EQ(wrong, 0u);
        // Writing the whole grown block shows that the part added by realloc is usable too, beyond
        // the bytes that were kept.
        std::memset(block, 0, grown);
        std::free(block);
    }
    GifPrefault(nullptr, size_t(1) << 30); // nothing to back
}

TEST(SavedImages, MakeExtensionStartsARecordThatLaterBlocksContinue)
{
    GifFile *f = EGifOpenFileHandle(dup(2));
    SavedImage *image = MakeSavedImage(f, nullptr);
    // MakeExtension adds no block itself; it sets the function code for the next one. The first
    // block added takes that code and later ones are marked as continuations until MakeExtension
    // is called again. Three added blocks therefore give three entries: application, continue,
    // comment.
    MakeExtension(image, APPLICATION_EXT_FUNC_CODE);
    AddExtensionBlock(image, 11, "NETSCAPE2.0");
    // The data ends in a zero byte, so its length is passed explicitly; measuring it as a C string
    // would give 2.
    AddExtensionBlock(image, 3, "\x01\x05\x00");
    MakeExtension(image, COMMENT_EXT_FUNC_CODE);
    AddExtensionBlock(image, 2, "hi");
    ASSERT_EQ(image->ExtensionBlockCount, 3);
    EXPECT_EQ(image->ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
    EXPECT_EQ(image->ExtensionBlocks[1].Function, CONTINUE_EXT_FUNC_CODE);
    EXPECT_EQ(image->ExtensionBlocks[2].Function, COMMENT_EXT_FUNC_CODE);
    EGifCloseFile(f);
}

// Writes a file of two images with extension records through EGifSpew.
Bytes SpewSample(bool interlace)
{
    TempFile tmp;
    GifFile *f = EGifOpenFileHandle(tmp.fd);
    f->ScreenWidth = 5;
    f->ScreenHeight = 9;
    f->ColorResolution = 3;
    f->BackgroundColor = 1;
    f->ScreenMap = MakeMapObject(4, nullptr);
    for (int k = 0; k < 2; ++k) {
        SavedImage *image = MakeSavedImage(f, nullptr);
        // Only the second image has a local map, and its left edge is its own index. The reader
        // can then tell the two images apart and check that maps do not spread from one to the
        // other.
        image->Desc = ImageDesc{k, 0, 5, 9, interlace, k ? MakeMapObject(8, nullptr) : nullptr};
        image->Pixels = static_cast<GifPixelType *>(std::malloc(45));
        // Each row has one colour, the row number plus the image index, modulo 4. Pixel 23 of
        // image 1 lies in row 4 and gets (4 + 1) % 4 = 1. Adjacent rows differ, so rows put back
        // in the wrong interlace order are noticed, and every value fits the four-colour screen
        // map.
        for (int i = 0; i < 45; ++i)
            image->Pixels[i] = static_cast<GifPixelType>((i / 5 + k) % 4);
        if (k == 0) {
            MakeExtension(image, APPLICATION_EXT_FUNC_CODE);
            AddExtensionBlock(image, 11, "NETSCAPE2.0");
            AddExtensionBlock(image, 3, "\x01\x05\x00");
        }
        MakeExtension(image, GRAPHICS_EXT_FUNC_CODE);
        AddExtensionBlock(image, 4, "\x04\x0a\x00\x02");
    }
    // The trailing extensions are built on a temporary image so that the same two helpers can be
    // used. It must be zeroed first, since they start from its block count and list. The finished
    // list is then handed to the file, so nothing frees it here.
    SavedImage tail;
    std::memset(&tail, 0, sizeof tail);
    MakeExtension(&tail, COMMENT_EXT_FUNC_CODE);
    std::string text(300, 'c');
    AddExtensionBlock(&tail, static_cast<int>(text.size()), text.data());
    f->ExtensionBlockCount = tail.ExtensionBlockCount;
    f->ExtensionBlocks = tail.ExtensionBlocks;
    // No close follows, because EGifSpew also finishes the output: the file is read back straight
    // away and has to be complete.
    EXPECT_TRUE(EGifSpew(f)) << GifLastError();
    return ReadFile(tmp.path);
}

TEST(WholeFiles, SpewThenSlurpKeepsImagesAndExtensions)
{
    for (bool interlace : {false, true}) {
        Bytes gif = SpewSample(interlace);
        // Six signature bytes and seven screen descriptor bytes make 13. The check must stop the
        // test on failure, because the lines below index into those bytes.
        ASSERT_GT(gif.size(), 13u);
        EXPECT_EQ(std::string(gif.begin(), gif.begin() + 6), "GIF89a");
        // Bits 4 to 6 of the flag byte hold the resolution less one, so 3 is stored as 2, which is
        // 0x20 in place.
        EXPECT_EQ(gif[10] & 0x70, 0x20); // colour resolution 3
        GifFile *f = DGifOpenMemory(gif.data(), gif.size());
        ASSERT_NE(f, nullptr);
        ASSERT_TRUE(DGifSlurp(f)) << GifLastError();
        EXPECT_EQ(f->ScreenWidth, 5);
        EXPECT_EQ(f->BackgroundColor, 1);
        EXPECT_EQ(f->ColorResolution, 3);
        ASSERT_NE(f->ScreenMap, nullptr);
        EXPECT_EQ(f->ScreenMap->Count, 4);
        ASSERT_EQ(f->ImageTotal, 2);
        for (int k = 0; k < 2; ++k) {
            const SavedImage &image = f->Images[k];
            EXPECT_EQ(image.Desc.Left, k);
            EXPECT_EQ(image.Desc.Interlace, interlace ? 1 : 0);
            EXPECT_EQ(image.Desc.LocalMap != nullptr, k == 1);
            // The expected pixels are the same for both settings of interlace: rows are stored in
            // a different order but must come back in picture order.
            for (int i = 0; i < 45; ++i)
                ASSERT_EQ(image.Pixels[i], (i / 5 + k) % 4) << i;
        }
        const SavedImage &first = f->Images[0];
        ASSERT_EQ(first.ExtensionBlockCount, 3);
        EXPECT_EQ(first.ExtensionBlocks[0].Function, APPLICATION_EXT_FUNC_CODE);
        EXPECT_EQ(std::memcmp(first.ExtensionBlocks[0].Bytes, "NETSCAPE2.0", 11), 0);
        EXPECT_EQ(first.ExtensionBlocks[1].Function, CONTINUE_EXT_FUNC_CODE);
        EXPECT_EQ(first.ExtensionBlocks[1].ByteCount, 3);
        EXPECT_EQ(first.ExtensionBlocks[2].Function, GRAPHICS_EXT_FUNC_CODE);
        EXPECT_EQ(f->Images[1].ExtensionBlockCount, 1);
        // The 300-byte comment went out as blocks of 255 and 45.
        ASSERT_EQ(f->ExtensionBlockCount, 2);
        EXPECT_EQ(f->ExtensionBlocks[0].Function, COMMENT_EXT_FUNC_CODE);
        EXPECT_EQ(f->ExtensionBlocks[0].ByteCount, 255);
        EXPECT_EQ(f->ExtensionBlocks[1].Function, CONTINUE_EXT_FUNC_CODE);
        EXPECT_EQ(f->ExtensionBlocks[1].ByteCount, 45);
        EXPECT_TRUE(DGifCloseFile(f));
    }
}

TEST(WholeFiles, SlurpOfAnImageThatLiesAboutItsSizeFailsCleanly)
{
    // 65535 x 65535 pixels promised, a handful of bytes given.
    Bytes gif = {'G', 'I', 'F',  '8',  '9',  'a',  0xff, 0xff, 0xff, 0xff, 0,    0,    0, ',', 0, 0,
                 0,   0,   0xff, 0xff, 0xff, 0xff, 0,    8,    3,    0x00, 0x01, 0x00, 0, ';'};
    GifFile *f = DGifOpenMemory(gif.data(), gif.size());
    ASSERT_NE(f, nullptr);
    // The first 9-bit code in the data is 256, the clear code for 8-bit pixels, and the next is 0,
    // a single pixel. The data then ends far short of the promised size, which must be reported as
    // too little data.
    EXPECT_FALSE(DGifSlurp(f));
    EXPECT_EQ(GifLastError(), D_GIF_ERR_DATA_TOO_SHORT);
    DGifCloseFile(f);
}

TEST(WholeFiles, ExtensionWithoutDataSurvivesSlurpAndSpew)
{
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, '!', 0xfe, 0, ';'};
    GifFile *in = DGifOpenMemory(gif.data(), gif.size());
    ASSERT_TRUE(DGifSlurp(in));
    ASSERT_EQ(in->ExtensionBlockCount, 1);
    // An extension of only a label and a terminator is kept as one block of zero bytes. Without
    // that entry there would be nothing to write back.
    EXPECT_EQ(in->ExtensionBlocks[0].ByteCount, 0);
    TempFile tmp;
    GifFile *out = EGifOpenFileHandle(tmp.fd);
    out->ScreenWidth = out->ScreenHeight = 1;
    ASSERT_TRUE(CopyTrailingExtensions(out, in));
    ASSERT_TRUE(EGifSpew(out));
    DGifCloseFile(in);
    Bytes written = ReadFile(tmp.path);
    // The last four bytes must be the introducer, the label, the terminator and the file trailer,
    // with no data block between label and terminator.
    Bytes tail(written.end() - 4, written.end());
    EXPECT_EQ(tail, Bytes({'!', 0xfe, 0, ';'}));
}

// ---- Record streams ---------------------------------------------------------------

TEST(Records, CodedDataAndExtensionsCopyUnchanged)
{
    TempFile tmp;
    GifFile *f = EGifOpenFileHandle(tmp.fd);
    ASSERT_TRUE(EGifPutScreenDesc(f, 2, 1, 8, 0, nullptr));
    // A data block holds at most 255 bytes, so 600 bytes must go out as 255, 255 and 90.
    std::string text(600, 'x');
    ASSERT_TRUE(
        EGifPutExtension(f, COMMENT_EXT_FUNC_CODE, static_cast<int>(text.size()), text.data()));
    ASSERT_TRUE(EGifPutExtension(f, 0x42, 0, nullptr));
    ASSERT_TRUE(EGifPutImageDesc(f, 0, 0, 2, 1, 0, nullptr));
    // In coded blocks the first byte is the count of the bytes after it, so this one carries two
    // data bytes.
    const GifByteType block1[] = {2, 0xAB, 0xCD};
    const GifByteType block2[] = {1, 0xEF};
    // The call writes the code size and the first block as given, without encoding anything.
    // Further blocks follow through EGifPutCodeNext, and a null block writes the zero byte that
    // ends the image data.
    ASSERT_TRUE(EGifPutCode(f, 5, block1));
    ASSERT_TRUE(EGifPutCodeNext(f, block2));
    ASSERT_TRUE(EGifPutCodeNext(f, nullptr));
    ASSERT_TRUE(EGifCloseFile(f));
    Bytes gif = ReadFile(tmp.path);
    // The flag byte 0x70 is colour resolution 8 stored as 7. Its top bit is clear because no
    // screen map was given.
    Bytes want = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 1, 0, 0x70, 0, 0, '!', 0xfe, 255};
    want.insert(want.end(), 255, 'x');
    want.push_back(255);
    want.insert(want.end(), 255, 'x');
    want.push_back(90);
    want.insert(want.end(), 90, 'x');
    const Bytes rest = {0, '!', 0x42, 0, ',', 0,    0,    0, 0,    2, 0,
                        1, 0,   0,    5, 2,   0xAB, 0xCD, 1, 0xEF, 0, ';'};
    want.insert(want.end(), rest.begin(), rest.end());
    EXPECT_EQ(gif, want);

    // Read back: blocks as written, the empty extension without a block.
    GifFile *in = DGifOpenMemory(gif.data(), gif.size());
    RecordType type;
    int code;
    GifByteType *block;
    ASSERT_TRUE(DGifGetRecordType(in, &type));
    ASSERT_EQ(type, ExtensionRecord);
    ASSERT_TRUE(DGifGetExtension(in, &code, &block));
    EXPECT_EQ(code, COMMENT_EXT_FUNC_CODE);
    ASSERT_NE(block, nullptr);
    // A block handed out by the reader starts with its length byte, the same layout the writer
    // takes.
    EXPECT_EQ(block[0], 255);
    // Left unread: the next record type skips the other blocks.
    ASSERT_TRUE(DGifGetRecordType(in, &type));
    ASSERT_EQ(type, ExtensionRecord);
    ASSERT_TRUE(DGifGetExtension(in, &code, &block));
    EXPECT_EQ(code, 0x42);
    EXPECT_EQ(block, nullptr);
    ASSERT_TRUE(DGifGetRecordType(in, &type));
    ASSERT_EQ(type, ImageDescRecord);
    ASSERT_TRUE(DGifGetImageDesc(in));
    int codeSize;
    ASSERT_TRUE(DGifGetCode(in, &codeSize, &block));
    EXPECT_EQ(codeSize, 5);
    // The compared range is the length byte and the two data bytes it announces.
    EXPECT_EQ(Bytes(block, block + 3), Bytes(block1, block1 + 3));
    ASSERT_TRUE(DGifGetCodeNext(in, &block));
    EXPECT_EQ(Bytes(block, block + 2), Bytes(block2, block2 + 2));
    ASSERT_TRUE(DGifGetCodeNext(in, &block));
    EXPECT_EQ(block, nullptr);
    ASSERT_TRUE(DGifGetRecordType(in, &type));
    EXPECT_EQ(type, TerminateRecord);
    EXPECT_TRUE(DGifCloseFile(in));
}

TEST(Records, BadValuesAreRefused)
{
    struct Case {
        int left, top, width, height;
    };
    // Positions and sizes are stored as unsigned 16-bit numbers, so 0 to 65535 is the range. Each
    // row breaks one field, either with -1 or with 65536, the first value that no longer fits.
    const Case cases[] = {
        {-1, 0, 1, 1}, {0, -1, 1, 1}, {0, 0, -1, 1}, {0, 0, 1, 65536}, {65536, 0, 1, 1}};
    for (const Case &c : cases) {
        // Each case gets a fresh handle with its own screen descriptor, so an earlier refusal
        // cannot influence the next one. The output itself does not matter and goes to the null
        // device.
        GifFile *f = EGifOpenFileHandle(open("/dev/null", O_WRONLY));
        ASSERT_TRUE(EGifPutScreenDesc(f, 1, 1, 8, 0, nullptr));
        EXPECT_FALSE(EGifPutImageDesc(f, c.left, c.top, c.width, c.height, 0, nullptr));
        EXPECT_EQ(GifLastError(), E_GIF_ERR_BAD_VALUE);
        EGifCloseFile(f);
    }
    GifFile *f = EGifOpenFileHandle(open("/dev/null", O_WRONLY));
    EXPECT_FALSE(EGifPutScreenDesc(f, 70000, 1, 8, 0, nullptr));
    EXPECT_EQ(GifLastError(), E_GIF_ERR_BAD_VALUE);
    EGifCloseFile(f);
    f = EGifOpenFileHandle(open("/dev/null", O_WRONLY));
    ASSERT_TRUE(EGifPutScreenDesc(f, 1, 1, 8, 0, nullptr));
    EXPECT_FALSE(EGifPutScreenDesc(f, 1, 1, 8, 0, nullptr));
    EXPECT_EQ(GifLastError(), E_GIF_ERR_HAS_SCRN_DSCR);
    EGifCloseFile(f);
}

TEST(Records, ColourResolutionIsClamped)
{
    // Each pair is the resolution asked for and the flag byte expected. Values are brought into 1
    // to 8 and stored less one in bits 4 to 6: 4 gives 3, hence 0x30, while 0 is treated as 1 and
    // 12 as 8.
    const int table[][2] = {{0, 0x00}, {1, 0x00}, {4, 0x30}, {8, 0x70}, {12, 0x70}};
    for (auto &row : table) {
        TempFile tmp;
        GifFile *f = EGifOpenFileHandle(tmp.fd);
        ASSERT_TRUE(EGifPutScreenDesc(f, 1, 1, row[0], 0, nullptr));
        ASSERT_TRUE(EGifCloseFile(f));
        Bytes gif = ReadFile(tmp.path);
        // Signature, screen descriptor and the one-byte trailer written by the close make 6 + 7 +
        // 1 = 14.
        ASSERT_EQ(gif.size(), 14u);
        EXPECT_EQ(gif[10], row[1]) << row[0];
    }
}

TEST(Records, ClosingWithPixelsOwedFails)
{
    TempFile tmp;
    GifFile *f = EGifOpenFileHandle(tmp.fd);
    ASSERT_TRUE(EGifPutScreenDesc(f, 2, 2, 8, 0, nullptr));
    ASSERT_TRUE(EGifPutImageDesc(f, 0, 0, 2, 2, 0, nullptr));
    const GifPixelType line[2] = {0, 1};
    // This is one row of two, so two of the four pixels are still owed. Until they are written, a
    // new image is refused and the close must report failure.
    ASSERT_TRUE(EGifPutLine(f, line, 2));
    EXPECT_FALSE(EGifPutImageDesc(f, 0, 0, 1, 1, 0, nullptr));
    EXPECT_EQ(GifLastError(), E_GIF_ERR_HAS_IMAG_DSCR);
    EXPECT_FALSE(EGifCloseFile(f));
}

TEST(Records, ExtensionBlockByBlockAndWidenedCodeSize)
{
    TempFile tmp;
    GifFile *f = EGifOpenFileHandle(tmp.fd);
    ASSERT_TRUE(EGifPutScreenDesc(f, 2, 1, 8, 0, nullptr));
    const GifByteType id[] = {11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    const GifByteType loop[] = {3, 1, 5, 0};
    ASSERT_TRUE(EGifBeginExtension(f, APPLICATION_EXT_FUNC_CODE));
    ASSERT_TRUE(EGifPutExtensionBlock(f, id));
    ASSERT_TRUE(EGifPutExtensionBlock(f, loop));
    ASSERT_TRUE(EGifEndExtension(f));
    ASSERT_TRUE(EGifBeginExtension(f, COMMENT_EXT_FUNC_CODE));
    ASSERT_TRUE(EGifEndExtension(f));
    ASSERT_TRUE(EGifPutImageDesc(f, 0, 0, 2, 1, 0, nullptr));
    EXPECT_EQ(EGifWidenCodeSize(f, 12), GIF_ERROR); // no code size above 11
    // The second handle works on a duplicate descriptor, so both can be closed independently. What
    // they write into the file is not read; only the return values and the error count.
    GifFile *g = EGifOpenFileHandle(dup(tmp.fd));
    ASSERT_TRUE(EGifPutScreenDesc(g, 2, 1, 8, 0, nullptr));
    ASSERT_TRUE(EGifBeginExtension(g, COMMENT_EXT_FUNC_CODE));
    EXPECT_EQ(EGifPutImageDesc(g, 0, 0, 1, 1, 0, nullptr), GIF_ERROR); // the extension is open
    EXPECT_EQ(GifLastError(), E_GIF_ERR_OUT_OF_ORDER);
    EGifCloseFile(g);
    EGifCloseFile(f);

    TempFile out;
    f = EGifOpenFileHandle(out.fd);
    ASSERT_TRUE(EGifPutScreenDesc(f, 2, 1, 8, 0, nullptr));
    ASSERT_TRUE(EGifBeginExtension(f, APPLICATION_EXT_FUNC_CODE));
    ASSERT_TRUE(EGifPutExtensionBlock(f, id));
    ASSERT_TRUE(EGifPutExtensionBlock(f, loop));
    ASSERT_TRUE(EGifEndExtension(f));
    ColorMap *map = MakeMapObject(2, nullptr);
    ASSERT_TRUE(EGifPutImageDesc(f, 0, 0, 2, 1, 0, map));
    // The map may go as soon as the image descriptor is written, although pixels are still to
    // come.
    FreeMapObject(map);
    // Widening has to come between the image descriptor and the first pixel. A two-colour map
    // alone would not call for codes wide enough for the value 200 written below.
    ASSERT_TRUE(EGifWidenCodeSize(f, 11)); // capped at 8: enough for any value
    const GifPixelType pixels[] = {200, 1};
    ASSERT_TRUE(EGifPutLine(f, pixels, 2));
    EXPECT_EQ(EGifWidenCodeSize(f, 8), GIF_ERROR); // after the pixels: too late
    EGifCloseFile(f);
    Bytes gif = ReadFile(out.path);
    const Bytes head = {'!', 0xff, 11,  'N', 'E', 'T', 'S', 'C', 'A', 'P',
                        'E', '2',  '.', '0', 3,   1,   5,   0,   0,   ','};
    // There is no screen map, so the extension starts directly after the 13 header bytes. The
    // expected bytes run on to the comma that opens the image, which shows that nothing was
    // written in between.
    EXPECT_EQ(Bytes(gif.begin() + 13, gif.begin() + 13 + static_cast<long>(head.size())), head);

    GifFile *in = DGifOpenMemory(gif.data(), gif.size());
    // No image descriptor has been read yet, so there is no code size to report and the answer is
    // -1.
    EXPECT_EQ(DGifGetCodeSize(in), -1);
    RecordType type;
    // The loop passes over the extension without reading its contents. The assertion returns from
    // the test when a read fails, so the loop cannot go on with a stale type.
    do
        ASSERT_TRUE(DGifGetRecordType(in, &type));
    while (type != ImageDescRecord);
    ASSERT_TRUE(DGifGetImageDesc(in));
    EXPECT_EQ(DGifGetCodeSize(in), 8);
    GifPixelType back[2];
    ASSERT_TRUE(DGifGetLine(in, back, 2));
    // The value lies beyond the two entries of the local map and must still come back unchanged.
    EXPECT_EQ(back[0], 200);
    DGifCloseFile(in);
}

TEST(Records, ZeroSizeImageGetsAnEmptyStream)
{
    TempFile tmp;
    GifFile *f = EGifOpenFileHandle(tmp.fd);
    ASSERT_TRUE(EGifPutScreenDesc(f, 2, 2, 8, 0, nullptr));
    // With a width of 0 no pixels are owed, whatever the height.
    ASSERT_TRUE(EGifPutImageDesc(f, 0, 0, 0, 2, 0, nullptr));
    const GifPixelType pixel = 7;
    // an empty row per row of the picture, as a line-by-line writer gives
    ASSERT_TRUE(EGifPutLine(f, &pixel, 0));
    ASSERT_TRUE(EGifPutLine(f, &pixel, 0));
    // A second image is accepted only once the first is complete, so success here shows that the
    // empty one counts as finished.
    ASSERT_TRUE(EGifPutImageDesc(f, 0, 0, 1, 1, 0, nullptr));
    ASSERT_TRUE(EGifPutLine(f, &pixel, 1));
    ASSERT_TRUE(EGifCloseFile(f));
    Bytes gif = ReadFile(tmp.path);
    GifFile *in = DGifOpenMemory(gif.data(), gif.size());
    ASSERT_TRUE(DGifSlurp(in));
    ASSERT_EQ(in->ImageTotal, 2);
    EXPECT_EQ(in->Images[0].Desc.Width, 0);
    EXPECT_EQ(in->Images[1].Pixels[0], 7);
    DGifCloseFile(in);
}

// ---- Opening, failures, messages ----------------------------------------------------

TEST(Files, OpeningInputsReportsWhatWentWrong)
{
    EXPECT_EQ(DGifOpenFileName("/nonexistent/px.gif"), nullptr);
    EXPECT_EQ(GifLastError(), D_GIF_ERR_OPEN_FAILED);
    // A right beginning that stops too early is reported as an early end; wrong bytes or no bytes
    // at all are reported as not a GIF. In the last case the flag byte 0x81 announces a map of
    // four colours, 12 bytes, of which only three are present.
    const struct {
        Bytes data;
        int error;
    } cases[] = {
        {{}, D_GIF_ERR_NOT_GIF_FILE},
        {{'P', 'N', 'G'}, D_GIF_ERR_NOT_GIF_FILE},
        {{'G', 'I', 'F', '8', '9', 'b', 1, 0, 1, 0, 0, 0, 0}, D_GIF_ERR_NOT_GIF_FILE},
        {{'G', 'I', 'F'}, D_GIF_ERR_EOF_TOO_SOON},
        {{'G', 'I', 'F', '8', '7', 'a', 1, 0}, D_GIF_ERR_EOF_TOO_SOON},
        {{'G', 'I', 'F', '8', '7', 'a', 1, 0, 1, 0, 0x81, 0, 0, 1, 2, 3}, D_GIF_ERR_EOF_TOO_SOON},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(DGifOpenMemory(c.data.data(), c.data.size()), nullptr);
        EXPECT_EQ(GifLastError(), c.error) << c.data.size();
    }
    // The flag byte 0x81 has the map bit set and a size field of 1, which means 2^(1+1) = 4
    // colours. The bytes 1 to 12 fill them in order, so the last entry is 10, 11, 12.
    Bytes bare = {'G', 'I', 'F', '8', '7', 'a', 3, 0, 4, 0,  0x81, 2, 0,
                  1,   2,   3,   4,   5,   6,   7, 8, 9, 10, 11,   12};
    GifFile *f = DGifOpenMemory(bare.data(), bare.size());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ScreenWidth, 3);
    EXPECT_EQ(f->ScreenHeight, 4);
    EXPECT_EQ(f->BackgroundColor, 2);
    EXPECT_EQ(f->ScreenMap->Count, 4);
    EXPECT_EQ(f->ScreenMap->Depth, 2);
    EXPECT_EQ(f->ScreenMap->Entries[3].Blue, 12);
    // The input ends where a record should begin: read as the trailer.
    RecordType type;
    EXPECT_TRUE(DGifGetRecordType(f, &type));
    EXPECT_EQ(type, TerminateRecord);
    DGifCloseFile(f);
}

TEST(Files, OutputByNameRefusesToReplaceWithFlag)
{
    TempFile tmp;
    // The temporary file already exists, so opening with the flag set must fail, while 0 allows
    // the same name to be replaced.
    EXPECT_EQ(EGifOpenFileName(tmp.path, 1), nullptr);
    EXPECT_EQ(GifLastError(), E_GIF_ERR_FILE_EXISTS);
    GifFile *f = EGifOpenFileName(tmp.path, 0);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(EGifPutScreenDesc(f, 1, 1, 8, 0, nullptr));
    ASSERT_TRUE(EGifCloseFile(f));
    EXPECT_EQ(ReadFile(tmp.path).size(), 14u);
    EXPECT_EQ(EGifOpenFileName("/nonexistent/dir/out.gif", 0), nullptr);
    EXPECT_EQ(GifLastError(), E_GIF_ERR_OPEN_FAILED);
}

TEST(Files, FullDeviceIsAnError)
{
    GifFile *f = EGifOpenFileName("/dev/full", 0);
    ASSERT_NE(f, nullptr);
    // Every write to this device fails for lack of space, but these 13 bytes only reach the output
    // buffer. The call succeeds, and the error appears when the close writes the buffer out.
    ASSERT_TRUE(EGifPutScreenDesc(f, 1, 1, 8, 0, nullptr));
    EXPECT_FALSE(EGifCloseFile(f));
    EXPECT_EQ(GifLastError(), E_GIF_ERR_DISK_IS_FULL);
}

// Writes a screen to a pipe whose reader has gone; true when the close
// reports the write error.
bool ClosedPipeFails()
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    // With the read end closed, a write fails with an error only if SIGPIPE is ignored; by default
    // the signal would end the process. Callers have to see to that before calling.
    close(fds[0]);
    GifFile *f = EGifOpenFileHandle(fds[1]);
    if (!f || !EGifPutScreenDesc(f, 1, 1, 8, 0, nullptr))
        return false;
    // The close must run before the error is looked at, since it is the close that writes the
    // buffered bytes and sets the error. The order of the two operands ensures this.
    return !EGifCloseFile(f) && GifLastError() == E_GIF_ERR_WRITE_FAILED;
}

TEST(Files, ClosedPipeIsAnError)
{
    // A program embedding the library ignores SIGPIPE itself.
    void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
    EXPECT_TRUE(ClosedPipeFails());
    std::signal(SIGPIPE, previous);
}

// The library alone changes no signal handling and flushes nothing at exit;
// program mode does both. Each case runs in a child process of its own.
void OwnPipeHandler(int)
{}

// The output a child leaves open, still reachable at exit: no leak report.
GifFile *volatile gLeftOpen;

void OutputLeftOpenAtExit(const char *path, bool programMode)
{
    if (programMode)
        GifSetProgramMode();
    std::signal(SIGPIPE, OwnPipeHandler);
    GifFile *f = EGifOpenFileName(path, 0);
    // Exit codes 9, 8 and 7 tell which step failed in the child. _Exit skips the exit handlers, so
    // a failed case does not also flush its output.
    if (!f || !EGifPutScreenDesc(f, 3, 2, 8, 0, nullptr))
        std::_Exit(9);
    // std::signal reveals the current handler only by replacing it, so the default is set for a
    // moment and the old one put back.
    void (*now)(int) = std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGPIPE, now);
    // The test's own handler was installed after GifSetProgramMode. Finding SIGPIPE ignored
    // therefore means that the library changed it later, while opening or writing the output.
    // Without program mode the test's handler must still be in place.
    if (now != (programMode ? SIG_IGN : OwnPipeHandler))
        std::_Exit(8);
    if (programMode && !ClosedPipeFails())
        std::_Exit(7);
    gLeftOpen = f;
    // This has to be std::exit, because it runs the exit handlers, where program mode flushes
    // outputs still open. The file is deliberately not closed.
    std::exit(0);
}

TEST(ProgramModeDeathTest, SignalsAndFlushAtExit)
{
    for (bool programMode : {false, true}) {
        TempFile tmp;
        ASSERT_GE(tmp.fd, 0);
        // The child keeps the changed signal handling and program mode to itself, so neither
        // reaches the other tests.
        EXPECT_EXIT(OutputLeftOpenAtExit(tmp.path, programMode), testing::ExitedWithCode(0), "")
            << programMode;
        // The screen descriptor was still in the buffer when the child exited.
        EXPECT_EQ(ReadFile(tmp.path).size(), programMode ? 13u : 0u) << programMode;
    }
}

TEST(Files, LargeWriteFailureIsReportedByTheCallThatMadeIt)
{
    GifFile *f = EGifOpenFileName("/dev/full", 0);
    ASSERT_TRUE(EGifPutScreenDesc(f, 1, 1, 8, 0, nullptr));
    // This is more than the output buffer takes, so the device is written to during the call
    // itself and the error need not wait for the close.
    std::string big(200000, 'z');
    EXPECT_FALSE(
        EGifPutExtension(f, COMMENT_EXT_FUNC_CODE, static_cast<int>(big.size()), big.data()));
    EXPECT_EQ(GifLastError(), E_GIF_ERR_DISK_IS_FULL);
    EXPECT_FALSE(EGifCloseFile(f));
}

TEST(Errors, MessagesAndQuietPrinting)
{
    // The length 2 cuts the input to "GI", a right beginning that ends early. That sets the error
    // whose text is printed below.
    EXPECT_EQ(DGifOpenMemory("GIF", 2), nullptr);
    testing::internal::CaptureStderr();
    PrintGifError();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nGIF error: the file ended early.\n");
    const int codes[] = {D_GIF_ERR_OPEN_FAILED,    D_GIF_ERR_NOT_GIF_FILE, D_GIF_ERR_IMAGE_DEFECT,
                         D_GIF_ERR_DATA_TOO_SHORT, D_GIF_ERR_DATA_TOO_BIG, E_GIF_ERR_WRITE_FAILED,
                         D_GIF_ERR_NOT_ENOUGH_MEM, E_GIF_ERR_BAD_VALUE,    12345};
    // The plain number at the end of the list must get a message as well. Messages carry no full
    // stop and no line break because PrintGifError adds both around them, and a second one would
    // show up in its output.
    for (int code : codes) {
        std::string text = GifErrorString(code);
        EXPECT_FALSE(text.empty());
        EXPECT_NE(text.back(), '.');
        EXPECT_EQ(text.find('\n'), std::string::npos);
    }
    // The switch is global, so its value is kept and restored. One capture spans both calls: with
    // 1 nothing may be printed, and with 0 the text comes out as formatted.
    int saved = GifQuietPrint;
    testing::internal::CaptureStderr();
    GifQuietPrint = 1;
    GifQprintf("hidden %d", 1);
    GifQuietPrint = 0;
    GifQprintf("shown %d", 2);
    GifQuietPrint = saved;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "shown 2");
}

TEST(Errors, WrongDirectionAndNullHandles)
{
    // A null handle is refused with the error of the direction asked for: not readable from the
    // reading close, not writeable from the writing one.
    EXPECT_FALSE(DGifCloseFile(nullptr));
    EXPECT_EQ(GifLastError(), D_GIF_ERR_NOT_READABLE);
    EXPECT_FALSE(EGifCloseFile(nullptr));
    EXPECT_EQ(GifLastError(), E_GIF_ERR_NOT_WRITEABLE);
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
    // The data is a complete, tiny GIF, so the open succeeds and the refusals below come only from
    // using the handle in the wrong direction or order.
    GifFile *in = DGifOpenMemory(gif.data(), gif.size());
    EXPECT_FALSE(EGifPutScreenDesc(in, 1, 1, 8, 0, nullptr));
    EXPECT_EQ(GifLastError(), E_GIF_ERR_NOT_WRITEABLE);
    EXPECT_FALSE(DGifGetImageDesc(in)); // no image descriptor record read
    EXPECT_EQ(GifLastError(), D_GIF_ERR_OUT_OF_ORDER);
    DGifCloseFile(in);
}

} // namespace

TEST(Interlace, StoredRowsGoToTheirPictureRows)
{
    // Interlaced rows are stored in four passes: every 8th row from 0, every 8th from 4, every 4th
    // from 2 and every 2nd from 1. Height 10 gives 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. In
    // small pictures some passes are empty; height 3 has none from row 4.
    struct Case {
        int height;
        std::vector<int> rows; // picture row of each stored row
    } cases[] = {
        {1, {0}},
        {2, {0, 1}},
        {3, {0, 2, 1}},
        {5, {0, 4, 2, 1, 3}},
        {8, {0, 4, 2, 6, 1, 3, 5, 7}},
        {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
        {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
    };
    for (const Case &c : cases) {
        std::vector<int> rows;
        for (int k = 0; k < c.height; ++k)
            rows.push_back(GifInterlacedRow(c.height, k));
        EXPECT_EQ(rows, c.rows) << c.height;
        // Stored rows are numbered from 0 to height - 1. The positions just outside give -1, and a
        // picture of height 0 has no valid position at all.
        EXPECT_EQ(GifInterlacedRow(c.height, c.height), -1);
        EXPECT_EQ(GifInterlacedRow(c.height, -1), -1);
    }
    EXPECT_EQ(GifInterlacedRow(0, 0), -1);
    // Every height up to a large one: each picture row comes exactly once.
    for (int height : {4, 6, 7, 9, 15, 16, 31, 33, 65535}) {
        // It is enough to check that each row is in range and not seen before: as many distinct
        // rows as the height has must cover the picture completely.
        std::vector<bool> seen(static_cast<size_t>(height), false);
        for (int k = 0; k < height; ++k) {
            const int row = GifInterlacedRow(height, k);
            ASSERT_TRUE(row >= 0 && row < height && !seen[static_cast<size_t>(row)])
                << height << " " << k;
            seen[static_cast<size_t>(row)] = true;
        }
    }
}
