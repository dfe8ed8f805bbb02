"""pxscale: resizes the screen and every image by picking pixels."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

MAP = pxtest.gray_map(256)
USAGE = "Usage: PxScale [-q] [-S X Y] [-s Scale] [-x XScale] [-y YScale] [-h] GifFile\n"


def pattern(width, height, seed=0):
    return bytes((x * 5 + y * 17 + seed) % 256 for y in range(height) for x in range(width))


def rounded(value):
    return int(value + 0.5)


def picks(n, m, scale):
    """Input index of every output index, by a running sum of the scale."""
    out, position, k = [], 0.0, -1
    for p in range(n):
        t = int(position)
        while k < t and k < m - 1:
            k += 1
            out.append(p)
        position += scale
    while k < m - 1:
        k += 1
        out.append(n - 1)
    return out


def row_picks(n, m, scale, screen):
    """Input row of every output row: rows are resampled only when they start a new one."""
    out, position, r, last = [], 0.0, -1, None
    for i in range(n):
        l = int(position)
        if r < l and r < screen:
            last = i
            while r < l and r < m - 1:
                r += 1
                out.append(last)
        position += scale
    while r < m - 1:
        r += 1
        out.append(last)
    return out


def expected_image(image, xscale, yscale, xsize, ysize):
    """(left, top, width, height, pixels) of an image scaled as the program scales it."""
    left, top = rounded(image.left * xscale), rounded(image.top * yscale)
    width, height = rounded(image.width * xscale), rounded(image.height * yscale)
    if left + width > xsize:
        width = max(0, xsize - left)
    if top + height > ysize:
        height = max(0, ysize - top)
    columns = picks(image.width, width, xscale)
    rows = image.rows()
    pixels = bytes(rows[i][c] for i in row_picks(image.height, height, yscale, ysize)
                   for c in columns)
    return left, top, width, height, pixels


def run_ok(test, args, stdin=b""):
    r = pxtest.run("pxscale", args, stdin=stdin)
    test.assertStatus(r, 0)
    return r


class ScaleTest(pxtest.TestCase):
    def check_scaled(self, out_bytes, src, xscale, yscale, screen):
        out, inp = pxtest.gif_decode(out_bytes), pxtest.gif_decode(src)
        self.assertEqual((out.width, out.height), screen)
        self.assertEqual(out.global_map, inp.global_map)
        self.assertEqual(len(out.images), len(inp.images))
        for got, image in zip(out.images, inp.images):
            want = expected_image(image, xscale, yscale, *screen)
            self.assertEqual((got.left, got.top, got.width, got.height), want[:4])
            self.assertEqual(got.local_map, image.local_map)
            self.assertEqual(got.pixels, want[4])
        return out

    def test_default_halves_rounding_up(self):
        src = pxtest.gif_file(9, 7, MAP, [pxtest.gif_image(5, 5, pattern(5, 5), left=3, top=1)])
        out = self.check_scaled(run_ok(self, ["-q"], src).out, src, 0.5, 0.5, (5, 4))
        image = out.images[0]
        self.assertEqual((image.left, image.top, image.width, image.height), (2, 1, 3, 3))
        self.assertEqual(image.rows()[0], bytes(pattern(5, 5)[c] for c in (0, 2, 4)))

    def test_double_fills_from_the_last_pixel(self):
        src = pxtest.gif_file(3, 3, MAP, [pxtest.gif_image(3, 3, range(9))])
        out = pxtest.gif_decode(run_ok(self, ["-q", "-s", "2"], src).out)
        self.assertEqual((out.width, out.height), (6, 6))
        image = out.images[0]
        self.assertEqual((image.width, image.height), (6, 6))
        take = [0, 1, 1, 2, 2, 2]
        self.assertEqual(image.rows(), [bytes(3 * r + c for c in take) for r in take])

    def test_scale_options(self):
        src = pxtest.gif_file(20, 10, MAP, [pxtest.gif_image(12, 8, pattern(12, 8), left=4, top=1)])
        cases = [
            (["-s", "3", "-x", "1"], 1.0, 3.0, (20, 30)),
            (["-x", "1.5"], 1.5, 1.0, (30, 10)),
            (["-y", "0.3"], 1.0, 0.3, (20, 3)),
            (["-s", "0.7", "-y", "2"], 0.7, 2.0, (14, 20)),
            (["-s", "5", "-x", "2", "-y", "3"], 2.0, 3.0, (40, 30)),
            (["-s", "16"], 16.0, 16.0, (320, 160)),
            (["-s", "0.33"], 0.33, 0.33, (7, 3)),
        ]
        for args, xscale, yscale, screen in cases:
            with self.subTest(args=args):
                r = run_ok(self, ["-q"] + args, src)
                self.assertEqual(r.err, "")
                self.check_scaled(r.out, src, xscale, yscale, screen)

    def test_too_big_scales_are_limited(self):
        src = pxtest.gif_file(4, 3, MAP, [pxtest.gif_image(4, 3, pattern(4, 3))])
        cases = [
            (["-x", "20"], "\nPxScale: XScale too big, maximum scale selected instead (16).\n",
             16.0, 1.0, (64, 3)),
            (["-y", "17"], "\nPxScale: YScale too big, maximum scale selected instead (16).\n",
             1.0, 16.0, (4, 48)),
            (["-s", "100"], "\nPxScale: XScale too big, maximum scale selected instead (16).\n"
             "\nPxScale: YScale too big, maximum scale selected instead (16).\n",
             16.0, 16.0, (64, 48)),
        ]
        for args, warning, xscale, yscale, screen in cases:
            with self.subTest(args=args):
                r = run_ok(self, ["-q"] + args, src)
                self.assertEqual(r.err, warning)
                self.check_scaled(r.out, src, xscale, yscale, screen)

    def test_screen_size_option(self):
        src = pxtest.gif_file(640, 400, MAP, [pxtest.gif_image(10, 6, pattern(10, 6), left=600,
                                                               top=390)])
        r = run_ok(self, ["-q", "-S", "320", "200"], src)
        self.check_scaled(r.out, src, 0.5, 0.5, (320, 200))
        r = run_ok(self, ["-q", "-S", "12800", "400", "-s", "3"], src)
        self.assertEqual(r.err, "")
        self.check_scaled(r.out, src, 20.0, 1.0, (12800, 400))

    def test_images_are_cut_at_the_new_screen_edge(self):
        # an image reaching past the bottom right corner, one wider than the screen and
        # one wholly outside it
        src = pxtest.gif_file(7, 5, MAP, [
            pxtest.gif_image(3, 3, pattern(3, 3), left=5, top=3),
            pxtest.gif_image(12, 2, pattern(12, 2, 9), left=1, top=0),
            pxtest.gif_image(2, 2, pattern(2, 2), left=40, top=30)])
        for args, xscale, yscale, screen in ((["-s", "0.5"], 0.5, 0.5, (4, 3)),
                                             (["-s", "2"], 2.0, 2.0, (14, 10)),
                                             (["-x", "3", "-y", "0.7"], 3.0, 0.7, (21, 4))):
            with self.subTest(args=args):
                out = self.check_scaled(run_ok(self, ["-q"] + args, src).out, src, xscale,
                                        yscale, screen)
                self.assertEqual((out.images[2].width, out.images[2].height), (0, 0))

    def test_empty_images(self):
        src = pxtest.gif_file(6, 6, MAP, [pxtest.gif_image(0, 3, b"", left=1),
                                          pxtest.gif_image(3, 0, b"", top=2),
                                          pxtest.gif_image(2, 2, [1, 2, 3, 0])])
        out = self.check_scaled(run_ok(self, ["-q", "-s", "2"], src).out, src, 2.0, 2.0, (12, 12))
        self.assertEqual([(i.width, i.height) for i in out.images], [(0, 6), (6, 0), (4, 4)])

    def test_extensions_keep_every_block(self):
        src = pxtest.gif_file(4, 4, MAP, [pxtest.gif_extension(0xFE, [b"a", b"b", b"c"]),
                                          pxtest.gif_image(4, 4, pattern(4, 4)),
                                          pxtest.gif_extension(0x01, [b"x" * 12, b"y"])])
        out = pxtest.gif_decode(run_ok(self, ["-q"], src).out)
        self.assertEqual(out.images[0].extensions, [(0xFE, [b"a", b"b", b"c"])])
        self.assertEqual(out.trailing_extensions, [(0x01, [b"x" * 12, b"y"])])

    def test_progress_lines_and_counters(self):
        src = pxtest.gif_file(20, 20, MAP, [pxtest.gif_image(5, 6, pattern(5, 6), left=3, top=5),
                                            pxtest.gif_image(2, 1, pattern(2, 1))])
        r = run_ok(self, [], src)
        self.assertEqual(r.err, "\nPxScale: Image 1 at (2, 3) [3x3]:     " + pxtest.row_counters([0, 1, 2])
                         + "\nPxScale: Image 2 at (0, 0) [1x1]:     " + pxtest.row_counters([0]))
        r = run_ok(self, ["-s", "2"], src)
        self.assertEqual(r.err, "\nPxScale: Image 1 at (6, 10) [10x12]:     " + pxtest.row_counters(range(12))
                         + "\nPxScale: Image 2 at (0, 0) [4x2]:     " + pxtest.row_counters([0, 1]))

    def test_interlaced_image_is_refused_after_its_descriptor(self):
        src = pxtest.gif_file(8, 8, MAP, [pxtest.gif_image(4, 4, pattern(4, 4)),
                                          pxtest.gif_image(4, 4, pattern(4, 4), interlace=True)])
        r = pxtest.run("pxscale", [], stdin=src)
        self.assertStatus(r, -3)
        self.assertEqual(r.err, "\nPxScale: Image 1 at (0, 0) [2x2]:     " + pxtest.row_counters([0, 1])
                         + "\nPxScale: Cannt resize interlaced images - use PxWeave first.\n")

    # A fatal exit keeps what was written: the refused image's descriptor is kept.
    def test_output_before_the_refusal_is_kept(self):
        src = pxtest.gif_file(8, 8, MAP, [pxtest.gif_image(4, 4, pattern(4, 4)),
                                          pxtest.gif_image(4, 4, pattern(4, 4), interlace=True)])
        r = pxtest.run("pxscale", ["-q"], stdin=src)
        self.assertStatus(r, -3)
        self.assertEqual(r.out[-10:], bytes([0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0x40]))
        out = pxtest.gif_decode(r.out[:-10] + b";")
        self.assertEqual(len(out.images), 1)

    def test_bad_values_are_refused(self):
        src = pxtest.gif_file(4, 4, MAP, [pxtest.gif_image(4, 4, pattern(4, 4))])
        zero_screen = pxtest.gif_file(0, 0, MAP, [pxtest.gif_image(4, 4, pattern(4, 4))])
        cases = [
            (["-s", "0"], src, "Scales must be greater than zero."),
            (["-x", "-2"], src, "Scales must be greater than zero."),
            (["-y", "0", "-x", "3"], src, "Scales must be greater than zero."),
            (["-s", "nan"], src, "Scales must be greater than zero."),
            (["-S", "0", "10"], src, "Screen size must be from 1 to 65535 pixels."),
            (["-S", "10", "-4"], src, "Screen size must be from 1 to 65535 pixels."),
            (["-S", "70000", "10"], src, "Screen size must be from 1 to 65535 pixels."),
            (["-S", "10", "10"], zero_screen, "Cannot size a screen of zero size."),
        ]
        for args, data, message in cases:
            with self.subTest(args=args):
                r = pxtest.run("pxscale", ["-q"] + args, stdin=data)
                self.assertStatus(r, -3)
                self.assertEqual(r.err, "\nPxScale: %s\n" % message)
                self.assertEqual(r.out, b"")
        big = pxtest.gif_file(5000, 4, MAP, [pxtest.gif_image(4, 4, pattern(4, 4))])
        r = pxtest.run("pxscale", ["-q", "-x", "16"], stdin=big)
        self.assertStatus(r, -3)
        self.assertEqual(r.err, "\nPxScale: Scaled screen too big for GIF (80000x4).\n")
        self.assertEqual(r.out, b"")

    def test_real_corpus(self):
        for name in ("hat.gif", "animated-red-blue.gif", "muybridge.gif", "bricks-gray.gif"):
            path = pxtest.corpus("real", name)
            inp = pxtest.gif_decode(path)
            for xscale, yscale in ((0.5, 0.5), (1.7, 0.3), (0.9, 2.5), (1.0, 1.0)):
                with self.subTest(name=name, scales=(xscale, yscale)):
                    r = run_ok(self, ["-q", "-x", xscale, "-y", yscale, path])
                    screen = (rounded(inp.width * xscale), rounded(inp.height * yscale))
                    self.check_scaled(r.out, path, xscale, yscale, screen)
        r = pxtest.run("pxscale", ["-q", pxtest.corpus("real", "hippopotamus.interlaced.gif")])
        self.assertStatus(r, -3)

    def test_command_line_and_input_errors(self):
        r = pxtest.run("pxscale", ["a.gif", "b.gif"])
        self.assertStatus(r, 1)
        self.assertEqual(r.err, "\nPxScale: Error in command line parsing - one GIF file please.\n"
                         + USAGE)
        r = pxtest.run("pxscale", ["-q"], stdin=b"GIF87a\x01")
        self.assertStatus(r, 1)
        self.assertIn("GIF error", r.err)
        self.assertEqual(r.out, b"")

    @pxtest.slow
    def test_edge_corpus_never_crashes(self):
        for name in sorted(os.listdir(pxtest.CORPUS_EDGE)):
            for args in ([], ["-s", "3"], ["-S", "1", "1"]):
                with self.subTest(name=name, args=args):
                    r = pxtest.run("pxscale", ["-q"] + args + [pxtest.corpus("edge", name)])
                    self.assertIn(r.status, (0, 1, 253))


if __name__ == "__main__":
    pxtest.main()
