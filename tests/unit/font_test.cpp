// The 8x8 font AsciiTable: every printable character has its own visible
// glyph that keeps clear of the cell's edge columns; blanks are blank.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pxgif.h"

namespace {

const unsigned char *Glyph(int code)
{
    return AsciiTable + 8 * code;
}

int SetPixels(int code)
{
    int n = 0;
    for (int r = 0; r < 8; r++)
        for (unsigned bits = Glyph(code)[r]; bits; bits &= bits - 1)
            n++;
    return n;
}

std::string Picture(int code)
{
    std::string text;
    for (int r = 0; r < 8; r++) {
        for (int k = 0; k < 8; k++)
            text += (Glyph(code)[r] & (0x80 >> k)) ? '#' : '.';
        text += '\n';
    }
    return text;
}

TEST(FontTest, SpaceAndControlCodesAreBlank)
{
    for (int code = 0; code <= 32; code++)
        EXPECT_EQ(SetPixels(code), 0) << "code " << code << "\n" << Picture(code);
}

TEST(FontTest, EveryPrintableCharacterHasItsOwnVisibleGlyph)
{
    for (int a = 33; a <= 126; a++) {
        EXPECT_GT(SetPixels(a), 0) << "code " << a;
        for (int b = a + 1; b <= 126; b++)
            EXPECT_NE(std::memcmp(Glyph(a), Glyph(b), 8), 0)
                << "'" << char(a) << "' and '" << char(b) << "' look the same\n"
                << Picture(a);
    }
}

TEST(FontTest, GlyphsLeaveTheEdgeColumnsClear)
{
    // Neighbouring cells never touch, except the underscore, which joins up.
    for (int code = 0; code < 128; code++) {
        if (code == '_')
            continue;
        for (int r = 0; r < 8; r++)
            EXPECT_EQ(Glyph(code)[r] & 0x81, 0) << "code " << code << "\n" << Picture(code);
    }
}

TEST(FontTest, CapitalsAndDigitsStandOnTheBaseline)
{
    // Rows 0 to 6 hold capitals and digits; row 7 is kept for descenders.
    const std::string tall = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (char c : tall) {
        EXPECT_NE(Glyph(c)[0], 0) << c;
        EXPECT_NE(Glyph(c)[6], 0) << c;
        EXPECT_EQ(Glyph(c)[7], 0) << c;
    }
    for (char c : std::string("gjpqy"))
        EXPECT_NE(Glyph(c)[7], 0) << c << " has a descender";
}

TEST(FontTest, BitSevenIsTheLeftmostPixel)
{
    // 'L' is a stem on the left with a foot to the right; '/' leans right at
    // the top, where its pixel has the smaller bit, '\\' the other way.
    EXPECT_EQ(Picture('L'),
              ".#......\n.#......\n.#......\n.#......\n.#......\n.#......\n.#####..\n........\n");
    EXPECT_LT(Glyph('/')[0], Glyph('/')[6]);
    EXPECT_GT(Glyph('\\')[0], Glyph('\\')[6]);
}

TEST(FontTest, DeleteIsABox)
{
    EXPECT_EQ(Picture(127),
              "........\n.#####..\n.#...#..\n.#...#..\n.#...#..\n.#...#..\n.#####..\n........\n");
}

} // namespace
