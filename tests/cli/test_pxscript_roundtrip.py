"""pxscript: dump then compile gives the GIF back; descriptions that include
GIF files."""
import glob
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402
from pxtest import gif_file, gif_image  # noqa: E402

FIXTURES = os.path.join(pxtest.FIXTURES, "pxscript")


def fixture(name):
    return os.path.join(FIXTURES, name)


def strip_leading_blocks(text):
    """Drops the extension blocks that stand before the first image: the
    compiler takes blocks only after an image line."""
    out = []
    lines = iter(text.splitlines(True))
    seen_image = False
    for line in lines:
        if line.startswith("image"):
            seen_image = True
        if not seen_image and line.startswith(("comment", "plaintext", "extension")):
            for inner in lines:
                if inner == "end\n":
                    break
            continue
        out.append(line)
    return "".join(out)


def compile_text(text, args=("-q",), cwd=None):
    if isinstance(text, str):
        text = text.encode("latin-1")
    return pxtest.run("pxscript", list(args), stdin=text, cwd=cwd)


def colours_of(g, im):
    cmap = im.local_map if im.local_map is not None else g.global_map
    return [cmap[p] for p in im.pixels]


class RoundTripCase(pxtest.TestCase):
    def assertSameGif(self, source, result):
        self.assertEqual((result.width, result.height, result.color_resolution, result.background),
                         (source.width, source.height, source.color_resolution, source.background))
        self.assertEqual(result.global_map, source.global_map)
        self.assertEqual(len(result.images), len(source.images))
        for k, (a, b) in enumerate(zip(source.images, result.images)):
            with self.subTest(image=k + 1):
                self.assertEqual((b.left, b.top, b.width, b.height, b.interlace),
                                 (a.left, a.top, a.width, a.height, a.interlace))
                self.assertEqual(b.local_map, a.local_map)
                self.assertEqual(b.pixels, a.pixels)

    def round_trip(self, path, dump_args=()):
        r = pxtest.run("pxscript", ["-d"] + list(dump_args) + [path])
        self.assertStatus(r, 0)
        text = strip_leading_blocks(r.out.decode("latin-1"))
        c = compile_text(text)
        self.assertStatus(c, 0)
        self.assertEqual(c.err, "")
        self.assertSameGif(pxtest.gif_decode(path), pxtest.gif_decode(c.out))


class RoundTripTest(RoundTripCase):
    @pxtest.slow
    def test_corpus_files_that_fit_the_alphabet(self):
        done = []
        for path in sorted(glob.glob(os.path.join(pxtest.CORPUS_EDGE, "*.gif"))
                           + glob.glob(os.path.join(pxtest.CORPUS_REAL, "*.gif"))):
            try:
                g = pxtest.gif_decode(path)
            except pxtest.GifError:
                continue
            maps = [g.global_map] + [im.local_map for im in g.images]
            if any(m is not None and len(m) > 64 for m in maps):
                continue
            if any(im.local_map is None and g.global_map is None for im in g.images):
                continue  # pixels without any colour cannot be written back
            with self.subTest(file=os.path.basename(path)):
                self.round_trip(path)
            done.append(os.path.basename(path))
        for name in ("pjw-thumbnail.gif", "small-frame-interlaced.gif", "frame-out-of-bounds.gif",
                     "multiple-loop-counts.gif", "transparent-index.gif", "no-frames.gif"):
            self.assertIn(name, done)

    def test_files_of_independent_tools(self):
        for name in ("pillow-16.gif", "pillow-interlaced.gif", "pillow-comment.gif",
                     "pillow-local-maps.gif", "gifsicle-frames.gif"):
            with self.subTest(file=name):
                self.round_trip(fixture(name))

    def test_interlaced_rows_in_stored_order(self):
        path = fixture("pillow-interlaced.gif")
        g = pxtest.gif_decode(path)
        self.assertTrue(g.images[0].interlace)
        out = pxtest.run("pxscript", ["-d", path]).out.decode()
        text_rows = out.split("image bits 17 by 21\n")[1].split("\n")[:21]
        alphabet = "0123456789"
        stored = [g.images[0].rows()[y] for y in pxtest.interlace_rows(21)]
        self.assertEqual(text_rows, ["".join(alphabet[p] for p in row) for row in stored])

    def test_long_alphabet_for_128_colours(self):
        alphabet = "".join(chr(c) for c in range(0x21, 0x7F) if c != ord("#")) \
            + "".join(chr(c) for c in range(0xA1, 0xA1 + 35))
        self.round_trip(fixture("pillow-128.gif"),
                        ["-t", os.fsdecode(alphabet.encode("latin-1"))])

    def test_image_without_any_map(self):
        # Dumped, but the compiler has no characters for its pixels.
        r = pxtest.run("pxscript", ["-d", pxtest.corpus("edge", "empty-palette.gif")])
        self.assertStatus(r, 0)
        c = compile_text(r.out)
        self.assertStatus(c, 1)
        self.assertIn("Invalid pixel value.", c.err)

    def test_extension_after_first_image_comes_back(self):
        data = gif_file(1, 1, [(0, 0, 0), (5, 5, 5)], [
            gif_image(1, 1, [1]),
            pxtest.gif_extension(0xFE, [b"a comment", b"two blocks"]),
            pxtest.gif_extension(0x2C, []),
            gif_image(1, 1, [0])])
        r = pxtest.run("pxscript", ["-d"], stdin=data)
        c = compile_text(r.out)
        self.assertStatus(c, 0)
        g = pxtest.gif_decode(c.out)
        # blocks go with the image line above them, so ahead of the first image
        self.assertEqual(g.images[0].extensions,
                         [(0xFE, [b"a comment", b"two blocks"]), (0x2C, [])])
        self.assertEqual([im.pixels for im in g.images], [b"\x01", b"\x00"])


