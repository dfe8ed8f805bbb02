"""pxscript without -d: compiling a text description into a GIF file."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402


# A screen with a four-colour map: characters a b c d for indexes 0 to 3.
HEADER = ("screen width 8\nscreen height 6\nscreen colors 4\nscreen background 0\n"
          "screen map\n\trgb 0 0 0 is a\n\trgb 255 0 0 is b\n\trgb 0 255 0 is c\n"
          "\trgb 0 0 255 is d\nend\n")
HEADER_LINES = HEADER.count("\n")


def compile_text(text, args=("-q",), cwd=None):
    if isinstance(text, str):
        text = text.encode("latin-1")
    return pxtest.run("pxscript", list(args), stdin=text, cwd=cwd)


class CompileCase(pxtest.TestCase):
    def compiled(self, text, args=("-q",)):
        """Compiles text, expects success, gives the decoded GIF."""
        r = compile_text(text, args)
        self.assertStatus(r, 0)
        self.assertEqual(r.err, "")
        return pxtest.gif_decode(r.out)

    def fails(self, text, line, message, echoed=None, name="Stdin"):
        """Compiles text, expects the description error at line."""
        r = compile_text(text)
        self.assertStatus(r, 1)
        self.assertEqual(r.out, b"")
        expected = "%s:%d: %s\n" % (name, line, message)
        if echoed is not None:
            expected = echoed + expected
        self.assertEqual(r.err, expected)


class ScreenTest(CompileCase):
    def test_screen_only(self):
        g = self.compiled("screen width 16\nscreen height 8\n")
        self.assertEqual((g.width, g.height), (16, 8))
        self.assertIsNone(g.global_map)
        self.assertEqual(g.images, [])
        self.assertEqual(g.trailing_extensions, [])

    def test_screen_fields(self):
        g = self.compiled("screen width 3\nscreen height 2\nscreen colors 8\n"
                          "screen background 5\n")
        self.assertEqual((g.width, g.height, g.color_resolution, g.background), (3, 2, 3, 5))

    def test_screen_colors_accepted(self):
        for n, bits in ((2, 1), (4, 2), (16, 4), (128, 7), (256, 8)):
            with self.subTest(n=n):
                g = self.compiled("screen colors %d\n" % n)
                self.assertEqual(g.color_resolution, bits)

    def test_screen_colors_refused(self):
        for n in ("6", "1", "0", "512", "-8", "257"):
            with self.subTest(n=n):
                self.fails("screen width 4\nscreen colors %s\n" % n, 2,
                           "Invalid color resolution value.")

    def test_scan_forms_take_white_space_and_ignore_the_rest(self):
        g = self.compiled("screen   width\t  +12 pixels wide\nscreen height 7x\n")
        self.assertEqual((g.width, g.height), (12, 7))

    def test_huge_numbers_do_not_wrap(self):
        # 4294967297 would wrap to 1 in a 32-bit conversion.
        r = compile_text("screen width 4294967297\nscreen height 1\n")
        self.assertStatus(r, 1)
        self.assertIn("GIF error", r.err)


class CommentAndLayoutTest(CompileCase):
    def test_ignored_lines_and_trailing_comments(self):
        text = ("# a comment\n\n   \t\n   # indented comment\n"
                "screen width 5   # the width\nscreen height 4\t#\n"
                "screen map # the map\n\trgb 1 2 3 is x # colour x\nend     # done\n")
        g = self.compiled(text)
        self.assertEqual((g.width, g.height), (5, 4))
        self.assertEqual(g.global_map, [(1, 2, 3), (0, 0, 0)])

    def test_syntax_errors_in_header(self):
        cases = [
            # (line, what is echoed)
            ("end \n", "end \n"),                   # a blank after a whole-line form
            ("  screen map\n", "  screen map\n"),   # keyword not in the first column
            ("  image\n", "  image\n"),
            ("Screen width 5\n", "Screen width 5\n"),  # keywords are case-sensitive
            ("comment\n", "comment\n"),             # blocks belong to images
            ("image top 5\n", "image top 5\n"),     # image forms before an image
            ("\trgb 1 2 3 is\n", "\trgb 1 2 3 is\n"),  # colour line without a character
            ("\trgb 1 2 3 is # hash\n", "\trgb 1 2 3 is\n"),  # the '#' went with the comment
        ]
        for line, echoed in cases:
            with self.subTest(line=line):
                self.fails("screen width 4\n" + line, 2, "Syntax error in header block.",
                           echoed=echoed)

    def test_syntax_error_in_image_part(self):
        self.fails(HEADER + "image\nimage bottom 3\n", HEADER_LINES + 2,
                   "Syntax error in image description.", echoed="image bottom 3\n")

    def test_end_with_comment_closes_block(self):
        g = self.compiled("screen map\nrgb 9 8 7 is z\nend   # closes the map\n")
        self.assertEqual(g.global_map, [(9, 8, 7), (0, 0, 0)])

    def test_last_line_without_newline(self):
        g = self.compiled("screen width 9\nscreen map\n\trgb 1 1 1 is q\nend")
        self.assertEqual(g.width, 9)
        self.assertEqual(g.global_map, [(1, 1, 1), (0, 0, 0)])

    def test_long_lines_are_read_in_pieces(self):
        # 10239 characters before the newline make two lines: the number of
        # the line after them shows it.
        long_line = "screen width 16" + " " * (10239 - 15) + "\n"
        r = compile_text(long_line + "bogus\n")
        self.assertStatus(r, 1)
        self.assertEqual(r.err, "bogus\nStdin:3: Syntax error in header block.\n")
        # 10238 characters still make one line.
        shorter = "screen width 16" + " " * (10238 - 15) + "\n"
        r = compile_text(shorter + "bogus\n")
        self.assertEqual(r.err, "bogus\nStdin:2: Syntax error in header block.\n")
        # a long comment line: its second piece is no comment any more
        r = compile_text("#" + "x" * 10300 + "\n")
        self.assertStatus(r, 1)
        self.assertTrue(r.err.endswith("Stdin:2: Syntax error in header block.\n"), r.err[-80:])


class ColorMapTest(CompileCase):
    def map_of(self, lines):
        return self.compiled("screen map\n" + lines + "end\n").global_map

    def test_map_sizes_round_up(self):
        # 93 printable characters: every one but the blank and '#'
        chars = "".join(chr(c) for c in range(0x21, 0x7F) if c != ord("#"))
        for count, size in ((1, 2), (2, 2), (3, 4), (5, 8), (93, 128)):
            with self.subTest(count=count):
                lines = "".join("\trgb %d %d %d is %s\n" % (i, i, i, chars[i])
                                for i in range(count))
                cmap = self.map_of(lines)
                self.assertEqual(len(cmap), size)
                self.assertEqual(cmap[:count], [(i, i, i) for i in range(count)])
                self.assertEqual(cmap[count:], [(0, 0, 0)] * (size - count))

    def test_empty_map_block(self):
        self.assertEqual(self.map_of(""), [(0, 0, 0), (0, 0, 0)])

    def test_colour_components_keep_low_eight_bits(self):
        self.assertEqual(self.map_of("rgb 256 300 -1 is a\n")[0], (0, 44, 255))

    def test_colour_line_forms(self):
        cmap = self.map_of("rgb 1 2 3 is a\n  \t rgb4 5 6is b\n\trgb 7 8 9 is   c  trailing\n"
                           "\trgb 10 11 12 is # hash, named in a ## comment\n")
        self.assertEqual(cmap, [(1, 2, 3), (4, 5, 6), (7, 8, 9), (10, 11, 12)])

    def test_more_than_93_colours(self):
        # Any non-blank byte can name a colour: 200 distinct characters.
        chars = [c for c in range(0x21, 0x7F) if c != ord("#")] + list(range(0x80, 0x80 + 107))
        lines = "".join("\trgb %d 0 0 is %s\n" % (i, chr(c)) for i, c in enumerate(chars))
        pixels = "".join(chr(c) for c in reversed(chars))
        g = self.compiled("screen map\n" + lines + "end\nimage\nimage bits 200 by 1\n"
                          + pixels + "\n")
        self.assertEqual(len(g.global_map), 256)
        self.assertEqual(g.global_map[:200], [(i, 0, 0) for i in range(200)])
        self.assertEqual(g.images[0].pixels, bytes(range(199, -1, -1)))

    def test_at_most_256_colours(self):
        lines = "".join("\trgb %d %d 0 is a\n" % (i % 256, i // 256) for i in range(257))
        self.fails("screen map\n" + lines + "end\n", 258, "Too many colors in color map.")

    def test_map_errors(self):
        self.fails("screen map\nend\nscreen map\n", 3,
                   "You've already declared a global color map.")
        self.fails("screen width 5\nimage map\n", 2, "No previous image declaration.")
        self.fails("screen width 5\n\trgb 1 2 3 is a\n", 2,
                   "Color definition outside a color map block.")
        self.fails("screen width 5\nend\n", 2, "No color map block to end.")
        self.fails("screen map\n\trgb 1 2 3 is a\nimage\n", 3, "Color map block not ended.")
        self.fails(HEADER + "image\nimage map\nscreen map\n", HEADER_LINES + 3,
                   "Color map block not ended.")

    def test_map_block_ended_by_end_of_input(self):
        self.assertEqual(self.compiled("screen map\n\trgb 5 6 7 is a\n").global_map,
                         [(5, 6, 7), (0, 0, 0)])

    def test_screen_map_after_first_image(self):
        g = self.compiled("screen width 2\nscreen height 1\nimage\nscreen map\n"
                          "\trgb 1 1 1 is x\n\trgb 2 2 2 is y\nend\nimage bits 2 by 1\nyx\n")
        self.assertEqual(g.global_map, [(1, 1, 1), (2, 2, 2)])
        self.assertIsNone(g.images[0].local_map)
        self.assertEqual(g.images[0].pixels, b"\x01\x00")


class PixelTest(CompileCase):
    def test_layouts_give_the_same_pixels(self):
        expected = bytes([0, 1, 2, 3, 0, 1])
        for text in ("abc\nda b\n", "ab\ncd\nab\n", "a b c d a b\n", "abcdab\n",
                     "\ta\n b \t c\n\n d a\n b\n"):
            with self.subTest(text=text):
                g = self.compiled(HEADER + "image\nimage bits 3 by 2\n" + text)
                self.assertEqual(len(g.images), 1)
                im = g.images[0]
                self.assertEqual((im.width, im.height), (3, 2))
                self.assertEqual(im.pixels, expected)

    def test_rest_of_last_pixel_line_is_a_line(self):
        g = self.compiled(HEADER + "image\nimage bits 2 by 1\nabimage top 2\n")
        self.assertEqual(g.images[0].top, 2)
        self.assertEqual(g.images[0].pixels, b"\x00\x01")
        self.fails(HEADER + "image\nimage bits 2 by 1\nab bogus\n", HEADER_LINES + 3,
                   "Syntax error in image description.", echoed=" bogus\n")

    def test_premature_end(self):
        self.fails(HEADER + "image\nimage bits 3 by 2\nabc\nda\n", HEADER_LINES + 4,
                   "input file ended prematurely.")
        self.fails(HEADER + "image\nimage bits 3 by 2\nabc\nda", HEADER_LINES + 4,
                   "input file ended prematurely.")

    def test_undeclared_pixel_line_number(self):
        # The bad character stands on the twelfth line: every line counts.
        text = ("screen width 2\n"              # 1
                "screen height 3\n"             # 2
                "\n"                            # 3
                "# a comment\n"                 # 4
                "screen map\n"                  # 5
                "\trgb 0 0 0 is a\n"            # 6
                "\trgb 9 9 9 is b\n"            # 7
                "end\n"                         # 8
                "image\n"                       # 9
                "image bits 2 by 3\n"           # 10
                "ab\n"                          # 11
                "aZ\n"                          # 12
                "bb\n")                         # 13
        self.fails(text, 12, "Invalid pixel value.")
        # progress text stands before the message when not quiet
        r = compile_text(text, args=())
        self.assertStatus(r, 1)
        self.assertEqual(r.err, "pxscript: Image 1 at (0, 0) [2x3]:     \b\b\b\b0   "
                                "Stdin:12: Invalid pixel value.\n")

    def test_invalid_pixel_on_first_row(self):
        self.fails(HEADER + "image\nimage bits 1 by 1\nQ\n", HEADER_LINES + 3,
                   "Invalid pixel value.")

    def test_hash_is_a_pixel_character(self):
        text = ("screen map\n\trgb 0 0 0 is . # dot\n\trgb 1 1 1 is # # hash\nend\n"
                "image\nimage bits 3 by 1\n#.#\n")
        g = self.compiled(text)
        self.assertEqual(g.images[0].pixels, b"\x01\x00\x01")
        self.fails(HEADER + "image\nimage bits 2 by 1\na#\n", HEADER_LINES + 3,
                   "Invalid pixel value.")

    def test_duplicate_character_takes_lower_index(self):
        g = self.compiled("screen map\n\trgb 1 1 1 is x\n\trgb 2 2 2 is y\n\trgb 3 3 3 is x\n"
                          "end\nimage\nimage bits 3 by 1\nxyx\n")
        self.assertEqual(g.images[0].pixels, b"\x00\x01\x00")

    def test_no_colours_declared(self):
        self.fails("screen width 1\nimage\nimage bits 1 by 1\n0\n", 4, "Invalid pixel value.")

    def test_image_fields_and_progress(self):
        text = HEADER + "image\nimage left 2\nimage top 3\nimage bits 3 by 2\nabc\ndab\n"
        r = compile_text(text, args=())
        self.assertStatus(r, 0)
        self.assertEqual(r.err, "pxscript: Image 1 at (2, 3) [3x2]:     "
                                "\b\b\b\b0   \b\b\b\b1   \n")
        r = compile_text(text, args=("-q",))
        self.assertEqual(r.err, "")
        im = pxtest.gif_decode(r.out).images[0]
        self.assertEqual((im.left, im.top, im.width, im.height, im.interlace), (2, 3, 3, 2, False))

    def test_interlaced_text_rows_are_stored_rows(self):
        rows = ["ab", "bc", "cd", "da", "aa", "bb", "cc"]  # stored order
        text = (HEADER + "image\nimage interlaced\nimage bits 2 by 7\n" + "\n".join(rows) + "\n")
        g = self.compiled(text)
        im = g.images[0]
        self.assertTrue(im.interlace)
        value = {"a": 0, "b": 1, "c": 2, "d": 3}
        picture = [None] * 7
        for k, y in enumerate(pxtest.interlace_rows(7)):
            picture[y] = bytes(value[ch] for ch in rows[k])
        self.assertEqual(im.rows(), picture)

    def test_second_image_bits_replaces_raster(self):
        g = self.compiled(HEADER + "image\nimage bits 2 by 1\nab\nimage bits 1 by 2\nc\nd\n")
        im = g.images[0]
        self.assertEqual((im.width, im.height, im.pixels), (1, 2, b"\x02\x03"))

    def test_image_map_characters(self):
        text = (HEADER + "image\nimage map\n\trgb 7 7 7 is a\n\trgb 8 8 8 is z\nend\n"
                "image bits 2 by 1\nza\n"
                # the next image reads the screen characters again, all four
                "image\nimage bits 4 by 1\ndcba\n")
        g = self.compiled(text)
        first, second = g.images
        self.assertEqual(first.local_map, [(7, 7, 7), (8, 8, 8)])
        self.assertEqual(first.pixels, b"\x01\x00")
        self.assertIsNone(second.local_map)
        self.assertEqual(second.pixels, b"\x03\x02\x01\x00")

    def test_image_map_characters_replace_screen_characters(self):
        self.fails(HEADER + "image\nimage map\n\trgb 7 7 7 is z\nend\nimage bits 1 by 1\na\n",
                   HEADER_LINES + 6, "Invalid pixel value.")

    def test_invalid_image_size(self):
        for size in ("-1 by 2", "2 by -1", "65536 by 1", "1 by 70000"):
            with self.subTest(size=size):
                self.fails(HEADER + "image\nimage bits %s\n" % size, HEADER_LINES + 2,
                           "Invalid image size.")

    def test_many_images(self):
        text = HEADER
        for k in range(5):
            text += "image\nimage left %d\nimage bits 1 by 1\n%s\n" % (k, "abcd"[k % 4])
        g = self.compiled(text)
        self.assertEqual([im.left for im in g.images], [0, 1, 2, 3, 4])
        self.assertEqual([im.pixels for im in g.images], [b"\0", b"\1", b"\2", b"\3", b"\0"])


class BlockTest(CompileCase):
    def blocks(self, lines, opener="comment"):
        g = self.compiled(HEADER + "image\nimage bits 1 by 1\na\n" + opener + "\n"
                          + lines + "end\n")
        self.assertEqual(len(g.images), 1)
        return g.images[0].extensions

    def test_escape_sequences(self):
        cases = [
            ("hello", b"hello"),
            ("^G\\x41", b"\x07\x41"),
            ("\\101\\0102", b"e\x082"),
            ("a\\\\b", b"a\\b"),
            ("# not a comment", b"# not a comment"),
            ("\\n\\t\\b\\r\\q\\^", b"\n\t\b\rq^"),
            ("\\x\\XfF\\x4g", b"\x00\xff\x04g"),
            ("\\0\\07\\077\\0777", b"\x00\x07\x3f\x3f7"),
            ("\\9\\99\\255\\256\\1000", b"\x09\x63\xff\x00\x64" + b"0"),
            ("^@^[^a^^", b"\x00\x1b\x01\x1e"),
            ("ends with a backslash\\", b"ends with a backslash\\"),
            ("ends with a caret^", b"ends with a caret^"),
            ("  blanks kept  ", b"  blanks kept  "),
        ]
        for line, data in cases:
            with self.subTest(line=line):
                self.assertEqual(self.blocks(line + "\n"), [(0xFE, [data])])

    def test_block_kinds_and_several_lines(self):
        self.assertEqual(self.blocks("one\ntwo\n", "comment"), [(0xFE, [b"one", b"two"])])
        self.assertEqual(self.blocks("text\n", "plaintext"), [(0x01, [b"text"])])
        self.assertEqual(self.blocks("x\n", "extension f9"), [(0xF9, [b"x"])])
        self.assertEqual(self.blocks("x\n", "extension 7"), [(0x07, [b"x"])])
        self.assertEqual(self.blocks("x\n", "extension 41    # A"), [(0x41, [b"x"])])
        self.assertEqual(self.blocks("x\n", "extension 123"), [(0x12, [b"x"])])

    def test_block_lines_are_data(self):
        lines = "screen width 5\n\n   \n  end\nend \n#\n"
        self.assertEqual(self.blocks(lines),
                         [(0xFE, [b"screen width 5", b"   ", b"  end", b"end ", b"#"])])

    def test_empty_and_long_block_lines(self):
        # An empty line adds no sub-block; a long one fills several.
        long_line = "".join(chr(ord("a") + i % 26) for i in range(600))
        blocks = self.blocks("\n" + long_line + "\n\nlast\n")
        self.assertEqual(blocks, [(0xFE, [long_line[:255].encode(), long_line[255:510].encode(),
                                          long_line[510:].encode(), b"last"])])
        # escapes count as the bytes they give
        blocks = self.blocks("\\x41" * 256 + "\n")
        self.assertEqual(blocks, [(0xFE, [b"A" * 255, b"A"])])

    def test_extension_code_zero_keeps_its_own_record(self):
        blocks = self.blocks("x\nend\nextension 00\nzero\n")
        self.assertEqual(blocks, [(0xFE, [b"x"]), (0x00, [b"zero"])])

    def test_block_without_data(self):
        for lines in ("", "\n\n"):
            with self.subTest(lines=lines):
                self.assertEqual(self.blocks(lines, "extension 2c"), [(0x2C, [])])

    def test_consecutive_blocks_are_separate_records(self):
        g = self.compiled(HEADER + "image\ncomment\nfirst\nend\nextension ff\nsecond\nthird\nend\n"
                          "image bits 1 by 1\nb\n")
        self.assertEqual(g.images[0].extensions,
                         [(0xFE, [b"first"]), (0xFF, [b"second", b"third"])])

    def test_blocks_go_ahead_of_their_image(self):
        g = self.compiled(HEADER + "image\nimage bits 1 by 1\na\ncomment\none\nend\n"
                          "image\nimage bits 1 by 1\nb\ncomment\ntwo\nend\n")
        self.assertEqual([im.extensions for im in g.images],
                         [[(0xFE, [b"one"])], [(0xFE, [b"two"])]])
        kinds = [r[0] for r in g.records]
        self.assertEqual(kinds, ["ext", "image", "ext", "image"])

    def test_input_ending_inside_block(self):
        for tail in ("comment\nunfinished\n", "comment\nunfinished", "comment\nlast\nend"):
            with self.subTest(tail=tail):
                g = self.compiled(HEADER + "image\nimage bits 1 by 1\nc\n" + tail)
                self.assertEqual(g.images[0].pixels, b"\x02")
                data = tail.split("\n")[1]
                self.assertEqual(g.images[0].extensions, [(0xFE, [data.encode()])])

    def test_block_line_numbers_count(self):
        self.fails(HEADER + "image\ncomment\na\nb\nend\nbogus\n", HEADER_LINES + 6,
                   "Syntax error in image description.", echoed="bogus\n")


class EntryTest(CompileCase):
    def test_named_file(self):
        with pxtest.temp_dir() as tmp:
            path = os.path.join(tmp, "desc.txt")
            with open(path, "w") as f:
                f.write(HEADER + "image\nimage bits 2 by 1\nxa\n")
            r = pxtest.run("pxscript", ["-q", path])
            self.assertStatus(r, 1)
            self.assertEqual(r.err, "%s:%d: Invalid pixel value.\n" % (path, HEADER_LINES + 3))
            with open(path, "w") as f:
                f.write(HEADER + "image\nimage bits 2 by 1\nda\n")
            r = pxtest.run("pxscript", ["-q", path])
            self.assertStatus(r, 0)
            self.assertEqual(pxtest.gif_decode(r.out).images[0].pixels, b"\x03\x00")

    def test_missing_file(self):
        r = pxtest.run("pxscript", ["/nonexistent/desc.txt"])
        self.assertStatus(r, 2)
        self.assertEqual(r.err, "Can't open /nonexistent/desc.txt\n")
        self.assertEqual(r.out, b"")

    def test_unreadable_description(self):
        with pxtest.temp_dir() as tmp:
            r = pxtest.run("pxscript", [tmp])
            self.assertStatus(r, 1)
            self.assertEqual(r.out, b"")
            self.assertIn("Read error", r.err)

    def test_failed_write_is_reported(self):
        # Values the GIF format cannot hold make the final write fail.
        for text in ("screen width 70000\n", HEADER + "image\nimage left -1\n"):
            with self.subTest(text=text):
                r = compile_text(text)
                self.assertStatus(r, 1)
                self.assertTrue(r.err.startswith("\nGIF error: "), r.err)

    def test_empty_description(self):
        g = self.compiled("")
        self.assertEqual((g.width, g.height, g.global_map, g.images), (0, 0, None, []))

    def test_quiet_success_writes_nothing_to_stderr(self):
        r = compile_text(HEADER + "image\nimage bits 2 by 2\nab\ncd\n")
        self.assertStatus(r, 0)
        self.assertEqual(r.err, "")
        g = pxtest.gif_decode(r.out)
        self.assertEqual(g.global_map, [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)])
        self.assertEqual(g.images[0].pixels, bytes([0, 1, 2, 3]))


if __name__ == "__main__":
    pxtest.main()
