"""pxmerge: two images of the same size merged through a colour or a mask."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402
from pxtest import gif_decode, gif_extension, gif_file, gif_image, run  # noqa: E402

MAP1 = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
# Shares black and blue with MAP1; white and yellow are new.
MAP2 = [(255, 255, 255), (0, 0, 255), (0, 0, 0), (255, 255, 0)]
W, H = 7, 5


def picture(fn, w=W, h=H):
    return bytes(fn(x, y) for y in range(h) for x in range(w))


FIRST = picture(lambda x, y: (x + y) % 4)            # background 0 on diagonals
SECOND = picture(lambda x, y: (x * 2 + y) % 4)
MASK = picture(lambda x, y: 1 if x < 3 else 0)       # mask background 0


def gif(pixels, gmap, background=0, w=W, h=H, local_map=None, interlace=False, left=0, top=0,
        before=(), after=(), screen=(12, 9)):
    image = gif_image(w, h, pixels, left=left, top=top, local_map=local_map, interlace=interlace)
    return gif_file(screen[0], screen[1], gmap, background=background,
                    records=list(before) + [image] + list(after))


def colours(g, image):
    cmap = image.local_map or g.global_map
    return [cmap[p] for p in image.pixels]


class Merge(pxtest.TestCase):
    def merge(self, first, second, mask=None, args=()):
        with pxtest.temp_dir() as d:
            names = [pxtest.write(d, "1.gif", first), pxtest.write(d, "2.gif", second)]
            extra = ["-m", pxtest.write(d, "m.gif", mask)] if mask is not None else []
            return run("pxmerge", list(args) + extra + names)

    def expected(self, first, second, select, background):
        """Expected output colours: first's where select is not background."""
        g1, g2 = gif_decode(first), gif_decode(second)
        c1, c2 = colours(g1, g1.images[0]), colours(g2, g2.images[0])
        return [a if s != background else b for s, a, b in zip(select, c1, c2)]

    def check(self, r, first, second, select, background):
        self.assertStatus(r, 0)
        out = gif_decode(r.out)
        g1 = gif_decode(first)
        self.assertEqual(len(out.images), 1)
        image = out.images[0]
        self.assertIsNone(image.local_map)
        self.assertEqual((out.width, out.height, out.background), (g1.width, g1.height, g1.background))
        first_map = g1.images[0].local_map or g1.global_map
        self.assertEqual(out.global_map[:len(first_map)], first_map)
        self.assertEqual(colours(out, image), self.expected(first, second, select, background))
        # First-image pixels keep their indexes.
        for s, p, q in zip(select, image.pixels, g1.images[0].pixels):
            if s != background:
                self.assertEqual(p, q)
        return out

    def test_through_background_and_through_mask(self):
        first, second = gif(FIRST, MAP1), gif(SECOND, MAP2)
        all_bg = picture(lambda x, y: 0)
        no_bg = picture(lambda x, y: 1 + (x + y) % 3)
        cases = [
            ("first's background", first, None, FIRST, 0),
            ("first all background", gif(all_bg, MAP1), None, all_bg, 0),
            ("first without background", gif(no_bg, MAP1), None, no_bg, 0),
            ("mask", first, gif(MASK, MAP1), MASK, 0),
            ("mask background 1", first, gif(MASK, MAP1, background=1), MASK, 1),
            ("mask all background", first, gif(all_bg, MAP2), all_bg, 0),
            ("mask without background", first, gif(no_bg, MAP2), no_bg, 0),
        ]
        for label, one, mask, select, background in cases:
            with self.subTest(label):
                r = self.merge(one, second, mask, ["-q"])
                out = self.check(r, one, second, select, background)
                self.assertEqual(r.err, "")
                # Union: MAP1 then white and yellow.
                self.assertEqual(out.global_map[:6], MAP1 + [(255, 255, 255), (255, 255, 0)])
        out = gif_decode(self.merge(gif(picture(lambda x, y: 1), MAP1), second).out)
        self.assertEqual(out.images[0].pixels, picture(lambda x, y: 1))

    def test_first_image_background_uses_first_file_background(self):
        first = gif(FIRST, MAP1, background=2)
        second = gif(SECOND, MAP2, background=3)
        self.check(self.merge(first, second), first, second, FIRST, 2)

    def test_local_maps_and_screen_of_first_file(self):
        first = gif(FIRST, MAP2, local_map=MAP1, left=3, top=2, screen=(20, 10))
        second = gif(SECOND, None, local_map=MAP2, left=0, top=4)
        r = self.merge(first, second)
        out = self.check(r, first, second, FIRST, 0)
        image = out.images[0]
        self.assertEqual((out.width, out.height, image.left, image.top), (20, 10, 3, 2))
        self.assertEqual(r.err, "\nPxMerge: Image 1 at (3, 2) [7x5]:     " +
                         pxtest.row_counters(range(H)))

    def test_only_first_images_take_part_and_extensions_are_dropped(self):
        comment = gif_extension(0xFE, [b"dropped"])
        first = gif(FIRST, MAP1, before=[comment], after=[gif_image(W, H, SECOND), comment])
        second = gif(SECOND, MAP2, before=[gif_extension(0xF9, [bytes([1, 0, 0, 3])]), comment],
                     after=[gif_image(2, 2, bytes(4))])
        out = self.check(self.merge(first, second), first, second, FIRST, 0)
        self.assertEqual([rec[0] for rec in out.records], ["image"])

    def test_interlaced_rows_paired_by_picture_position(self):
        for flags in ((True, False, False), (False, True, True), (True, True, False)):
            with self.subTest(interlace=flags):
                first = gif(FIRST, MAP1, interlace=flags[0], h=H, w=W)
                second = gif(SECOND, MAP2, interlace=flags[1])
                mask = gif(MASK, MAP1, interlace=flags[2])
                r = self.merge(first, second, mask)
                out = self.check(r, first, second, MASK, 0)
                self.assertEqual(out.images[0].interlace, flags[0])
        tall = picture(lambda x, y: (x + y) % 4, h=19)
        tall2 = picture(lambda x, y: (x * 2 + y) % 4, h=19)
        first, second = gif(tall, MAP1, interlace=True, h=19), gif(tall2, MAP2, h=19)
        self.check(self.merge(first, second), first, second, tall, 0)

    def test_union_too_big_refused_before_writing(self):
        big1 = [(i, 0, 0) for i in range(256)]
        big2 = [(0, i, 0) for i in range(1, 256)] + [(0, 0, 0)]
        r = self.merge(gif(FIRST, big1), gif(SECOND, big2))
        self.assertStatus(r, -3)
        self.assertEqual(r.err, "\nPxMerge: Unioned color map is too big (>256 colors).\n")
        self.assertEqual(r.out, b"")
        # Exactly 256 colours fit.
        r = self.merge(gif(FIRST, big1[:128]), gif(SECOND, big2[:128]))
        self.assertStatus(r, 0)
        self.assertEqual(len(gif_decode(r.out).global_map), 256)

    def test_unsuitable_inputs(self):
        dims = "\nPxMerge: Given GIF files have different image dimensions.\n"
        cases = [
            ("second taller", gif(FIRST, MAP1), gif(SECOND + bytes(W), MAP2, h=H + 1), None, dims),
            ("second narrower", gif(FIRST, MAP1), gif(SECOND[:W - 1], MAP2, w=W - 1, h=1), None, dims),
            ("mask smaller", gif(FIRST, MAP1), gif(SECOND, MAP2), gif(MASK[:W * 2], MAP1, h=2), dims),
            ("no map 1", gif(FIRST, None), gif(SECOND, MAP2), None,
             "\nPxMerge: Neither Screen nor Image color map exists - GIF file 1.\n"),
            ("no map 2", gif(FIRST, MAP1), gif(SECOND, None), None,
             "\nPxMerge: Neither Screen nor Image color map exists - GIF file 2.\n"),
        ]
        for label, first, second, mask, err in cases:
            with self.subTest(label):
                r = self.merge(first, second, mask)
                self.assertStatus(r, -3)
                self.assertEqual(r.err, err)
                self.assertEqual(r.out, b"")

    def test_gif_failures(self):
        good = gif(FIRST, MAP1)
        no_image = gif_file(4, 4, MAP1, records=[gif_extension(0xFE, [b"x"])])
        cases = [(good, b"not a GIF", None, None), (good, good[:-8], None, None),
                 (no_image, good, None, "\nPxMerge: No image in GIF file 1.\n"),
                 (good, no_image, None, "\nPxMerge: No image in GIF file 2.\n"),
                 (good, good, no_image, "\nPxMerge: No image in the mask GIF file.\n")]
        for first, second, mask, err in cases:
            with self.subTest(first=first[-12:], second=second[-12:], mask=mask):
                r = self.merge(first, second, mask, args=["-q"])
                self.assertStatus(r, 1)
                if err is None:
                    self.assertTrue(r.err.startswith("\nGIF error: "), r.err)
                else:
                    self.assertEqual(r.err, err)
                    self.assertEqual(r.out, b"")
        with pxtest.temp_dir() as d:
            r = run("pxmerge", ["-m", os.path.join(d, "none.gif"), pxtest.write(d, "a", good), pxtest.write(d, "b", good)])
            self.assertStatus(r, 1)
            self.assertTrue(r.err.startswith("\nGIF error: "), r.err)
            self.assertEqual(r.out, b"")

    def test_real_images(self):
        # Two real images of the same size: the merged picture shows the
        # first where it is not background, the second elsewhere.
        a = pxtest.read(pxtest.corpus("real", "hippopotamus.regular.gif"))
        b = pxtest.read(pxtest.corpus("real", "hippopotamus.interlaced.gif"))
        r = self.merge(a, b, args=["-q"])
        g1 = gif_decode(a)
        self.check(r, a, b, g1.images[0].pixels, g1.background)


if __name__ == "__main__":
    pxtest.main()
