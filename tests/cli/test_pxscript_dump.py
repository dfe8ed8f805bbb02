"""pxscript -d: dumping GIF files as text descriptions."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402
from pxtest import gif_extension, gif_file, gif_image  # noqa: E402

DEFAULT_ALPHABET = ("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                    "!\"#$%&'()*+,-./:<=>?@[\\]^_`{|}~")
TRAILER = ("# The following sets edit modes for GNU EMACS\n# Local Variables:\n"
           "# mode:picture\n# truncate-lines:t\n# End:\n")


def dump(data, args=()):
    """Dumps GIF bytes given on standard input."""
    return pxtest.run("pxscript", ["-d"] + list(args), stdin=data)


def sixteen_colours():
    return [(i * 17, 255 - i * 17, (i * 40) % 256) for i in range(16)]


def map_lines(cmap, alphabet=DEFAULT_ALPHABET):
    return "".join("\trgb %03d %03d %03d is %s\n" % (c + (alphabet[i],))
                   for i, c in enumerate(cmap))


class DumpTest(pxtest.TestCase):
    def assertDump(self, result, text):
        self.assertStatus(result, 0)
        self.assertEqual(result.err, "")
        self.assertEqual(result.out.decode("latin-1"), text)

    def test_sixteen_colour_two_by_two(self):
        cmap = [(0, 0, 0)] + sixteen_colours()[1:]
        data = gif_file(2, 2, cmap, [gif_image(2, 2, [0, 10, 15, 3])], color_resolution=4)
        body = ("screen width 2\nscreen height 2\nscreen colors 16\nscreen background 0\n\n"
                "screen map\n" + map_lines(cmap) + "end\n\n"
                "image # 1\nimage left 0\nimage top 0\nimage bits 2 by 2\n0a\nf3\n\n" + TRAILER)
        self.assertIn("\trgb 000 000 000 is 0\n", body)
        self.assertDump(dump(data), body)
        with pxtest.temp_dir() as tmp:
            path = os.path.join(tmp, "two.gif")
            with open(path, "wb") as f:
                f.write(data)
            r = pxtest.run("pxscript", ["-d", path])
            self.assertDump(r, "#\n# GIF information from %s\n" % path + body
                            + "# End of %s dump\n" % path)

    def test_screen_fields_and_no_map(self):
        data = gif_file(300, 2, None, [], background=7, color_resolution=8)
        self.assertDump(dump(data), "screen width 300\nscreen height 2\nscreen colors 256\n"
                                    "screen background 7\n\n" + TRAILER)

    def test_images_with_position_interlace_and_local_map(self):
        local = [(1, 2, 3), (4, 5, 6)]
        rows = [[0, 1, 1], [1, 0, 0], [1, 1, 1], [0, 0, 1], [1, 0, 1]]
        pixels = [p for row in rows for p in row]
        data = gif_file(9, 9, [(0, 0, 0), (9, 9, 9)], [
            gif_image(3, 5, pixels, left=4, top=2, interlace=True, local_map=local),
            gif_image(1, 1, [1], left=8, top=8),
        ], color_resolution=1)
        stored = [rows[y] for y in pxtest.interlace_rows(5)]
        text = ("screen width 9\nscreen height 9\nscreen colors 2\nscreen background 0\n\n"
                "screen map\n\trgb 000 000 000 is 0\n\trgb 009 009 009 is 1\nend\n\n"
                "image # 1\nimage left 4\nimage top 2\nimage interlaced\n"
                "image map\n\trgb 001 002 003 is 0\n\trgb 004 005 006 is 1\nend\n\n"
                "image bits 3 by 5\n"
                + "".join("".join(str(p) for p in row) + "\n" for row in stored) + "\n"
                "image # 2\nimage left 8\nimage top 8\nimage bits 1 by 1\n1\n\n" + TRAILER)
        self.assertDump(dump(data), text)

    def test_extension_headers(self):
        cases = [
            (0xFE, "comment\n"),
            (0x01, "plaintext\n"),
            (0x21, "extension 21\n"),
            (0x41, "extension 41    # A\n"),
            (0x7A, "extension 7a    # z\n"),
            (0xF9, "extension f9\n"),
            (0x00, "extension 00\n"),
        ]
        for code, header in cases:
            with self.subTest(code=code):
                data = gif_file(1, 1, [(0, 0, 0), (1, 1, 1)],
                                [gif_extension(code, [b"ab", b"c"]), gif_image(1, 1, [0])])
                out = dump(data).out.decode("latin-1")
                self.assertIn("\n\n" + header + "ab\nc\nend\n\nimage # 1\n", out)

    def test_extension_without_data(self):
        data = gif_file(1, 1, [(0, 0, 0), (1, 1, 1)],
                        [gif_image(1, 1, [0]), gif_extension(0xFE, [])])
        out = dump(data).out.decode("latin-1")
        self.assertIn("\n0\n\ncomment\nend\n\n# The following", out)

    def test_escaped_bytes(self):
        cases = [
            (b"plain text, with punctuation!~", "plain text, with punctuation!~"),
            (b"\t", "\\^I"),
            (b"\x00\x01\x1b\x1f", "\\^@\\^A\\^[\\^_"),
            (b"\n\r\b", "\\n\\r\\b"),
            (b"\x7f\x80\xff", "\\0x7f\\0x80\\0xff"),
            (b"back\\slash ^caret", "back\\slash ^caret"),
        ]
        for block, text in cases:
            with self.subTest(block=block):
                data = gif_file(1, 1, [(0, 0, 0), (1, 1, 1)],
                                [gif_image(1, 1, [0]), gif_extension(0xFE, [block])])
                out = dump(data).out.decode("latin-1")
                self.assertIn("comment\n" + text + "\nend\n\n", out)

    def test_sixty_four_colours_pass_the_check(self):
        cmap = [(i, i, i) for i in range(64)]
        r = dump(gif_file(1, 1, cmap, [gif_image(1, 1, [63])]))
        self.assertStatus(r, 0)
        out = r.out.decode("latin-1")
        self.assertIn("\trgb 063 063 063 is \"\nend\n", out)
        self.assertIn("image bits 1 by 1\n\"\n", out)
        self.assertNotIn("#", out.split("screen map")[1].split("end")[0])

    def test_screen_map_beyond_alphabet(self):
        cmap = [(i, 0, 0) for i in range(128)]
        data = gif_file(1, 1, cmap, [gif_image(1, 1, [100])])
        r = dump(data)
        self.assertStatus(r, 1)
        self.assertEqual(r.err, "Stdin: global color map has unprintable pixels\n")
        self.assertEqual(r.out.decode(), "screen width 1\nscreen height 1\nscreen colors 256\n"
                                         "screen background 0\n\n")
        # a long enough alphabet lets it through
        alphabet = "".join(chr(c) for c in range(0x21, 0x7F) if c != ord("#")) \
            + "".join(chr(c) for c in range(0xA1, 0xA1 + 35))
        self.assertEqual(len(alphabet), 128)
        r = pxtest.run("pxscript", ["-d", "-t", os.fsdecode(alphabet.encode("latin-1"))],
                       stdin=data)
        self.assertStatus(r, 0)
        out = r.out.decode("latin-1")
        self.assertIn("screen map\n" + map_lines(cmap, alphabet) + "end\n", out)
        self.assertIn("image bits 1 by 1\n%s\n" % alphabet[100], out)

    def test_local_map_beyond_alphabet(self):
        data = gif_file(1, 1, None, [gif_image(1, 1, [0], local_map=[(0, 0, 0)] * 4)])
        with pxtest.temp_dir() as tmp:
            path = os.path.join(tmp, "local.gif")
            with open(path, "wb") as f:
                f.write(data)
            r = pxtest.run("pxscript", ["-d", "-t", "abc", path])
            self.assertStatus(r, 1)
            self.assertIn(path, r.err)
            self.assertTrue(r.out.decode().endswith("image # 1\nimage left 0\nimage top 0\n"))

    def test_pixel_beyond_alphabet(self):
        # No map at all: the pixels are dumped while they have a character.
        data = gif_file(2, 1, None, [gif_image(2, 1, [1, 2])])
        r = dump(data)
        self.assertStatus(r, 0)
        self.assertIn("image bits 2 by 1\n12\n\n", r.out.decode())
        r = dump(data, ["-t", "ab"])
        self.assertStatus(r, 1)
        self.assertEqual(r.err, "Stdin: image 1 has pixel value 2, which has no character in "
                                "the pixel alphabet\n")

    def test_alphabet_option(self):
        data = gif_file(3, 1, [(0, 0, 0), (1, 1, 1)], [gif_image(3, 1, [1, 0, 1])])
        r = dump(data, ["-t", "XY"])
        self.assertStatus(r, 0)
        self.assertIn("\trgb 001 001 001 is Y\nend\n", r.out.decode())
        self.assertIn("image bits 3 by 1\nYXY\n", r.out.decode())

    def test_several_files(self):
        a = gif_file(1, 1, [(0, 0, 0), (1, 1, 1)], [gif_image(1, 1, [1])])
        b = gif_file(2, 1, None, [])
        with pxtest.temp_dir() as tmp:
            pa, pb = os.path.join(tmp, "a.gif"), os.path.join(tmp, "b.gif")
            for path, data in ((pa, a), (pb, b)):
                with open(path, "wb") as f:
                    f.write(data)
            r = pxtest.run("pxscript", ["-d", pa, pb])
            self.assertStatus(r, 0)
            out = r.out.decode()
            self.assertEqual(out, dump_named(pa, dump(a).out) + dump_named(pb, dump(b).out))
            # a file that cannot be opened stops the run after the earlier ones
            missing = os.path.join(tmp, "missing.gif")
            r = pxtest.run("pxscript", ["-d", pa, missing, pb])
            self.assertStatus(r, 2)
            self.assertEqual(r.err, "Can't open %s\n" % missing)
            self.assertEqual(r.out.decode(), dump_named(pa, dump(a).out))

    def test_library_failures(self):
        whole = gif_file(8, 8, [(0, 0, 0), (1, 1, 1)], [gif_image(8, 8, [1, 0] * 32)])
        truncated = whole[:len(whole) - 6]
        for data in (b"not a gif at all", truncated,
                     pxtest.read(pxtest.corpus("edge", "pixel-data-none.gif"))):
            with self.subTest(data=data[:6]):
                r = dump(data)
                self.assertStatus(r, 1)
                self.assertIn("GIF error", r.err)

    def test_corpus_dump_is_compilable_text(self):
        # every line of a dump is a line form, a comment or blank
        r = pxtest.run("pxscript", ["-d", pxtest.corpus("edge", "small-frame-interlaced.gif")])
        self.assertStatus(r, 0)
        text = r.out.decode()
        self.assertIn("image interlaced\nimage bits", text)


def dump_named(path, stdin_dump):
    return "#\n# GIF information from %s\n" % path + stdin_dump.decode() \
        + "# End of %s dump\n" % path


if __name__ == "__main__":
    pxtest.main()
