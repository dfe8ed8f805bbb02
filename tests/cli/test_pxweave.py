"""pxweave: rewrites every image's rows interlaced (-i) or top row first."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

MAP16 = pxtest.gray_map(16)


def stored_pixels(image):
    """The image's pixels in the order they are stored (no de-interlacing)."""
    data, pos, blocks = image.coded, 0, []
    while data[pos]:
        blocks.append(data[pos + 1:pos + 1 + data[pos]])
        pos += 1 + data[pos]
    return pxtest.lzw_decode(b"".join(blocks), image.code_size, image.width * image.height)


def row_numbered(height, interlace=False, left=0, top=0):
    """A one-column image whose row r holds the value r % 16."""
    return pxtest.gif_image(1, height, [r % 16 for r in range(height)], left=left, top=top,
                            interlace=interlace, code_size=4)


class WeaveTest(pxtest.TestCase):
    def test_interlace_row_orders(self):
        cases = {1: [0], 2: [0, 1], 4: [0, 2, 1, 3], 5: [0, 4, 2, 1, 3],
                 10: [0, 8, 4, 2, 6, 1, 3, 5, 7, 9],
                 16: [0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15]}
        for height, order in cases.items():
            with self.subTest(height=height):
                src = pxtest.gif_file(1, height, MAP16, [row_numbered(height)])
                r = pxtest.run("pxweave", ["-q", "-i"], stdin=src)
                self.assertStatus(r, 0)
                image = pxtest.gif_decode(r.out).images[0]
                self.assertTrue(image.interlace)
                self.assertEqual(list(stored_pixels(image)), [v % 16 for v in order])
                self.assertSamePictures(r.out, src)

    def test_interlaced_input_becomes_sequential(self):
        src = pxtest.gif_file(3, 10, MAP16, [row_numbered(10, interlace=True)])
        for args in ([], ["-s"]):
            with self.subTest(args=args):
                r = pxtest.run("pxweave", ["-q"] + args, stdin=src)
                self.assertStatus(r, 0)
                image = pxtest.gif_decode(r.out).images[0]
                self.assertFalse(image.interlace)
                self.assertEqual(list(stored_pixels(image)), list(range(10)))
                self.assertSamePictures(r.out, src)

    def test_requested_order_kept_and_options_combine(self):
        sequential = pxtest.gif_file(1, 10, MAP16, [row_numbered(10)])
        interlaced = pxtest.gif_file(1, 10, MAP16, [row_numbered(10, interlace=True)])
        cases = [(sequential, [], False), (sequential, ["-s"], False),
                 (interlaced, ["-i"], True), (sequential, ["-i", "-s"], True),
                 (interlaced, ["-s", "-i"], True)]
        for src, args, interlace in cases:
            with self.subTest(args=args, interlace=interlace):
                r = pxtest.run("pxweave", ["-q"] + args, stdin=src)
                self.assertStatus(r, 0)
                self.assertEqual(pxtest.gif_decode(r.out).images[0].interlace, interlace)
                self.assertSamePictures(r.out, src)

    def test_everything_but_row_order_passes_through(self):
        local = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (9, 9, 9)]
        src = pxtest.gif_file(20, 12, MAP16, [
            pxtest.gif_extension(0xFE, [b"first", b"second", b"third"]),
            pxtest.gif_image(3, 5, [i % 4 for i in range(15)], left=7, top=2, local_map=local),
            pxtest.gif_image(4, 2, [i % 16 for i in range(8)], left=1, top=9, interlace=True),
        ], background=5, color_resolution=6)
        r = pxtest.run("pxweave", ["-q", "-i"], stdin=src)
        self.assertStatus(r, 0)
        self.assertEqual(r.err, "")
        out, inp = pxtest.gif_decode(r.out), pxtest.gif_decode(src)
        self.assertSamePictures(out, inp)
        self.assertEqual((out.background, out.color_resolution), (5, 6))
        self.assertEqual(out.images[0].extensions, [(0xFE, [b"first", b"second", b"third"])])
        self.assertEqual([i.interlace for i in out.images], [True, True])

    def test_empty_images(self):
        src = pxtest.gif_file(6, 6, MAP16, [pxtest.gif_image(0, 3, b"", left=1),
                                            pxtest.gif_image(3, 0, b"", top=2),
                                            pxtest.gif_image(2, 2, [1, 2, 3, 0], interlace=True)])
        for args in (["-i"], []):
            with self.subTest(args=args):
                r = pxtest.run("pxweave", ["-q"] + args, stdin=src)
                self.assertStatus(r, 0)
                self.assertSamePictures(r.out, src)

    def test_progress_lines_and_counters(self):
        src = pxtest.gif_file(8, 8, MAP16, [row_numbered(3, left=2, top=1),
                                             row_numbered(2, interlace=True)])
        r = pxtest.run("pxweave", ["-i"], stdin=src)
        self.assertStatus(r, 0)
        self.assertEqual(r.err,
                         "\nPxWeave: Image 1 at (2, 1) [1x3]:     " + pxtest.row_counters([0, 1, 2])
                         + pxtest.row_counters([3, 2, 1])
                         + "\nPxWeave: Image 2 at (0, 0) [1x2]:     " + pxtest.row_counters([0, 1])
                         + pxtest.row_counters([2, 1]))

    @pxtest.slow
    def test_real_corpus_round_trip(self):
        for name in sorted(os.listdir(pxtest.CORPUS_REAL)):
            with self.subTest(name=name):
                path = pxtest.corpus("real", name)
                woven = pxtest.run("pxweave", ["-q", "-i", path])
                self.assertStatus(woven, 0)
                self.assertTrue(all(i.interlace for i in pxtest.gif_decode(woven.out).images))
                back = pxtest.run("pxweave", ["-q"], stdin=woven.out)
                self.assertStatus(back, 0)
                self.assertTrue(not any(i.interlace for i in pxtest.gif_decode(back.out).images))
                self.assertSamePictures(back.out, path)
                self.assertSamePictures(woven.out, path)

    def test_command_line_errors(self):
        usage = "Usage: PxWeave [-q] [-i] [-s] [-h] GifFile\n"
        r = pxtest.run("pxweave", ["a.gif", "b.gif"])
        self.assertStatus(r, 1)
        self.assertEqual(r.err, "\nPxWeave: Error in command line parsing - one GIF file please.\n"
                         + usage)
        self.assertEqual(r.out, b"")
        r = pxtest.run("pxweave", ["-z"])
        self.assertStatus(r, 1)
        self.assertEqual(r.err, "Error in command line parsing - Undefined option Found - '-z'.\n"
                         + usage)
        r = pxtest.run("pxweave", ["-h", "a.gif", "b.gif"])
        self.assertStatus(r, 0)
        self.assertTrue(r.err.startswith("PxWeave Version 4.0, "))
        self.assertTrue(r.err.endswith(usage))

    def test_bad_input_ends_with_library_error(self):
        good = pxtest.gif_file(4, 40, MAP16, [pxtest.gif_image(4, 40, [i % 16 for i in range(160)])])
        for name, data in [("not a gif", b"hello world"), ("empty", b""),
                           ("truncated", good[:len(good) - 12])]:
            with self.subTest(name=name):
                r = pxtest.run("pxweave", ["-q"], stdin=data)
                self.assertStatus(r, 1)
                self.assertIn("GIF error", r.err)
        r = pxtest.run("pxweave", ["-q", os.path.join(pxtest.FIXTURES, "no-such-file.gif")])
        self.assertStatus(r, 1)
        self.assertEqual(r.out, b"")
        self.assertIn("GIF error", r.err)

    @pxtest.slow
    def test_edge_corpus_never_crashes(self):
        for name in sorted(os.listdir(pxtest.CORPUS_EDGE)):
            with self.subTest(name=name):
                path = pxtest.corpus("edge", name)
                r = pxtest.run("pxweave", ["-q", "-i", path])
                self.assertIn(r.status, (0, 1))
                if r.status == 0:
                    self.assertSamePictures(r.out, path)


if __name__ == "__main__":
    pxtest.main()
