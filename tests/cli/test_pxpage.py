"""End-to-end tests of pxpage: the PostScript page of a GIF's logical screen."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402
from pxtest import gif_file, gif_image, gif_extension  # noqa: E402

GREYS = [(0, 0, 0), (255, 255, 255), (128, 128, 128), (200, 100, 50)]


def flat_gif(width, height, index=1, cmap=GREYS, background=0):
    """A screen covered by one image of a single colour."""
    return gif_file(width, height, cmap, [gif_image(width, height, [index] * (width * height))],
                    background=background)


def page_parts(text):
    """(lines before the data, hex data without line breaks, data line lengths, tail)."""
    head, rest = text.split("\ndrawimage\n", 1)
    data, tail = rest.split("\nshowpage\n", 1)
    lines = data.split("\n")
    return head.split("\n") + ["drawimage"], "".join(lines), [len(l) for l in lines], tail


def greys_of(hexdata):
    return list(bytes.fromhex(hexdata))


def model_greys(gif, invert=False):
    """Independent model of the page's grey levels: canvas painted in file order,
    converted through the last image's local map or the screen map."""
    g = pxtest.gif_decode(gif)
    canvas = [[g.background] * g.width for _ in range(g.height)]
    for im in g.images:
        for r, row in enumerate(im.rows()):
            canvas[im.top + r][im.left:im.left + im.width] = list(row)
    cmap = g.images[-1].local_map if g.images and g.images[-1].local_map else g.global_map
    out = []
    for row in canvas:
        for p in row:
            r, gr, b = cmap[p]
            level = (30 * r + 59 * gr + 11 * b) // 100
            out.append(255 - level if invert else level)
    return out


class PageGeometry(pxtest.TestCase):
    def page(self, width, height, args=()):
        res = pxtest.run("pxpage", ["-q"] + list(args), stdin=flat_gif(width, height))
        self.assertStatus(res, 0)
        head, _, _, _ = page_parts(res.out.decode("ascii"))
        return res, head[10:]

    def test_geometry_by_screen_shape(self):
        cases = [
            # width, height, options, lines between the image procedure and drawimage
            (100, 50, [], ["6.500000 1.000000 translate", "90 rotate", "9.000000 4.500000 scale"]),
            (50, 100, [], ["2.000000 1.000000 translate", "4.500000 9.000000 scale"]),
            (40, 40, [], ["0.500000 1.750000 translate", "7.500000 7.500000 scale"]),
            (100, 120, [], ["0.500000 1.000000 translate", "7.500000 9.000000 scale"]),
            # -x wins over -y; -x on a wide screen keeps it upright
            (100, 50, ["-x", "-y"], ["0.500000 3.625000 translate", "7.500000 3.750000 scale"]),
            (100, 50, ["-x"], ["0.500000 3.625000 translate", "7.500000 3.750000 scale"]),
            # -y turns a tall screen: width-limited along X
            (50, 100, ["-y"], ["8.000000 3.625000 translate", "90 rotate",
                               "3.750000 7.500000 scale"]),
            # a wide screen turned but not long enough to reach 9 inches
            (110, 100, [], ["8.000000 1.375000 translate", "90 rotate",
                            "8.250000 7.500000 scale"]),
        ]
        for width, height, args, expected in cases:
            with self.subTest(width=width, height=height, args=args):
                _, lines = self.page(width, height, args)
                self.assertEqual(lines, expected + ["drawimage"])

    def test_size_option_limits(self):
        cases = [
            (["-s", "10", "5"], "X", ["0.500000 3.000000 translate", "7.500000 5.000000 scale"]),
            (["-s", "5", "10"], "Y", ["1.750000 1.000000 translate", "5.000000 9.000000 scale"]),
            (["-s", "2", "3"], None, ["3.250000 4.000000 translate", "2.000000 3.000000 scale"]),
        ]
        for args, which, expected in cases:
            with self.subTest(args=args):
                res, lines = self.page(40, 40, args)
                self.assertEqual(lines, expected + ["drawimage"])
                if which:
                    self.assertEqual(res.err, "\nPxPage: %s Size specified is too big, page size "
                                              "selected.\n" % which)
                else:
                    self.assertEqual(res.err, "")

    def test_both_sizes_too_big_print_both_messages(self):
        res, lines = self.page(40, 40, ["-s", "8", "12"])
        self.assertEqual(res.err, "\nPxPage: X Size specified is too big, page size selected.\n"
                                  "\nPxPage: Y Size specified is too big, page size selected.\n")
        self.assertEqual(lines[1], "7.500000 9.000000 scale")

    def test_size_in_turned_page(self):
        _, lines = self.page(100, 50, ["-s", "4", "6"])
        self.assertEqual(lines, ["6.250000 2.500000 translate", "90 rotate",
                                 "6.000000 4.000000 scale", "drawimage"])

    def test_position(self):
        _, lines = self.page(100, 120, ["-p", "0", "0"])
        self.assertEqual(lines[0], "0.000000 0.000000 translate")
        _, lines = self.page(40, 40, ["-s", "2", "3", "-p", "5.5", "6"])
        self.assertEqual(lines[:2], ["5.500000 6.000000 translate", "2.000000 3.000000 scale"])

    def test_position_off_the_page_aborts_before_output(self):
        for width, height, args in [(100, 120, ["-p", "1", "0"]), (100, 120, ["-p", "0", "0.5"]),
                                    (40, 40, ["-p", "-1", "0"]), (40, 40, ["-p", "0", "nan"])]:
            with self.subTest(args=args):
                res = pxtest.run("pxpage", ["-q"] + args, stdin=flat_gif(width, height))
                self.assertStatus(res, -3)
                self.assertEqual(res.out, b"")
                self.assertEqual(res.err, "\nPxPage: Requested position will put image out of "
                                          "page, aborted.\n")


