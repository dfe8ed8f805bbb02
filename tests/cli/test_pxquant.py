"""pxquant: raw RGB pictures (interleaved or three planes) into one-image GIF files."""

import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

ENDED_EARLY = "\nPxQuant: Input file(s) terminated prematurly.\n"
CANNOT_OPEN = "\nPxQuant: Can't open input file name.\n"


def reading(rows):
    """The input progress: the RGB line and the counter before each row read."""
    return "\nPxQuant: RGB image:     " + pxtest.row_counters(range(rows))


def writing(width, height):
    """The output progress: the image line and the counter after each row, counting down."""
    return ("\nPxQuant: Image 1 at (0, 0) [%dx%d]:     " % (width, height)
            + pxtest.row_counters(range(height - 1, -1, -1)))


def pattern(width, height):
    """Interleaved RGB of a picture with smooth ramps and a few hard edges."""
    out = bytearray()
    for y in range(height):
        for x in range(width):
            r = (x * 255) // max(1, width - 1)
            g = (y * 255) // max(1, height - 1)
            b = 200 if (x // 4 + y // 4) % 2 else (x * y) % 256
            out += bytes((r, g, b))
    return bytes(out)


def planes(rgb):
    return rgb[0::3], rgb[1::3], rgb[2::3]


def colours_of(gif):
    """The RGB colour of every pixel of the only image."""
    cmap = gif.global_map
    return [cmap[p] for p in gif.images[0].pixels]


def gif_to_rgb(path):
    gif = pxtest.gif_decode(path)
    image = gif.images[0]
    cmap = image.local_map or gif.global_map
    return image.width, image.height, b"".join(bytes(cmap[p]) for p in image.pixels)


class QuantTest(pxtest.TestCase):
    def setUp(self):
        self.tmp = pxtest.temp_dir()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def write_planes(self, stem, rgb, extra=(b"", b"", b"")):
        for suffix, plane, more in zip((".R", ".G", ".B"), planes(rgb), extra):
            self.path(stem + suffix, plane + more)
        return os.path.join(self.tmp.name, stem)

    def quant(self, args, stdin=b""):
        result = pxtest.run("pxquant", args, stdin=stdin)
        self.assertStatus(result, 0)
        return result, pxtest.gif_decode(result.out)

    def assertFails(self, args, err, status=-3, stdin=b""):
        result = pxtest.run("pxquant", args, stdin=stdin)
        self.assertStatus(result, status)
        self.assertEqual(result.err, err)
        return result

    def assertQuantGif(self, gif, width, height, bits):
        self.assertEqual((gif.width, gif.height), (width, height))
        self.assertEqual(gif.color_resolution, bits)
        self.assertEqual(gif.background, 0)
        self.assertEqual(len(gif.global_map), 1 << bits)
        self.assertEqual(len(gif.images), 1)
        image = gif.images[0]
        self.assertEqual((image.left, image.top, image.width, image.height), (0, 0, width, height))
        self.assertFalse(image.interlace)
        self.assertIsNone(image.local_map)

    # ---- layouts and progress ------------------------------------------------

    def test_two_pixels_from_standard_input(self):
        result, gif = self.quant(["-s", "2", "1"], stdin=bytes([1, 2, 3, 4, 5, 6]))
        self.assertQuantGif(gif, 2, 1, 8)
        self.assertEqual(colours_of(gif), [(1, 2, 3), (4, 5, 6)])
        # Entries the quantizer does not need stay black.
        used = set(gif.images[0].pixels)
        self.assertEqual({c for i, c in enumerate(gif.global_map) if i not in used}, {(0, 0, 0)})
        self.assertEqual(result.err, reading(1) + writing(2, 1))

    def test_progress_counts_rows_up_when_reading_and_down_when_writing(self):
        result, _ = self.quant(["-s", "3", "5"], stdin=pattern(3, 5))
        self.assertEqual(result.err, reading(5) + writing(3, 5))
        result, _ = self.quant(["-q", "-s", "3", "5"], stdin=pattern(3, 5))
        self.assertEqual(result.err, "")

    def test_colour_bits_give_map_size_and_resolution(self):
        rgb = pattern(16, 16)  # more than 256 colours
        for args, bits in (([], 8), (["-c", "8"], 8), (["-c", "4"], 4), (["-c", "1"], 1),
                           (["-c", "3"], 3)):
            with self.subTest(args=args):
                _, gif = self.quant(["-q"] + args + ["-s", "16", "16"], stdin=rgb)
                self.assertQuantGif(gif, 16, 16, bits)
                self.assertEqual(len(set(colours_of(gif))), 1 << bits)

    def test_interleaved_file_planes_and_standard_input_agree(self):
        rgb = pattern(20, 15)
        one = self.path("one.rgb", rgb)
        stem = self.write_planes("pic", rgb)
        args = ["-q", "-c", "4", "-s", "20", "15"]
        _, expected = self.quant(args, stdin=rgb)
        self.assertQuantGif(expected, 20, 15, 4)
        for name, run_args, stdin in (
                ("-1 and a file", args + ["-1", one], b""),
                ("planes", args + [stem], b""),
                ("-1 and standard input", args + ["-1"], rgb)):
            with self.subTest(name):
                _, gif = self.quant(run_args, stdin=stdin)
                self.assertSamePictures(gif, expected)

    def test_bytes_after_the_picture_are_ignored(self):
        rgb = pattern(7, 3)
        _, expected = self.quant(["-q", "-s", "7", "3"], stdin=rgb)
        longer = self.path("long.rgb", rgb + b"\xff" * 100)
        stem = self.write_planes("long", rgb, extra=(b"\x01", b"\x02" * 50, b"\x03" * 7))
        for args, stdin in ((["-1", longer], b""), ([stem], b""), ([], rgb + b"junk")):
            with self.subTest(args=args):
                result, gif = self.quant(["-s", "7", "3"] + args, stdin=stdin)
                self.assertSamePictures(gif, expected)
                self.assertEqual(result.err, reading(3) + writing(7, 3))

    def test_picture_of_few_colours_is_kept_exactly(self):
        # A GIF photograph has at most 256 colours: 256 entries keep them all.
        width, height, rgb = gif_to_rgb(pxtest.corpus("real", "hibiscus.regular.gif"))
        _, gif = self.quant(["-q", "-s", str(width), str(height)], stdin=rgb)
        self.assertQuantGif(gif, width, height, 8)
        self.assertEqual(b"".join(bytes(c) for c in colours_of(gif)), rgb)

    @pxtest.slow
    def test_photograph_at_16_colours(self):
        width, height, rgb = gif_to_rgb(pxtest.corpus("real", "hibiscus.regular.gif"))
        stem = self.write_planes("hibiscus", rgb)
        _, gif = self.quant(["-q", "-c", "4", "-s", str(width), str(height), stem])
        self.assertQuantGif(gif, width, height, 4)
        entries = gif.global_map
        pixels = gif.images[0].pixels
        self.assertEqual(len(set(pixels)), 16)
        # Each colour gets an entry no farther than any other entry, and the
        # whole stays close to the picture.
        nearest = {}
        squared = 0
        for i, index in enumerate(pixels):
            colour = rgb[3 * i:3 * i + 3]
            if colour not in nearest:
                nearest[colour] = min(sum((a - b) ** 2 for a, b in zip(colour, e)) for e in entries)
            got = sum((a - b) ** 2 for a, b in zip(colour, entries[index]))
            self.assertEqual(got, nearest[colour], "pixel %d" % i)
            squared += got
        psnr = 10 * math.log10(255.0 ** 2 * 3 * width * height / squared)
        self.assertGreater(psnr, 26.5)

    def test_plane_names_of_any_length(self):
        rgb = pattern(5, 4)
        _, expected = self.quant(["-q", "-s", "5", "4"], stdin=rgb)
        stem = self.write_planes("p" * 200, rgb)
        self.assertGreater(len(stem), 80)
        _, gif = self.quant(["-q", "-s", "5", "4", stem])
        self.assertSamePictures(gif, expected)

    # ---- inputs that fail ----------------------------------------------------

    def test_interleaved_input_ending_early(self):
        rgb = pattern(4, 3)
        short = self.path("short.rgb", rgb[:-1])
        cases = [  # arguments, standard input, rows counted before the short read
            (["-1", short], b"", 3),
            ([], rgb[:-1], 3),
            ([], rgb[:12], 2),
            ([], b"", 1),
        ]
        for args, stdin, rows in cases:
            with self.subTest(args=args, size=len(stdin)):
                result = self.assertFails(["-s", "4", "3"] + args, reading(rows) + ENDED_EARLY,
                                          stdin=stdin)
                self.assertEqual(result.out, b"")
        self.assertFails(["-q", "-s", "4", "3"], ENDED_EARLY, stdin=rgb[:-1])

    def test_plane_file_ending_early(self):
        rgb = pattern(4, 3)
        cases = [  # which plane is short, by how much, rows counted
            (2, 1, 3),
            (0, 1, 3),
            (1, 5, 2),
            (0, 12, 1),
        ]
        for plane, missing, rows in cases:
            with self.subTest(plane=plane, missing=missing):
                stem = self.write_planes("pic%d%d" % (plane, missing), rgb)
                name = stem + (".R", ".G", ".B")[plane]
                with open(name, "rb") as f:
                    data = f.read()
                self.path(name, data[:len(data) - missing])
                self.assertFails(["-s", "4", "3", stem], reading(rows) + ENDED_EARLY)

    def test_missing_input_files(self):
        rgb = pattern(2, 2)
        stem = self.write_planes("pic", rgb)
        os.remove(stem + ".G")
        for args in ([stem], ["-1", os.path.join(self.tmp.name, "absent.rgb")],
                     [os.path.join(self.tmp.name, "absent")]):
            with self.subTest(args=args):
                result = self.assertFails(["-s", "2", "2"] + args, CANNOT_OPEN)
                self.assertEqual(result.out, b"")

    def test_largest_width(self):
        rgb = bytes(range(256)) * (65535 * 3 // 256) + bytes(65535 * 3 % 256)
        _, gif = self.quant(["-q", "-c", "2", "-s", "65535", "1"], stdin=rgb)
        self.assertQuantGif(gif, 65535, 1, 2)

    def test_output_that_cannot_be_written(self):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([pxtest.tool("pxquant"), "-q", "-s", "2", "1"], input=bytes(range(6)),
                               stdout=full, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertRegex(p.stderr.decode("latin-1"), r"^\nGIF error: [^\n]+\.\n$")

    # ---- command line --------------------------------------------------------

if __name__ == "__main__":
    pxtest.main()
