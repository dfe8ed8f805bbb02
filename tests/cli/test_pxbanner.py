"""pxbanner: lines of text drawn with the 8x8 font into a two-colour GIF."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

sys.path.insert(0, os.path.join(pxtest.SOURCE, "gif"))
from font8x8_gen import GLYPHS  # noqa: E402


def expected_pixels(lines, color=1, width=None):
    """The picture the font gives for lines, in picture order."""
    cols = max([len(line) for line in lines] + [1])
    width = width or 8 * cols
    out = bytearray()
    for line in lines:
        for r in range(8):
            row = bytearray(width)
            for i, code in enumerate(line):
                glyph = GLYPHS[min(code, 127)]
                for k in range(8):
                    if glyph[r][k] == "#":
                        row[8 * i + k] = color
            out += row
    return bytes(out)


def progress(width, height):
    return ("\nPxBanner: Image 1 at (0, 0) [%dx%d]:     " % (width, height)
            + pxtest.row_counters(range(height)))


class BannerTest(pxtest.TestCase):
    def banner(self, args=(), stdin=b""):
        result = pxtest.run("pxbanner", args, stdin=stdin)
        self.assertStatus(result, 0)
        return result, pxtest.gif_decode(result.out)

    def assertOnlyImage(self, gif, width, height):
        self.assertEqual((gif.width, gif.height), (width, height))
        self.assertEqual(gif.background, 0)
        self.assertEqual(len(gif.images), 1)
        image = gif.images[0]
        self.assertEqual((image.left, image.top, image.width, image.height), (0, 0, width, height))
        self.assertFalse(image.interlace)
        self.assertIsNone(image.local_map)
        return image

    def test_hi(self):
        result, gif = self.banner(["-t", "Hi"])
        image = self.assertOnlyImage(gif, 16, 8)
        self.assertEqual(gif.global_map, [(0, 0, 0), (255, 255, 255)])
        self.assertEqual(gif.color_resolution, 1)
        self.assertEqual(image.pixels, expected_pixels([b"Hi"]))
        self.assertEqual(set(image.pixels), {0, 1})
        self.assertEqual(result.err, progress(16, 8))

    def test_map_size_follows_the_text_colour_and_the_minimum_size(self):
        cases = [  # args, map entries, colour resolution, text index
            ([], 2, 1, 1),
            (["-f", "2"], 4, 2, 2),
            (["-f", "3"], 4, 2, 3),
            (["-f", "4"], 8, 3, 4),
            (["-f", "127"], 128, 7, 127),
            (["-f", "128"], 256, 8, 128),
            (["-f", "255"], 256, 8, 255),
            (["-f", "1", "-s", "4"], 16, 4, 1),
            (["-f", "5", "-s", "2"], 8, 3, 5),
            (["-s", "8"], 256, 8, 1),
        ]
        for args, entries, bits, index in cases:
            with self.subTest(args=args):
                _, gif = self.banner(args + ["-c", "10", "20", "30", "-t", "Ab"])
                image = self.assertOnlyImage(gif, 16, 8)
                expected_map = [(0, 0, 0)] * entries
                expected_map[index] = (10, 20, 30)
                self.assertEqual(gif.global_map, expected_map)
                self.assertEqual(gif.color_resolution, bits)
                self.assertEqual(image.pixels, expected_pixels([b"Ab"], index))

    def test_colour_components_keep_their_low_eight_bits(self):
        _, gif = self.banner(["-c", "256", "257", "-1", "-t", "x"])
        self.assertEqual(gif.global_map, [(0, 0, 0), (0, 1, 255)])

    def test_lines_from_standard_input(self):
        text = b"Hello  \nWorld, again\t \n   \n"
        result, gif = self.banner([], stdin=text)
        image = self.assertOnlyImage(gif, 96, 24)
        lines = [b"Hello", b"World, again", b""]
        self.assertEqual(image.pixels, expected_pixels(lines))
        self.assertEqual(image.pixels[96 * 16:], bytes(96 * 8))
        self.assertEqual(result.err, progress(96, 24))

    def test_trailing_control_characters_and_blanks_are_removed(self):
        for text in (b"ab \t\r\n", b"ab\x01\x1f ", b"ab"):
            with self.subTest(text=text):
                _, gif = self.banner([], stdin=text)
                self.assertOnlyImage(gif, 16, 8)

    def test_text_option_is_taken_exactly(self):
        # Nothing is removed from -t text, trailing blanks included.
        _, gif = self.banner(["-t", " a b "])
        image = self.assertOnlyImage(gif, 40, 8)
        self.assertEqual(image.pixels, expected_pixels([b" a b "]))

    def test_whole_font(self):
        text = bytes(range(32, 127))
        _, gif = self.banner(["-t", text.decode("ascii")])
        image = self.assertOnlyImage(gif, 8 * 95, 8)
        self.assertEqual(image.pixels, expected_pixels([text]))

    def test_line_count_limit(self):
        result, gif = self.banner(["-q"], stdin=b"x\n" * 99)
        self.assertOnlyImage(gif, 8, 8 * 99)
        self.assertEqual(result.err, "")
        for text in (b"x\n" * 100, b"x\n" * 99 + b"y", b"x\n" * 150):
            with self.subTest(lines=text.count(b"\n")):
                result = pxtest.run("pxbanner", ["-q"], stdin=text)
                self.assertStatus(result, -3)
                self.assertEqual(result.err, "\nPxBanner: Input file has too many lines, aborted.\n")
                self.assertEqual(result.out, b"")

    def test_long_lines_are_split_into_pieces_of_254(self):
        cases = [  # input, line lengths
            (b"a" * 254 + b"\n", [254]),
            (b"a" * 254 + b"\naa\n", [254, 2]),
            (b"a" * 255 + b"\n", [254, 1]),
            (b"a" * 600, [254, 254, 92]),
            (b"a" * 253 + b" \n", [253]),
        ]
        for text, lengths in cases:
            with self.subTest(lengths=lengths):
                _, gif = self.banner(["-q"], stdin=text)
                lines = [b"a" * n for n in lengths]
                image = self.assertOnlyImage(gif, 8 * max(lengths), 8 * len(lengths))
                self.assertEqual(image.pixels, expected_pixels(lines))

    def test_no_input_text(self):
        result = pxtest.run("pxbanner", [], stdin=b"")
        self.assertStatus(result, -3)
        self.assertEqual(result.err, "\nPxBanner: No input text, aborted.\n")
        self.assertEqual(result.out, b"")

    def test_empty_text_gives_one_blank_cell_per_line(self):
        for args, stdin, height in ((["-t", ""], b"", 8), ([], b"\n", 8), ([], b" \n\t\n", 16)):
            with self.subTest(args=args, stdin=stdin):
                _, gif = self.banner(args, stdin=stdin)
                image = self.assertOnlyImage(gif, 8, height)
                self.assertEqual(image.pixels, bytes(8 * height))

    def test_codes_above_127_are_drawn_as_a_box(self):
        box = GLYPHS[127]
        for text in (b"a\xe9b", b"ab\xff", b"\x80"):
            with self.subTest(text=text):
                _, gif = self.banner([], stdin=text + b"\n")
                image = self.assertOnlyImage(gif, 8 * len(text), 8)
                self.assertEqual(image.pixels, expected_pixels([text]))
                col = 8 * text.index(max(text))
                rows = image.rows()
                self.assertEqual(["".join("#" if p else "." for p in rows[r][col:col + 8])
                                  for r in range(8)], box)
        _, gif = self.banner(["-t", "\u00e9"])  # two bytes of UTF-8: two boxes
        self.assertOnlyImage(gif, 16, 8)

    def test_text_wider_than_a_gif_can_be(self):
        _, gif = self.banner(["-q", "-t", "w" * 8191])
        self.assertOnlyImage(gif, 65528, 8)
        result = pxtest.run("pxbanner", ["-t", "w" * 8192])
        self.assertStatus(result, -3)
        self.assertEqual(
            result.err,
            "\nPxBanner: Text too long for one GIF image (8191 characters at most), aborted.\n")
        self.assertEqual(result.out, b"")

    def test_quiet(self):
        result, gif = self.banner(["-q", "-t", "q"])
        self.assertEqual(result.err, "")
        self.assertOnlyImage(gif, 8, 8)

    def test_file_names_are_ignored(self):
        _, gif = self.banner(["-t", "ok", "no-such-file"])
        self.assertOnlyImage(gif, 16, 8)

    def test_write_failure(self):
        with open("/dev/full", "wb") as full:
            import subprocess
            p = subprocess.run([pxtest.tool("pxbanner"), "-q", "-t", "full"], stdout=full,
                               stderr=subprocess.PIPE, input=b"")
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stderr.decode("latin-1"), r"^\nGIF error: .*\.\n$")


if __name__ == "__main__":
    pxtest.main()