class PageText(pxtest.TestCase):
    def test_whole_page_of_a_10x10_screen(self):
        # 100 data bytes in lines of 39, 39 and 22 bytes.
        res = pxtest.run("pxpage", ["-q"], stdin=flat_gif(10, 10, index=3))
        self.assertStatus(res, 0)
        grey = "%02X" % ((30 * 200 + 59 * 100 + 11 * 50) // 100)
        expected = ("%!\n"
                    "%%Creator: PxPage\n"
                    "/#copies 1 def\n"
                    "gsave\n"
                    "72 72 scale\t\t\t\t% Lets talk inches.\n"
                    "/oneline 10 string def\t\t\t% Allocate one scan line.\n"
                    "/drawimage {\n"
                    "\t10 10 8 [10 0 0 -10 0 10]\n"
                    "\t{ currentfile oneline readhexstring pop } image\n"
                    "} def\n"
                    "0.500000 1.750000 translate\n"
                    "7.500000 7.500000 scale\n"
                    "drawimage\n"
                    + grey * 39 + "\n" + grey * 39 + "\n" + grey * 22 +
                    "\nshowpage\n"
                    "grestore\n")
        self.assertEqual(res.out.decode("ascii"), expected)
        self.assertEqual(res.err, "")

    def test_hex_lines_run_across_rows(self):
        # 7 by 13: rows end in the middle of text lines; every line holds 39 bytes.
        res = pxtest.run("pxpage", ["-q"], stdin=flat_gif(7, 13))
        _, data, lengths, _ = page_parts(res.out.decode("ascii"))
        self.assertEqual(lengths, [78, 78, 26])
        self.assertEqual(data, "FF" * 91)

    def test_copies(self):
        for args, line in [([], "/#copies 1 def"), (["-n", "3"], "/#copies 3 def")]:
            with self.subTest(args=args):
                res = pxtest.run("pxpage", ["-q"] + args, stdin=flat_gif(4, 4))
                self.assertStatus(res, 0)
                self.assertEqual(res.out.decode("ascii").split("\n")[2], line)

    def test_progress_lines(self):
        gif = gif_file(3, 2, GREYS, [gif_image(2, 2, [1, 1, 1, 1], left=1)])
        res = pxtest.run("pxpage", [], stdin=gif)
        self.assertStatus(res, 0)
        self.assertEqual(res.err, "\nPxPage: Image 1 at (1, 0) [2x2]:     "
                                  "\b\b\b\b0   \b\b\b\b1   \b\b\b\b2   \b\b\b\b1   ")


class GreyLevels(pxtest.TestCase):
    def data(self, gif, args=()):
        res = pxtest.run("pxpage", ["-q"] + list(args), stdin=gif)
        self.assertStatus(res, 0)
        return greys_of(page_parts(res.out.decode("ascii"))[1])

    def test_background_overlap_and_invert(self):
        # 4x3 screen, background 2 (grey 128); image 1 white at (0,0) 3x2,
        # image 2 black at (2,1) 2x2 covering part of image 1.
        gif = gif_file(4, 3, GREYS, [gif_image(3, 2, [1] * 6),
                                     gif_image(2, 2, [0] * 4, left=2, top=1)], background=2)
        expected = [255, 255, 255, 128,
                    255, 255, 0, 0,
                    128, 128, 0, 0]
        self.assertEqual(self.data(gif), expected)
        self.assertEqual(self.data(gif, ["-i"]), [255 - g for g in expected])
        self.assertEqual(self.data(gif), model_greys(gif))

    def test_interlaced_image_lands_in_picture_order(self):
        w, h = 3, 11
        pixels = [(r * 3 + c) % 4 for r in range(h) for c in range(w)]
        plain = gif_file(w, h, GREYS, [gif_image(w, h, pixels)])
        laced = gif_file(w, h, GREYS, [gif_image(w, h, pixels, interlace=True)])
        self.assertEqual(self.data(laced), self.data(plain))
        self.assertEqual(self.data(laced), model_greys(plain))

    def test_last_local_map_converts_every_image(self):
        red = [(255, 0, 0), (0, 0, 255)]
        gif = gif_file(2, 1, GREYS, [gif_image(1, 1, [1]),
                                     gif_extension(0xFE, [b"note"]),
                                     gif_image(1, 1, [0], left=1, local_map=red)])
        self.assertEqual(self.data(gif), [(11 * 255) // 100, (30 * 255) // 100])
        # Without a local map on the last image the screen map serves.
        gif = gif_file(2, 1, GREYS, [gif_image(1, 1, [1], local_map=red),
                                     gif_image(1, 1, [0], left=1)])
        self.assertEqual(self.data(gif), [255, 0])

    def test_indices_beyond_the_map_print_black(self):
        # A two-entry map and pixels of index 2 and 3.
        gif = gif_file(4, 1, [(255, 255, 255), (255, 255, 255)],
                       [gif_image(4, 1, [0, 1, 2, 3], code_size=2)])
        self.assertEqual(self.data(gif), [255, 255, 0, 0])

    def test_no_colour_map_prints_indices_as_greys(self):
        gif = gif_file(4, 1, None, [gif_image(4, 1, [0, 1, 2, 3])])
        res = pxtest.run("pxpage", ["-q"], stdin=gif)
        self.assertStatus(res, 0)
        self.assertEqual(res.err, "\nPxPage: No colour map in the input, colour indices taken "
                                  "as grey levels.\n")
        self.assertEqual(greys_of(page_parts(res.out.decode("ascii"))[1]), [0, 85, 170, 255])

    def test_real_pictures(self):
        for name in ["hippopotamus.interlaced.gif", "animated-red-blue.gif", "hat.gif",
                     "pjw-thumbnail.gif"]:
            with self.subTest(name=name):
                gif = pxtest.read(pxtest.corpus("real", name))
                self.assertEqual(self.data(gif), model_greys(gif))


class Failures(pxtest.TestCase):
    def test_image_outside_the_screen(self):
        for records, number in [([gif_image(3, 2, [1] * 6, left=2)], 1),
                                ([gif_image(2, 2, [1] * 4), gif_image(1, 2, [1, 1], top=3)], 2)]:
            with self.subTest(number=number):
                res = pxtest.run("pxpage", ["-q"], stdin=gif_file(4, 4, GREYS, records))
                self.assertStatus(res, -2)
                self.assertEqual(res.out, b"")
                self.assertEqual(res.err, "Image %d is not confined to screen dimension, "
                                          "aborted.\n" % number)

    def test_library_failures(self):
        truncated = pxtest.read(pxtest.corpus("real", "hat.gif"))[:3000]
        for args, stdin in [(["/nonexistent/in.gif"], b""), ([], b"not a gif at all"),
                            ([], truncated)]:
            with self.subTest(args=args, stdin=stdin[:10]):
                res = pxtest.run("pxpage", ["-q"] + args, stdin=stdin)
                self.assertStatus(res, -1)
                self.assertEqual(res.out, b"")
                self.assertTrue(res.err.startswith("\nGIF error: "), res.err)

    def test_huge_screen_is_refused_at_once(self):
        gif = gif_file(65535, 65535, GREYS, [gif_image(1, 1, [1])])
        start = time.monotonic()
        res = pxtest.run("pxpage", ["-q"], stdin=gif, timeout=20)
        self.assertLess(time.monotonic() - start, 10)
        self.assertStatus(res, -3)
        self.assertEqual(res.out, b"")
        self.assertEqual(res.err, "\nPxPage: Screen of 65535x65535 pixels is too large to "
                                  "print, aborted.\n")

    def test_empty_screen_is_refused(self):
        res = pxtest.run("pxpage", ["-q"], stdin=gif_file(0, 5, GREYS))
        self.assertStatus(res, -3)
        self.assertEqual(res.out, b"")
        self.assertEqual(res.err, "\nPxPage: Screen has no pixels, nothing to print.\n")

    def test_failed_write_is_reported(self):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([pxtest.tool("pxpage"), "-q", pxtest.corpus("real", "hat.gif")],
                               stdout=full, stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 253)
        self.assertEqual(p.stderr, b"\nPxPage: Failed to write the page to standard output.\n")

    def test_file_by_name(self):
        path = pxtest.corpus("real", "hippopotamus.regular.gif")
        by_name = pxtest.run("pxpage", ["-q", path])
        by_stdin = pxtest.run("pxpage", ["-q"], stdin=path)
        self.assertStatus(by_name, 0)
        self.assertEqual(by_name.out, by_stdin.out)


if __name__ == "__main__":
    pxtest.main()
