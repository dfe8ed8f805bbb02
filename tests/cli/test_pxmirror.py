"""pxmirror: quarter turns and mirror images of every image of a GIF file."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

MAP = pxtest.gray_map(256)


def pattern(width, height, seed=0):
    return bytes((x * 7 + y * 29 + seed) % 256 for y in range(height) for x in range(width))


def rows_of(pixels, width, height):
    return [list(pixels[y * width:(y + 1) * width]) for y in range(height)]


def transformed(pixels, width, height, op):
    """Reference transform on picture rows: (pixels, width, height) of the result."""
    rows = rows_of(pixels, width, height)
    if op == "-r":
        out = [[rows[height - 1 - j][k] for j in range(height)] for k in range(width)]
    elif op == "-l":
        out = [[rows[j][width - 1 - k] for j in range(height)] for k in range(width)]
    elif op == "-x":
        out = rows[::-1]
    else:
        out = [row[::-1] for row in rows]
    if op in ("-r", "-l"):
        width, height = height, width
    return bytes(p for row in out for p in row), width, height


def run_ok(test, args, stdin=b""):
    r = pxtest.run("pxmirror", args, stdin=stdin)
    test.assertStatus(r, 0)
    return r


class MirrorTest(pxtest.TestCase):
    def test_positions_and_pixels(self):
        # a 5 x 3 image at (2, 1) on a 10 x 6 screen
        src = pxtest.gif_file(10, 6, MAP, [pxtest.gif_image(5, 3, pattern(5, 3), left=2, top=1)])
        cases = {"-r": ((6, 10), (6 - 3 - 1, 2)), "-l": ((6, 10), (1, 10 - 5 - 2)),
                 "-x": ((10, 6), (2, 1)), "-y": ((10, 6), (2, 1))}
        for op, (screen, position) in cases.items():
            with self.subTest(op=op):
                out = pxtest.gif_decode(run_ok(self, ["-q", op], src).out)
                self.assertEqual((out.width, out.height), screen)
                self.assertEqual(out.global_map, MAP)
                image = out.images[0]
                pixels, width, height = transformed(pattern(5, 3), 5, 3, op)
                self.assertEqual((image.left, image.top), position)
                self.assertEqual((image.width, image.height), (width, height))
                self.assertFalse(image.interlace)
                self.assertEqual(image.pixels, pixels)

    def test_corner_pixel_moves(self):
        pixels = bytes([9] + [1] * 11)  # a 4 x 3 image whose top-left pixel is 9
        src = pxtest.gif_file(4, 3, MAP, [pxtest.gif_image(4, 3, pixels)])
        right = pxtest.gif_decode(run_ok(self, ["-q", "-r"], src).out).images[0]
        self.assertEqual(right.rows()[0], bytes([1, 1, 9]))     # top-right
        left = pxtest.gif_decode(run_ok(self, ["-q", "-l"], src).out).images[0]
        self.assertEqual(left.rows()[-1], bytes([9, 1, 1]))     # bottom-left
        for image in (right, left):
            self.assertEqual((image.left, image.top, image.width, image.height), (0, 0, 3, 4))

    def test_no_operation_option_turns_right(self):
        src = pxtest.gif_file(10, 6, MAP, [pxtest.gif_image(5, 3, pattern(5, 3), left=2, top=1)])
        self.assertSamePictures(run_ok(self, ["-q"], src).out, run_ok(self, ["-q", "-r"], src).out)

    def test_flips_of_a_line_change_nothing(self):
        for op, size in (("-x", (6, 1)), ("-y", (1, 6))):
            with self.subTest(op=op):
                src = pxtest.gif_file(8, 8, MAP, [pxtest.gif_image(*size, pattern(*size))])
                self.assertSamePictures(run_ok(self, ["-q", op], src).out, src)

    def test_local_map_and_extensions(self):
        local = [(1, 2, 3), (4, 5, 6), (7, 8, 9), (10, 11, 12)]
        src = pxtest.gif_file(7, 4, None, [
            pxtest.gif_extension(0xFE, [b"keep", b"this too"]),
            pxtest.gif_image(3, 2, [0, 1, 2, 3, 2, 1], left=1, top=1, local_map=local)])
        out = pxtest.gif_decode(run_ok(self, ["-q", "-l"], src).out)
        self.assertIsNone(out.global_map)
        self.assertEqual(out.images[0].local_map, local)
        self.assertEqual(out.images[0].extensions, [(0xFE, [b"keep", b"this too"])])
        self.assertEqual(out.images[0].pixels, bytes([2, 1, 1, 2, 0, 3]))

    def test_progress_lines_and_counters(self):
        src = pxtest.gif_file(10, 10, MAP, [pxtest.gif_image(4, 3, pattern(4, 3), left=1, top=2),
                                            pxtest.gif_image(2, 2, pattern(2, 2))])
        cases = {"-r": ([4, 3, 2, 1], [2, 1]), "-l": ([4, 3, 2, 1], [2, 1]),
                 "-x": ([2, 1, 0], [1, 0]), "-y": ([3, 2, 1], [2, 1])}
        for op, (first, second) in cases.items():
            with self.subTest(op=op):
                r = run_ok(self, [op], src)
                self.assertEqual(r.err,
                                 "\nPxMirror: Image 1 at (1, 2) [4x3]:     " + pxtest.row_counters([0, 1, 2])
                                 + pxtest.row_counters(first)
                                 + "\nPxMirror: Image 2 at (0, 0) [2x2]:     " + pxtest.row_counters([0, 1])
                                 + pxtest.row_counters(second))
                self.assertEqual(run_ok(self, ["-q", op], src).err, "")

    def test_interlaced_image_stops_the_run(self):
        src = pxtest.gif_file(10, 10, MAP, [
            pxtest.gif_image(4, 3, pattern(4, 3)),
            pxtest.gif_image(3, 3, pattern(3, 3), interlace=True)])
        for op in ("-r", "-l", "-x", "-y"):
            with self.subTest(op=op):
                r = pxtest.run("pxmirror", ["-q", op], stdin=src)
                self.assertStatus(r, -3)
                self.assertEqual(r.err,
                                 "\nPxMirror: Cannt flip interlaced images - use PxWeave first.\n")

    # A fatal exit keeps what was written: what came before the refusal is kept.
    def test_output_before_the_refusal_is_kept(self):
        src = pxtest.gif_file(10, 10, MAP, [
            pxtest.gif_image(4, 3, pattern(4, 3)),
            pxtest.gif_image(3, 3, pattern(3, 3), interlace=True)])
        r = pxtest.run("pxmirror", ["-q", "-l"], stdin=src)
        self.assertStatus(r, -3)
        # the first image is complete; the run stopped before the second
        out = pxtest.gif_decode(r.out + b";")
        self.assertEqual(len(out.images), 1)
        self.assertEqual(out.images[0].pixels, transformed(pattern(4, 3), 4, 3, "-l")[0])

    def test_image_outside_the_screen_keeps_a_valid_position(self):
        # a 3 x 4 image at (5, 4) on a 6 x 6 screen reaches past both edges
        src = pxtest.gif_file(6, 6, MAP, [pxtest.gif_image(3, 4, pattern(3, 4), left=5, top=4)])
        for op, position in (("-r", (0, 5)), ("-l", (4, 0))):
            with self.subTest(op=op):
                image = pxtest.gif_decode(run_ok(self, ["-q", op], src).out).images[0]
                self.assertEqual((image.left, image.top, image.width, image.height),
                                 position + (4, 3))
                self.assertEqual(image.pixels, transformed(pattern(3, 4), 3, 4, op)[0])

    def test_empty_images(self):
        src = pxtest.gif_file(6, 6, MAP, [pxtest.gif_image(0, 3, b"", left=1),
                                          pxtest.gif_image(3, 0, b"", top=2)])
        cases = {"-r": [(3, 1, 3, 0), (4, 0, 0, 3)], "-l": [(0, 5, 3, 0), (2, 3, 0, 3)],
                 "-x": [(1, 0, 0, 3), (0, 2, 3, 0)], "-y": [(1, 0, 0, 3), (0, 2, 3, 0)]}
        for op, boxes in cases.items():
            with self.subTest(op=op):
                out = pxtest.gif_decode(run_ok(self, ["-q", op], src).out)
                self.assertEqual([(i.left, i.top, i.width, i.height) for i in out.images], boxes)

    @pxtest.slow
    def test_real_corpus_round_trips(self):
        for name in sorted(os.listdir(pxtest.CORPUS_REAL)):
            path = pxtest.corpus("real", name)
            if any(i.interlace for i in pxtest.gif_decode(path).images):
                r = pxtest.run("pxmirror", ["-q", path])
                self.assertStatus(r, -3)
                continue
            for ops in (["-r"] * 4, ["-x"] * 2, ["-y"] * 2, ["-r", "-l"]):
                with self.subTest(name=name, ops=ops):
                    data = pxtest.read(path)
                    for op in ops:
                        data = run_ok(self, ["-q", op], data).out
                    self.assertSamePictures(data, path)

    def test_real_corpus_single_turn(self):
        path = pxtest.corpus("real", "hat.gif")
        inp = pxtest.gif_decode(path).images[0]
        for op in ("-r", "-l", "-x", "-y"):
            with self.subTest(op=op):
                out = pxtest.gif_decode(run_ok(self, ["-q", op, path]).out).images[0]
                pixels, width, height = transformed(inp.pixels, inp.width, inp.height, op)
                self.assertEqual((out.width, out.height, out.pixels), (width, height, pixels))

    def test_input_errors(self):
        r = pxtest.run("pxmirror", ["-q"], stdin=b"nothing")
        self.assertStatus(r, 1)
        self.assertIn("GIF error", r.err)
        self.assertEqual(r.out, b"")
        good = pxtest.gif_file(40, 40, MAP, [pxtest.gif_image(40, 40, pattern(40, 40))])
        r = pxtest.run("pxmirror", ["-q"], stdin=good[:len(good) // 2])
        self.assertStatus(r, 1)
        self.assertIn("GIF error", r.err)


if __name__ == "__main__":
    pxtest.main()
