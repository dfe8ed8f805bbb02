"""pxscale: resizes the screen and every image by picking pixels."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

MAP = pxtest.gray_map(256)


def pattern(width, height, seed=0):
    return bytes((x * 5 + y * 17 + seed) % 256 for y in range(height) for x in range(width))


def coded(width, height):
    """Pixels that tell where they come from: x + 16 y (at most 16 x 16)."""
    return bytes(x + 16 * y for y in range(height) for x in range(width))


def grid(columns, rows):
    """The rows of a scaled coded() image that took these input columns and rows."""
    return [bytes(c + 16 * r for c in columns) for r in rows]


def spread(counts):
    """A list of picks written by runs: spread([(0, 1), (1, 16)]) is 0 once, then 1
    sixteen times."""
    return [value for value, count in counts for _ in range(count)]


# Picks at scale 16 of 12, 8, 4 and 3 input pixels: pixel 0 once, every later
# pixel 16 times, and the last pixel again to fill the last 15.
SIXTEEN_12 = spread([(0, 1)] + [(p, 16) for p in range(1, 12)] + [(11, 15)])
SIXTEEN_8 = spread([(0, 1)] + [(p, 16) for p in range(1, 8)] + [(7, 15)])
SIXTEEN_4 = spread([(0, 1)] + [(p, 16) for p in range(1, 4)] + [(3, 15)])
SIXTEEN_3 = spread([(0, 1)] + [(p, 16) for p in range(1, 3)] + [(2, 15)])


def rounded(value):
    return int(value + 0.5)


def run_ok(test, args, stdin=b""):
    r = pxtest.run("pxscale", args, stdin=stdin)
    test.assertStatus(r, 0)
    return r


class ScaleTest(pxtest.TestCase):
    def check_scaled(self, out_bytes, screen, images):
        """images: (left, top, input columns, input rows) of every output image of
        coded() inputs; its size is the length of the two lists."""
        out = pxtest.gif_decode(out_bytes)
        self.assertEqual((out.width, out.height), screen)
        self.assertEqual(out.global_map, MAP)
        self.assertEqual(len(out.images), len(images))
        for got, (left, top, columns, rows) in zip(out.images, images):
            self.assertEqual((got.left, got.top, got.width, got.height),
                             (left, top, len(columns), len(rows)))
            self.assertIsNone(got.local_map)
            self.assertEqual(got.rows(), grid(columns, rows))
        return out

    def test_default_halves_rounding_up(self):
        src = pxtest.gif_file(9, 7, MAP, [pxtest.gif_image(5, 5, coded(5, 5), left=3, top=1)])
        self.check_scaled(run_ok(self, ["-q"], src).out, (5, 4), [(2, 1, [0, 2, 4], [0, 2, 4])])

    def test_three_by_two_to_five_by_three(self):
        # -S 5 3: XScale 5/3, YScale 1.5. Columns: pixel 0 at running sum 0, pixel 1 at
        # 1.67, pixel 2 at 3.33 (output columns 2 and 3), then the last pixel fills
        # column 4. Rows: 0 at 0, 1 at 1.5, then the last row again.
        src = pxtest.gif_file(3, 2, MAP, [pxtest.gif_image(3, 2, coded(3, 2))])
        out = self.check_scaled(run_ok(self, ["-q", "-S", "5", "3"], src).out, (5, 3),
                                [(0, 0, [0, 1, 2, 2, 2], [0, 1, 1])])
        self.assertEqual(out.images[0].rows(), [bytes([0, 1, 2, 2, 2]), bytes([16, 17, 18, 18, 18]),
                                                bytes([16, 17, 18, 18, 18])])

    def test_double_fills_from_the_last_pixel(self):
        src = pxtest.gif_file(3, 3, MAP, [pxtest.gif_image(3, 3, range(9))])
        out = pxtest.gif_decode(run_ok(self, ["-q", "-s", "2"], src).out)
        self.assertEqual((out.width, out.height), (6, 6))
        image = out.images[0]
        self.assertEqual((image.width, image.height), (6, 6))
        take = [0, 1, 1, 2, 2, 2]
        self.assertEqual(image.rows(), [bytes(3 * r + c for c in take) for r in take])

    def test_scale_options(self):
        # A 12 x 8 image at (4, 1) on a 20 x 10 screen.
        src = pxtest.gif_file(20, 10, MAP, [pxtest.gif_image(12, 8, coded(12, 8), left=4, top=1)])
        same_12, same_8 = list(range(12)), list(range(8))
        cases = [
            # XScale 1, YScale 3: every row three times, the first once, the last five.
            (["-s", "3", "-x", "1"], (20, 30),
             (4, 3, same_12, spread([(0, 1), (1, 3), (2, 3), (3, 3), (4, 3), (5, 3), (6, 3),
                                     (7, 5)]))),
            # XScale 1.5: running sums 0, 1.5, 3, 4.5, ... take pixels 2, 4, 6, 8, 10 twice.
            (["-x", "1.5"], (30, 10),
             (6, 1, [0, 1, 2, 2, 3, 4, 4, 5, 6, 6, 7, 8, 8, 9, 10, 10, 11, 11], same_8)),
            # YScale 0.3: rows 0 (sum 0) and 4 (sum 1.2); row 7 (2.1) is past the height.
            (["-y", "0.3"], (20, 3), (4, 0, same_12, [0, 4])),
            # XScale 0.7: sums 0, .7, 1.4, 2.1, 2.8, 3.5, 4.2, 4.9, 5.6, 6.3, 7.0 (just above).
            (["-s", "0.7", "-y", "2"], (14, 20),
             (3, 2, [0, 2, 3, 5, 6, 8, 9, 10], spread([(0, 1)] + [(p, 2) for p in range(1, 7)]
                                                       + [(7, 3)]))),
            (["-s", "5", "-x", "2", "-y", "3"], (40, 30),
             (8, 3, spread([(0, 1)] + [(p, 2) for p in range(1, 11)] + [(11, 3)]),
              spread([(0, 1), (1, 3), (2, 3), (3, 3), (4, 3), (5, 3), (6, 3), (7, 5)]))),
            (["-s", "16"], (320, 160), (64, 16, SIXTEEN_12, SIXTEEN_8)),
            # Scale 0.33: sums reach 1, 2 and 3 at pixels 4, 7 and 10.
            (["-s", "0.33"], (7, 3), (1, 0, [0, 4, 7, 10], [0, 4, 7])),
        ]
        for args, screen, image in cases:
            with self.subTest(args=args):
                r = run_ok(self, ["-q"] + args, src)
                self.assertEqual(r.err, "")
                self.check_scaled(r.out, screen, [image])

    def test_too_big_scales_are_limited(self):
        src = pxtest.gif_file(4, 3, MAP, [pxtest.gif_image(4, 3, coded(4, 3))])
        cases = [
            (["-x", "20"], "\nPxScale: XScale too big, maximum scale selected instead (16).\n",
             (64, 3), (0, 0, SIXTEEN_4, [0, 1, 2])),
            (["-y", "17"], "\nPxScale: YScale too big, maximum scale selected instead (16).\n",
             (4, 48), (0, 0, [0, 1, 2, 3], SIXTEEN_3)),
            (["-s", "100"], "\nPxScale: XScale too big, maximum scale selected instead (16).\n"
             "\nPxScale: YScale too big, maximum scale selected instead (16).\n",
             (64, 48), (0, 0, SIXTEEN_4, SIXTEEN_3)),
        ]
        for args, warning, screen, image in cases:
            with self.subTest(args=args):
                r = run_ok(self, ["-q"] + args, src)
                self.assertEqual(r.err, warning)
                self.check_scaled(r.out, screen, [image])

    def test_screen_size_option(self):
        src = pxtest.gif_file(640, 400, MAP, [pxtest.gif_image(10, 6, coded(10, 6), left=600,
                                                               top=390)])
        r = run_ok(self, ["-q", "-S", "320", "200"], src)
        self.check_scaled(r.out, (320, 200), [(300, 195, [0, 2, 4, 6, 8], [0, 2, 4])])
        # -S wins over -s, and its scale (20) may pass the maximum.
        r = run_ok(self, ["-q", "-S", "12800", "400", "-s", "3"], src)
        self.assertEqual(r.err, "")
        self.check_scaled(r.out, (12800, 400),
                          [(12000, 390, spread([(0, 1)] + [(p, 20) for p in range(1, 10)]
                                               + [(9, 19)]), list(range(6)))])

    def test_images_are_cut_at_the_new_screen_edge(self):
        # an image reaching past the bottom right corner, one wider than the screen and
        # one wholly outside it
        src = pxtest.gif_file(7, 5, MAP, [
            pxtest.gif_image(3, 3, coded(3, 3), left=5, top=3),
            pxtest.gif_image(12, 2, coded(12, 2), left=1, top=0),
            pxtest.gif_image(2, 2, coded(2, 2), left=40, top=30)])
        cases = [
            # 4 x 3 screen: (3, 2) 2 x 2 cut to 1 x 1; (1, 0) 6 x 1 cut to 3 x 1.
            (["-s", "0.5"], (4, 3), [(3, 2, [0], [0]), (1, 0, [0, 2, 4], [0]),
                                     (20, 15, [], [])]),
            # 14 x 10 screen: (10, 6) 6 x 6 cut to 4 x 4; (2, 0) 24 x 4 cut to 12 x 4.
            (["-s", "2"], (14, 10), [(10, 6, [0, 1, 1, 2], [0, 1, 1, 2]),
                                     (2, 0, [0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6], [0, 1, 1, 1]),
                                     (80, 60, [], [])]),
            # 21 x 4 screen: (15, 2) 9 x 2 cut to 6 x 2; (3, 0) 36 x 1 cut to 18 x 1.
            (["-x", "3", "-y", "0.7"], (21, 4),
             [(15, 2, [0, 1, 1, 1, 2, 2], [0, 2]),
              (3, 0, spread([(0, 1), (1, 3), (2, 3), (3, 3), (4, 3), (5, 3), (6, 2)]), [0]),
              (120, 21, [], [])]),
        ]
        for args, screen, images in cases:
            with self.subTest(args=args):
                self.check_scaled(run_ok(self, ["-q"] + args, src).out, screen, images)

    def test_empty_images(self):
        src = pxtest.gif_file(6, 6, MAP, [pxtest.gif_image(0, 3, b"", left=1),
                                          pxtest.gif_image(3, 0, b"", top=2),
                                          pxtest.gif_image(2, 2, coded(2, 2))])
        self.check_scaled(run_ok(self, ["-q", "-s", "2"], src).out, (12, 12),
                          [(2, 0, [], [0] * 6), (0, 4, [0] * 6, []),
                           (0, 0, [0, 1, 1, 1], [0, 1, 1, 1])])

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

    def test_screens_that_cannot_be_scaled_are_refused(self):
        zero_screen = pxtest.gif_file(0, 0, MAP, [pxtest.gif_image(4, 4, pattern(4, 4))])
        r = pxtest.run("pxscale", ["-q", "-S", "10", "10"], stdin=zero_screen)
        self.assertStatus(r, -3)
        self.assertEqual(r.err, "\nPxScale: Cannot size a screen of zero size.\n")
        self.assertEqual(r.out, b"")
        big = pxtest.gif_file(5000, 4, MAP, [pxtest.gif_image(4, 4, pattern(4, 4))])
        r = pxtest.run("pxscale", ["-q", "-x", "16"], stdin=big)
        self.assertStatus(r, -3)
        self.assertEqual(r.err, "\nPxScale: Scaled screen too big for GIF (80000x4).\n")
        self.assertEqual(r.out, b"")

    def test_real_corpus(self):
        # Real pictures keep their images at scale 1 and get no new pixel values at
        # other scales; the picking itself is checked on the small cases above.
        for name in ("hat.gif", "animated-red-blue.gif", "muybridge.gif", "bricks-gray.gif"):
            path = pxtest.corpus("real", name)
            inp = pxtest.gif_decode(path)
            for xscale, yscale in ((0.5, 0.5), (1.7, 0.3), (0.9, 2.5), (1.0, 1.0)):
                with self.subTest(name=name, scales=(xscale, yscale)):
                    r = run_ok(self, ["-q", "-x", xscale, "-y", yscale, path])
                    out = pxtest.gif_decode(r.out)
                    self.assertEqual((out.width, out.height),
                                     (rounded(inp.width * xscale), rounded(inp.height * yscale)))
                    self.assertEqual(out.global_map, inp.global_map)
                    if (xscale, yscale) == (1.0, 1.0):
                        self.assertSamePictures(out, inp)
                    self.assertEqual(len(out.images), len(inp.images))
                    for got, image in zip(out.images, inp.images):
                        self.assertEqual(got.local_map, image.local_map)
                        self.assertLessEqual(got.left + got.width, out.width)
                        self.assertLessEqual(got.top + got.height, out.height)
                        self.assertLessEqual(set(got.pixels), set(image.pixels))
        r = pxtest.run("pxscale", ["-q", pxtest.corpus("real", "hippopotamus.interlaced.gif")])
        self.assertStatus(r, -3)

    def test_input_errors(self):
        r = pxtest.run("pxscale", ["-q"], stdin=b"GIF87a\x01")
        self.assertStatus(r, 1)
        self.assertIn("GIF error", r.err)
        self.assertEqual(r.out, b"")

if __name__ == "__main__":
    pxtest.main()
