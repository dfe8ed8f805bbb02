"""pxraster: raw 8-bit pixel files into one-image GIF files."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

WARNING = "\nPxRaster: Warning: RAW data color > maximum color map entry.\n"
RASTER = os.path.join(pxtest.FIXTURES, "raster")

DEFAULT_MAP = [
    (0, 0, 0), (0, 0, 170), (0, 170, 0), (0, 170, 170),
    (170, 0, 0), (170, 0, 170), (170, 170, 0), (170, 170, 170),
    (85, 85, 85), (85, 85, 255), (85, 255, 85), (85, 255, 255),
    (255, 85, 85), (255, 85, 255), (255, 255, 85), (255, 255, 255),
]


def progress(width, height, rows=None):
    rows = height if rows is None else rows
    return ("\nPxRaster: Image 1 at (0, 0) [%dx%d]:     " % (width, height)
            + pxtest.row_counters(range(rows)))


class RasterTest(pxtest.TestCase):
    def setUp(self):
        self.tmp = pxtest.temp_dir()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
        return path

    def raster(self, args, stdin=b""):
        result = pxtest.run("pxraster", args, stdin=stdin)
        self.assertStatus(result, 0)
        return result, pxtest.gif_decode(result.out)

    def assertRasterGif(self, gif, width, height, pixels, global_map, resolution):
        self.assertEqual((gif.width, gif.height), (width, height))
        self.assertEqual(gif.background, 0)
        self.assertEqual(gif.color_resolution, resolution)
        self.assertEqual(gif.global_map, global_map)
        self.assertEqual(len(gif.images), 1)
        image = gif.images[0]
        self.assertEqual((image.left, image.top, image.width, image.height), (0, 0, width, height))
        self.assertFalse(image.interlace)
        self.assertIsNone(image.local_map)
        self.assertEqual(image.pixels, bytes(pixels))

    def test_built_in_map(self):
        raw = self.path("ramp.raw", bytes(range(8)))
        result, gif = self.raster(["-s", "4", "2", raw])
        self.assertRasterGif(gif, 4, 2, range(8), DEFAULT_MAP, 4)
        self.assertEqual(result.err, progress(4, 2))

    def test_built_in_map_every_colour_from_standard_input(self):
        result, gif = self.raster(["-q", "-s", "16", "1"], stdin=bytes(range(16)))
        self.assertRasterGif(gif, 16, 1, range(16), DEFAULT_MAP, 4)
        self.assertEqual(gif.global_map[6], (170, 170, 0))
        self.assertEqual(result.err, "")

    def test_one_warning_per_out_of_range_byte(self):
        cases = [  # pixels (4 by 2), warnings
            (bytes([0, 1, 2, 3, 4, 5, 6, 16]), 1),
            (bytes([200] * 4 + [0, 1, 2, 3]), 4),
            (bytes([15, 16, 255, 17, 1, 99, 0, 15]), 4),
        ]
        for pixels, warnings in cases:
            with self.subTest(pixels=pixels):
                result, gif = self.raster(["-q", "-s", "4", "2"], stdin=pixels)
                # Codes of a 16-colour image are four bits wide: the low four
                # bits of each value are kept.
                self.assertRasterGif(gif, 4, 2, [p & 15 for p in pixels], DEFAULT_MAP, 4)
                self.assertEqual(result.err, WARNING * warnings)

    def test_warnings_come_before_the_row_counter(self):
        result, _ = self.raster(["-s", "2", "2"], stdin=bytes([1, 20, 30, 40]))
        self.assertEqual(result.err, "\nPxRaster: Image 1 at (0, 0) [2x2]:     " + WARNING
                         + "\b\b\b\b0   " + WARNING * 2 + "\b\b\b\b1   ")

    def test_input_ending_early(self):
        screen = (b"GIF89a\x04\x00\x02\x00\xb3\x00\x00" + b"".join(bytes(c) for c in DEFAULT_MAP)
                  + b",\x00\x00\x00\x00\x04\x00\x02\x00\x00")
        for data, rows_done in ((bytes([1, 2, 3, 4, 5, 6, 7]), 1), (bytes(3), 0), (b"", 0)):
            with self.subTest(length=len(data)):
                raw = self.path("short.raw", data)
                result = pxtest.run("pxraster", ["-s", "4", "2", raw])
                self.assertStatus(result, 3)
                self.assertEqual(result.err, progress(4, 2, rows_done)
                                 + "\nPxRaster: RAW input file ended prematurely.\n")
                # What was written stays on the output: the screen, its map,
                # the image descriptor and any coded rows; no trailer follows.
                self.assertEqual(result.out[:len(screen)], screen)
                self.assertNotEqual(result.out[-1:], b";")
        result = pxtest.run("pxraster", ["-q", "-s", "4", "2"], stdin=bytes(7))
        self.assertStatus(result, 3)
        self.assertEqual(result.err, "\nPxRaster: RAW input file ended prematurely.\n")

    def test_extra_bytes_are_ignored(self):
        _, gif = self.raster(["-q", "-s", "3", "2"], stdin=bytes([1, 2, 3, 4, 5, 6, 99, 99, 99]))
        self.assertRasterGif(gif, 3, 2, [1, 2, 3, 4, 5, 6], DEFAULT_MAP, 4)

    def test_colour_map_file_fills_entries_in_file_order(self):
        cmap = self.path("three.map", "9 10 20 30\n0 40 50 60\n255 0 0 0\n")
        pixels = bytes([0, 1, 2, 3, 200, 255])
        result, gif = self.raster(["-s", "3", "2", "-p", cmap], stdin=pixels)
        expected = [(10, 20, 30), (40, 50, 60)] + [(0, 0, 0)] * 254
        self.assertRasterGif(gif, 3, 2, pixels, expected, 8)
        self.assertEqual(result.err, progress(3, 2))

    def test_colour_map_file_of_256_entries(self):
        colours = [(i, 255 - i, (7 * i) % 256) for i in range(256)]
        text = "".join("%d %d %d %d\n" % (i, r, g, b) for i, (r, g, b) in enumerate(colours))
        cmap = self.path("full.map", text)
        pixels = bytes(range(256))
        _, gif = self.raster(["-q", "-s", "16", "16", "-p", cmap], stdin=pixels)
        self.assertRasterGif(gif, 16, 16, pixels, colours, 8)

    def test_colour_map_file_stops_after_256_entries(self):
        text = "".join("%d %d 0 0\n" % (i, i % 256) for i in range(300)) + "this is never read\n"
        cmap = self.path("long.map", text)
        _, gif = self.raster(["-q", "-s", "1", "1", "-p", cmap], stdin=b"\x05")
        self.assertEqual(gif.global_map, [(i, 0, 0) for i in range(256)])

    def test_colour_map_number_forms(self):
        cases = [  # file text, first entries
            # four digits: the first three make a number, the fourth starts the next
            ("7 2551 2 3 4 5 6\n", [(255, 1, 2), (4, 5, 6)]),
            # values keep their low eight bits; signs count in the three characters
            ("1 256 -1 999\n", [(0, 255, 231)]),
            ("1 -12 +5 -0\n", [(244, 5, 0)]),
            ("1 -123 2 9 4 5 6\n", [(244, 3, 2), (4, 5, 6)]),
            # entries may run over lines, and white space of any kind separates
            ("1 10\n20\t30 2\r\n40 50 60", [(10, 20, 30), (40, 50, 60)]),
            ("  \n\n1 1 1 1\n\n\n", [(1, 1, 1)]),
        ]
        for text, entries in cases:
            with self.subTest(text=text):
                cmap = self.path("forms.map", text)
                _, gif = self.raster(["-q", "-s", "1", "1", "-p", cmap], stdin=b"\0")
                self.assertEqual(gif.global_map[:len(entries)], entries)
                self.assertEqual(gif.global_map[len(entries):], [(0, 0, 0)] * (256 - len(entries)))

    def test_fixture_map_and_raster(self):
        # A colour map and raw picture made by tests/fixtures/raster/make_fixtures.py.
        result, gif = self.raster(["-q", "-s", "64", "32", "-p", os.path.join(RASTER, "ramp.map"),
                                   os.path.join(RASTER, "ramp64x32.raw")])
        self.assertEqual(len(gif.global_map), 256)
        self.assertEqual(gif.global_map[:4], [(0, 0, 0), (4, 2, 255), (8, 4, 254), (12, 6, 253)])
        self.assertEqual(gif.images[0].pixels, pxtest.read(os.path.join(RASTER, "ramp64x32.raw")))
        self.assertEqual(result.err, "")

    def test_bad_colour_map_files(self):
        cases = [
            ("", "COLOR MAP file holds no entry, aborted."),
            (" \n\t\n", "COLOR MAP file holds no entry, aborted."),
            ("# palette\n0 0 0 0\n", "COLOR MAP file entry 1 (line 1) is not four integers, aborted."),
            ("0 1 2 3\n1 4 5\n", "COLOR MAP file entry 2 (line 2) is not four integers, aborted."),
            ("0 1 2 3\n1 4 x 6\n", "COLOR MAP file entry 2 (line 2) is not four integers, aborted."),
            ("0 1 2 3\n1,4,5,6\n", "COLOR MAP file entry 2 (line 2) is not four integers, aborted."),
            ("0 1 2 3\n4 5 6 - 7\n", "COLOR MAP file entry 2 (line 2) is not four integers, aborted."),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                cmap = self.path("bad.map", text)
                result = pxtest.run("pxraster", ["-s", "1", "1", "-p", cmap], stdin=b"\0")
                self.assertStatus(result, 2)
                self.assertEqual(result.err, "\nPxRaster: %s\n" % message)
                self.assertEqual(result.out, b"")

    def test_files_that_cannot_be_opened(self):
        missing = os.path.join(self.tmp.name, "missing")
        raw = self.path("one.raw", b"\0")
        cases = [
            (["-s", "1", "1", "-p", missing, raw], "Failed to open COLOR MAP file (not exists!?)."),
            (["-s", "1", "1", missing], "Failed to open RAW image file (not exists!?)."),
        ]
        for args, message in cases:
            with self.subTest(message=message):
                result = pxtest.run("pxraster", args)
                self.assertStatus(result, 2)
                self.assertEqual(result.err, "\nPxRaster: %s\n" % message)
                self.assertEqual(result.out, b"")

    def test_largest_width(self):
        pixels = bytes(i % 16 for i in range(65535))
        _, gif = self.raster(["-q", "-s", "65535", "1"], stdin=pixels)
        self.assertRasterGif(gif, 65535, 1, pixels, DEFAULT_MAP, 4)

    def test_write_failure_exits_with_the_library_code(self):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([pxtest.tool("pxraster"), "-q", "-s", "4", "2"], input=bytes(8),
                               stdout=full, stderr=subprocess.PIPE)
        self.assertIn(p.returncode, (202, 208))  # write failed, or device full
        self.assertRegex(p.stderr.decode(), r"^\nGIF error: .+\.\n$")


if __name__ == "__main__":
    pxtest.main()
