"""pxcrop: cuts a rectangle out of one image, or removes it (-c)."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

MAP = pxtest.gray_map(256)


def pattern(width, height, seed=0):
    """Pixel (x, y) is (7x + 13y + seed) % 256, so every cut shows where it was taken."""
    return bytes((x * 7 + y * 13 + seed) % 256 for y in range(height) for x in range(width))


def cut(pixels, width, columns, rows):
    return bytes(pixels[y * width + x] for y in rows for x in columns)


def two_images(first=(100, 100), second=(30, 20)):
    w, h = first
    w2, h2 = second
    return pxtest.gif_file(200, 150, MAP, [
        pxtest.gif_extension(0xF9, [b"\x04\x00\x00\x00"]),
        pxtest.gif_image(w, h, pattern(w, h), left=5, top=7),
        pxtest.gif_extension(0xFE, [b"one", b"two"]),
        pxtest.gif_image(w2, h2, pattern(w2, h2, 50), left=60, top=40, interlace=True),
    ])


class CropTest(pxtest.TestCase):
    def test_clip_first_image(self):
        src = two_images()
        for bounds in (["10", "10", "20", "20"], ["20", "20", "10", "10"],
                       ["20", "10", "10", "20"]):
            with self.subTest(bounds=bounds):
                r = pxtest.run("pxcrop", ["-q", "-i"] + bounds, stdin=src)
                self.assertStatus(r, 0)
                out, inp = pxtest.gif_decode(r.out), pxtest.gif_decode(src)
                first = out.images[0]
                self.assertEqual((first.left, first.top, first.width, first.height),
                                 (5, 7, 11, 11))
                self.assertFalse(first.interlace)
                self.assertEqual(first.pixels,
                                 cut(pattern(100, 100), 100, range(10, 21), range(10, 21)))
                # the second image is copied in its compressed form
                self.assertEqual(out.images[1].coded, inp.images[1].coded)
                self.assertTrue(out.images[1].interlace)
                self.assertEqual(out.images[1].extensions, [(0xFE, [b"one", b"two"])])
                self.assertEqual((out.width, out.height, out.global_map), (200, 150, MAP))

    def test_clip_numbered_image(self):
        src = pxtest.gif_file(50, 50, MAP, [
            pxtest.gif_image(10, 10, pattern(10, 10), interlace=True),
            pxtest.gif_image(12, 9, pattern(12, 9, 3), left=4, top=6),
        ])
        r = pxtest.run("pxcrop", ["-q", "-n", "2", "0", "8", "11", "3"], stdin=src)
        self.assertStatus(r, 0)
        out, inp = pxtest.gif_decode(r.out), pxtest.gif_decode(src)
        self.assertEqual(out.images[0].coded, inp.images[0].coded)
        second = out.images[1]
        self.assertEqual((second.left, second.top, second.width, second.height), (4, 6, 12, 6))
        self.assertEqual(second.pixels, cut(pattern(12, 9, 3), 12, range(12), range(3, 9)))

    def test_no_image_chosen_copies_everything(self):
        src = pxtest.gif_file(40, 40, MAP, [
            pxtest.gif_extension(0xFF, [b"NETSCAPE2.0", b"\x01\x00\x00"]),
            pxtest.gif_image(20, 20, pattern(20, 20), left=3, top=4)])
        for number in ("2", "0", "-1"):
            with self.subTest(number=number):
                r = pxtest.run("pxcrop", ["-n", number, "1", "1", "5", "5"], stdin=src)
                self.assertStatus(r, 0)
                self.assertEqual(r.err, "")
                out, inp = pxtest.gif_decode(r.out), pxtest.gif_decode(src)
                self.assertSamePictures(out, inp)
                self.assertEqual(out.images[0].coded, inp.images[0].coded)
                self.assertEqual(out.images[0].extensions, [(0xFF, [b"NETSCAPE2.0", b"\x01\x00\x00"])])

    def test_complement_mode(self):
        src = two_images()
        full = pattern(100, 100)
        keep = [c for c in range(100) if not 10 <= c <= 20]
        cases = [
            (["10", "10", "20", "20"], (89, 89), keep, keep),
            (["20", "20", "10", "10"], (89, 89), keep, keep),
            (["30", "10", "30", "20"], (100, 89), range(100), keep),
            (["10", "40", "20", "40"], (89, 100), keep, range(100)),
            (["30", "40", "30", "40"], (100, 100), range(100), range(100)),
            (["0", "0", "98", "0"], (1, 100), [99], range(100)),
            (["0", "90", "0", "99"], (100, 90), range(100), range(90)),
        ]
        for bounds, size, columns, rows in cases:
            with self.subTest(bounds=bounds):
                r = pxtest.run("pxcrop", ["-q", "-c", "-i"] + bounds, stdin=src)
                self.assertStatus(r, 0)
                first = pxtest.gif_decode(r.out).images[0]
                self.assertEqual((first.left, first.top, first.width, first.height),
                                 (5, 7) + size)
                self.assertFalse(first.interlace)
                self.assertEqual(first.pixels, cut(full, 100, columns, rows))

    def test_progress_counts_every_row_read(self):
        src = two_images(first=(6, 5))
        r = pxtest.run("pxcrop", ["-i", "1", "1", "2", "2"], stdin=src)
        self.assertStatus(r, 0)
        self.assertEqual(r.err, "\nPxCrop: Image 1 at (5, 7) [6x5]:     " + pxtest.row_counters(range(5)))

    def test_image_refusals(self):
        src = two_images()
        cases = [
            (["-i", "10", "10", "100", "20"], "Image is smaller than given clip dimensions."),
            (["-i", "10", "10", "20", "100"], "Image is smaller than given clip dimensions."),
            (["-n", "2", "0", "0", "1", "1"], "Image to clip is interlaced - use PxWeave first."),
            (["-c", "-n", "2", "0", "0", "50", "50"],
             "Image to clip is interlaced - use PxWeave first."),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = pxtest.run("pxcrop", ["-q"] + args, stdin=src)
                self.assertStatus(r, -3)
                self.assertEqual(r.err, "\nPxCrop: %s\n" % message)

    # A fatal exit keeps what was written: the images copied before the refusal are kept.
    def test_output_before_the_refusal_is_kept(self):
        src = two_images()
        r = pxtest.run("pxcrop", ["-q", "-n", "2", "0", "0", "1", "1"], stdin=src)
        self.assertStatus(r, -3)
        out = pxtest.gif_decode(r.out + b";")
        self.assertEqual(len(out.images), 1)
        self.assertEqual(out.images[0].coded, pxtest.gif_decode(src).images[0].coded)

    def test_largest_clip_fits(self):
        src = two_images()
        r = pxtest.run("pxcrop", ["-q", "-i", "0", "0", "99", "99"], stdin=src)
        self.assertStatus(r, 0)
        self.assertSamePictures(r.out, src)

    @pxtest.slow
    def test_real_corpus(self):
        for name in sorted(os.listdir(pxtest.CORPUS_REAL)):
            path = pxtest.corpus("real", name)
            inp = pxtest.gif_decode(path)
            chosen = 2 if len(inp.images) > 1 else 1
            image = inp.images[chosen - 1]
            if image.interlace or image.width < 3 or image.height < 3:
                continue
            x0, y0, x1, y1 = 1, image.height // 3, image.width - 2, image.height // 2
            for complement in ([], ["-c"]):
                with self.subTest(name=name, complement=complement):
                    r = pxtest.run("pxcrop", ["-q"] + complement
                                   + ["-n", chosen, x0, y0, x1, y1, path])
                    self.assertStatus(r, 0)
                    out = pxtest.gif_decode(r.out)
                    self.assertEqual(len(out.images), len(inp.images))
                    for k, (a, b) in enumerate(zip(out.images, inp.images)):
                        if k != chosen - 1:
                            self.assertEqual(a.coded, b.coded)
                            self.assertEqual((a.left, a.top, a.width, a.height, a.local_map),
                                             (b.left, b.top, b.width, b.height, b.local_map))
                    if complement:
                        columns = [c for c in range(image.width) if not x0 <= c <= x1]
                        rows = [r for r in range(image.height) if not y0 <= r <= y1]
                    else:
                        columns, rows = range(x0, x1 + 1), range(y0, y1 + 1)
                    got = out.images[chosen - 1]
                    self.assertEqual((got.width, got.height), (len(columns), len(rows)))
                    self.assertEqual(got.pixels, cut(image.pixels, image.width, columns, rows))

    def test_bad_input(self):
        r = pxtest.run("pxcrop", ["-q", "-i", "0", "0", "1", "1"], stdin=b"GIF89a")
        self.assertStatus(r, 1)
        self.assertIn("GIF error", r.err)
        self.assertEqual(r.out, b"")
        good = two_images()
        r = pxtest.run("pxcrop", ["-q", "-i", "0", "0", "1", "1"], stdin=good[:300])
        self.assertStatus(r, 1)
        self.assertIn("GIF error", r.err)


if __name__ == "__main__":
    pxtest.main()