class IncludeTest(RoundTripCase):
    def test_include_without_screen_map(self):
        path = fixture("gifsicle-frames.gif")
        r = compile_text("screen width 20\nscreen height 14\ninclude %s\n" % path, args=())
        self.assertStatus(r, 0)
        src = pxtest.gif_decode(path)
        self.assertEqual(r.err, "".join(
            "pxscript: Image %d at (%d, %d) [%dx%d]: from %s\n"
            % (k + 1, im.left, im.top, im.width, im.height, path)
            for k, im in enumerate(src.images)))
        g = pxtest.gif_decode(r.out)
        self.assertIsNone(g.global_map)
        self.assertEqual(len(g.images), 3)
        for a, b in zip(src.images, g.images):
            self.assertEqual((b.left, b.top, b.width, b.height, b.interlace, b.local_map, b.pixels),
                             (a.left, a.top, a.width, a.height, a.interlace, a.local_map, a.pixels))

    def test_include_with_screen_map_merges_and_translates(self):
        for name in ("pillow-16.gif", "pillow-local-maps.gif", "gifsicle-frames.gif"):
            path = fixture(name)
            src = pxtest.gif_decode(path)
            shared = src.global_map[3]
            with self.subTest(file=name):
                text = ("screen width 30\nscreen height 20\nscreen map\n"
                        "\trgb 250 251 252 is a\n\trgb %d %d %d is b\nend\n"
                        "image\nimage bits 2 by 1\nba\ninclude %s\n" % (shared + (path,)))
                r = compile_text(text)
                self.assertStatus(r, 0)
                g = pxtest.gif_decode(r.out)
                self.assertEqual(g.global_map[:2], [(250, 251, 252), shared])
                black = {(0, 0, 0)}
                self.assertEqual(set(g.global_map) - black,
                                 ({(250, 251, 252)} | set(src.global_map)) - black)
                self.assertEqual(len(g.images), 1 + len(src.images))
                self.assertEqual(g.images[0].pixels, b"\x01\x00")
                for a, b in zip(src.images, g.images[1:]):
                    self.assertEqual(b.local_map, a.local_map)
                    self.assertEqual(colours_of(g, b), colours_of(src, a))

    def test_real_files(self):
        hippo = pxtest.corpus("real", "hippopotamus.regular.gif")
        r = compile_text("screen width 36\nscreen height 28\ninclude %s\n" % hippo)
        self.assertStatus(r, 0)
        g, src = pxtest.gif_decode(r.out), pxtest.gif_decode(hippo)
        self.assertIsNone(g.global_map)
        self.assertEqual(g.images[0].pixels, src.images[0].pixels)
        # the include keeps the extension records of the copied image
        self.assertEqual(g.images[0].extensions, src.images[0].extensions)

        pjw = pxtest.corpus("real", "pjw-thumbnail.gif")
        src = pxtest.gif_decode(pjw)
        r = compile_text("screen map\n\trgb 1 2 3 is a\nend\ninclude %s\n" % pjw)
        self.assertStatus(r, 0)
        g = pxtest.gif_decode(r.out)
        self.assertEqual(g.global_map[0], (1, 2, 3))
        self.assertEqual(colours_of(g, g.images[0]), colours_of(src, src.images[0]))

    def test_included_file_without_screen_map(self):
        local = [(10, 10, 10), (20, 20, 20), (30, 30, 30), (40, 40, 40)]
        data = gif_file(4, 2, None, [gif_image(4, 1, [3, 2, 1, 0], local_map=local),
                                     gif_image(2, 1, [1, 0], top=1)])
        with pxtest.temp_dir() as tmp:
            path = os.path.join(tmp, "nomap.gif")
            with open(path, "wb") as f:
                f.write(data)
            r = compile_text("screen map\n\trgb 7 7 7 is a\n\trgb 8 8 8 is b\n\trgb 9 9 9 is c\n"
                             "end\ninclude %s\n" % path)
            self.assertStatus(r, 0)
            g = pxtest.gif_decode(r.out)
            self.assertEqual(g.global_map, [(7, 7, 7), (8, 8, 8), (9, 9, 9), (0, 0, 0)])
            self.assertEqual([im.pixels for im in g.images], [b"\x03\x02\x01\x00", b"\x01\x00"])
            self.assertEqual(g.images[0].local_map, local)

    def test_current_image_after_include(self):
        path = fixture("pillow-16.gif")
        text = ("screen map\n\trgb 0 0 0 is a\n\trgb 1 1 1 is b\nend\nimage\nimage left 1\n"
                "include %s\nimage top 4\nimage bits 1 by 2\nb\na\nimage\nimage bits 1 by 1\nb\n"
                % path)
        r = compile_text(text, args=())
        self.assertStatus(r, 0)
        self.assertIn("pxscript: Image 2 at (0, 0) [23x11]: from %s\n" % path, r.err)
        # the progress line numbers the image that reads the pixels
        self.assertIn("pxscript: Image 1 at (1, 4) [1x2]:     ", r.err)
        self.assertIn("pxscript: Image 3 at (0, 0) [1x1]:     ", r.err)
        g = pxtest.gif_decode(r.out)
        self.assertEqual([(im.left, im.top, im.width, im.height) for im in g.images],
                         [(1, 4, 1, 2), (0, 0, 23, 11), (0, 0, 1, 1)])
        self.assertEqual(g.images[0].pixels, b"\x01\x00")

    def test_long_include_name(self):
        with pxtest.temp_dir() as tmp:
            name = "a-rather-long-file-name-" + "x" * 100 + ".gif"
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(pxtest.read(fixture("pillow-16.gif")))
            r = compile_text("include %s   # the file\n" % name, cwd=tmp)
            self.assertStatus(r, 0)
            g = pxtest.gif_decode(r.out)
            self.assertEqual(g.images[0].pixels,
                             pxtest.gif_decode(fixture("pillow-16.gif")).images[0].pixels)

    def test_include_failures(self):
        truncated = pxtest.corpus("edge", "hippopotamus.interlaced.truncated.gif")
        for path in ("/nonexistent/file.gif", truncated, os.path.join(FIXTURES,
                                                                      "make_fixtures.py")):
            with self.subTest(path=path):
                r = compile_text("screen width 1\ninclude %s\n" % path)
                self.assertStatus(r, 1)
                self.assertEqual(r.out, b"")
                self.assertEqual(r.err, "Stdin:2: Inclusion read failed.\n")

    def test_global_map_conflict(self):
        lines = "".join("\trgb %d %d 0 is a\n" % (i, 255 - i) for i in range(250))
        r = compile_text("screen map\n" + lines + "end\ninclude %s\n" % fixture("pillow-16.gif"))
        self.assertStatus(r, 1)
        self.assertEqual(r.err, "Stdin:253: Inclusion failed --- global map conflict.\n")


if __name__ == "__main__":
    pxtest.main()
