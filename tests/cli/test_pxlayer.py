"""pxlayer: the images of a GIF stream flattened onto the first one."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402
from pxtest import gif_decode, gif_extension, gif_file, gif_image, run  # noqa: E402

GRAY = pxtest.gray_map(256)
BW, BH = 24, 16


def base_pixels(w=BW, h=BH):
    return bytes((x + 3 * y) % 7 + 1 for y in range(h) for x in range(w))


def overlay(base, bw, image, iw, ih, left, top, transparent=None):
    """Reference painting, clipped to the base."""
    out = bytearray(base)
    bh = len(base) // bw
    for y in range(ih):
        for x in range(iw):
            p = image[y * iw + x]
            bx, by = left + x, top + y
            if p == transparent or not (0 <= bx < bw and 0 <= by < bh):
                continue
            out[by * bw + bx] = p
    return bytes(out)


class Layer(pxtest.TestCase):
    def test_single_image_comes_back(self):
        for name in ("hibiscus.regular.gif", "hippopotamus.interlaced.gif"):
            with self.subTest(name=name):
                path = pxtest.corpus("real", name)
                r = run("pxlayer", stdin=path)
                self.assertStatus(r, 0)
                self.assertEqual(r.err, "")
                self.assertSamePictures(r.out, path)

    def test_later_images_painted_with_and_without_transparency(self):
        small = bytes([200, 0, 5, 200, 0, 9, 200, 200, 3, 0, 7, 200])  # 4 x 3
        corner = bytes([0, 200, 11, 200])                               # 2 x 2
        data = gif_file(BW, BH, GRAY, records=[
            gif_image(BW, BH, base_pixels()),
            gif_image(4, 3, small, left=10, top=5),
            gif_image(2, 2, corner, left=BW - 2, top=BH - 2, interlace=True),
        ])
        for args, transparent in (([], None), (["-t", "200"], 200), (["-t", "0"], 0)):
            with self.subTest(args=args):
                r = run("pxlayer", args, stdin=data)
                self.assertStatus(r, 0)
                out = gif_decode(r.out)
                self.assertEqual(len(out.images), 1)
                expected = overlay(base_pixels(), BW, small, 4, 3, 10, 5, transparent)
                expected = overlay(expected, BW, corner, 2, 2, BW - 2, BH - 2, transparent)
                self.assertEqual(out.images[0].pixels, expected)
                self.assertEqual((out.width, out.height, out.global_map), (BW, BH, GRAY))

    def test_later_images_are_clipped_to_the_base(self):
        big = bytes((x * y) % 256 for y in range(30) for x in range(40))
        cases = [(40, 30, 0, 0), (5, 4, BW - 2, BH - 1), (5, 4, BW, 0), (5, 4, 0, BH),
                 (5, 4, 60000, 60000)]
        for w, h, left, top in cases:
            with self.subTest(size=(w, h), at=(left, top)):
                pixels = big[:w * h]
                data = gif_file(100, 100, GRAY, records=[
                    gif_image(BW, BH, base_pixels()),
                    gif_image(w, h, pixels, left=left, top=top),
                ])
                r = run("pxlayer", stdin=data)
                self.assertStatus(r, 0)
                self.assertEqual(gif_decode(r.out).images[0].pixels,
                                 overlay(base_pixels(), BW, pixels, w, h, left, top))

    def test_positions_are_screen_positions(self):
        # A base at (10, 20) on the screen: a later image at screen (12, 21)
        # lands on base column 2, row 1.
        data = gif_file(64, 64, GRAY, records=[
            gif_image(BW, BH, base_pixels(), left=10, top=20),
            gif_image(2, 2, bytes([250, 251, 252, 253]), left=12, top=21),
            gif_image(3, 1, bytes([240, 241, 242]), left=8, top=20),
        ])
        r = run("pxlayer", stdin=data)
        self.assertStatus(r, 0)
        image = gif_decode(r.out).images[0]
        self.assertEqual((image.left, image.top), (10, 20))
        expected = overlay(base_pixels(), BW, bytes([250, 251, 252, 253]), 2, 2, 2, 1)
        expected = overlay(expected, BW, bytes([240, 241, 242]), 3, 1, -2, 0)
        self.assertEqual(image.pixels, expected)

    def test_extensions_of_later_images_dropped(self):
        data = gif_file(BW, BH, GRAY, records=[
            gif_extension(0xFE, [b"base note"]),
            gif_image(BW, BH, base_pixels()),
            gif_extension(0xF9, [bytes([5, 0, 0, 200])]),
            gif_extension(0xFE, [b"later note"]),
            gif_image(2, 2, bytes(4)),
            gif_extension(0xFE, [b"trailing"]),
        ])
        r = run("pxlayer", stdin=data)
        self.assertStatus(r, 0)
        out = gif_decode(r.out)
        self.assertEqual([rec[0] for rec in out.records], ["ext", "image"])
        self.assertEqual(out.images[0].extensions, [(0xFE, [b"base note"])])

    def test_later_colours_of_their_own_are_kept(self):
        base_map = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 0, 0)]
        local = [(0, 0, 255), (255, 0, 0)]
        data = gif_file(4, 2, base_map, records=[
            gif_image(4, 2, bytes([0, 1, 2, 1, 1, 1, 1, 1])),
            gif_image(2, 2, bytes([0, 1, 1, 0]), left=1, top=0, local_map=local),
            gif_image(1, 1, bytes([1]), left=3, top=1),
        ])
        for args in ([], ["-t", "1"]):
            with self.subTest(args=args):
                r = run("pxlayer", args, stdin=data)
                self.assertStatus(r, 0)
                out = gif_decode(r.out)
                image = out.images[0]
                cmap = image.local_map or out.global_map
                got = [cmap[p] for p in image.pixels]
                W, K, R, B = (255, 255, 255), (0, 0, 0), (255, 0, 0), (0, 0, 255)
                if args:
                    want = [K, B, R, W, W, W, B, W]
                else:
                    want = [K, B, R, W, W, R, B, W]
                self.assertEqual(got, want)
                self.assertEqual(out.global_map, base_map)

    def test_colours_past_256_take_the_nearest(self):
        base_map = [(i, i, i) for i in range(256)]
        local = [(10, 10, 11), (250, 0, 0)]
        data = gif_file(2, 1, base_map, records=[
            gif_image(2, 1, bytes([3, 4])),
            gif_image(2, 1, bytes([0, 1]), local_map=local),
        ])
        r = run("pxlayer", stdin=data)
        self.assertStatus(r, 0)
        out = gif_decode(r.out)
        image = out.images[0]
        cmap = image.local_map or out.global_map
        nearest = min(base_map, key=lambda c: sum((a - b) ** 2 for a, b in zip(c, local[1])))
        self.assertEqual(nearest, (83, 83, 83))
        self.assertEqual([cmap[p] for p in image.pixels], [(10, 10, 10), nearest])

    def test_failures(self):
        no_image = gif_file(4, 4, GRAY, records=[gif_extension(0xFE, [b"x"])])
        two = gif_file(BW, BH, GRAY, records=[gif_image(BW, BH, base_pixels()),
                                               gif_image(2, 2, bytes(4))])
        cases = [
            ([], b"", 1, None),
            ([], b"GIF89a not really", 1, None),
            ([], two[:-10], 1, None),
            ([], no_image, -3, "\npxlayer: No image in the GIF input: nothing to flatten.\n"),
        ]
        for args, data, status, err in cases:
            with self.subTest(args=args, data=data[:16]):
                r = run("pxlayer", args, stdin=data)
                self.assertStatus(r, status)
                self.assertEqual(r.out, b"")
                if err is None:
                    self.assertTrue(r.err.startswith("\nGIF error: "), r.err)
                else:
                    self.assertEqual(r.err, err)

    def test_file_names_are_ignored(self):
        path = pxtest.corpus("real", "hat.gif")
        r = run("pxlayer", ["-t", "3", "no-such-file.gif"], stdin=path)
        self.assertStatus(r, 0)
        self.assertEqual(len(gif_decode(r.out).images), 1)

    @pxtest.slow
    def test_real_animation(self):
        # The first frame has a full grey local map; the later frames use
        # the red global map, so their colours come out as the nearest greys.
        path = pxtest.corpus("real", "animated-red-blue.gif")
        source = gif_decode(path)
        first = source.images[0]
        palette = first.local_map
        self.assertEqual(len(palette), 256)

        def nearest(c):
            return min(palette, key=lambda p: sum((a - b) ** 2 for a, b in zip(p, c)))

        expected = [palette[p] for p in first.pixels]
        for later in source.images[1:]:
            cmap = later.local_map or source.global_map
            for y in range(later.height):
                for x in range(later.width):
                    bx, by = later.left - first.left + x, later.top - first.top + y
                    if 0 <= bx < first.width and 0 <= by < first.height:
                        expected[by * first.width + bx] = nearest(cmap[later.pixels[y * later.width + x]])
        r = run("pxlayer", stdin=path)
        self.assertStatus(r, 0)
        out = gif_decode(r.out)
        image = out.images[0]
        self.assertEqual(image.local_map, palette)
        self.assertEqual(out.global_map, source.global_map)
        self.assertEqual([palette[p] for p in image.pixels], expected)
        self.assertEqual(image.extensions, first.extensions)

if __name__ == "__main__":
    pxtest.main()
