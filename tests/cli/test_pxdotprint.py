"""End-to-end tests of pxdotprint: ESC/P bit-image data of a GIF's logical screen."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402
from pxtest import gif_file, gif_image  # noqa: E402

INIT = b"\x1b\x40\x1b\x41\x08"
CRLF = b"\r\n"
BLACK, WHITE = (0, 0, 0), (255, 255, 255)
GREY = (128, 128, 128)


def grid_gif(rows, cmap, background=0):
    """A screen covered by one image whose pixels are the given rows of indices."""
    h, w = len(rows), len(rows[0])
    return gif_file(w, h, cmap, [gif_image(w, h, [p for row in rows for p in row])],
                    background=background)


def margin_of(width):
    return max(0, (80 - width // 8) // 2)


def band_command(columns, n, margin, double=False):
    if n == 0:
        return CRLF
    out = bytearray(b" " * margin)
    if double:
        out += bytes([0x1B, 0x4C, (2 * n) % 256, (2 * n) // 256])
        for c in columns[:n]:
            out += bytes([c, c])
    else:
        out += bytes([0x1B, 0x4B, n % 256, n // 256]) + bytes(columns[:n])
    return bytes(out) + CRLF


def trimmed(columns):
    n = len(columns)
    while n and columns[n - 1] == 0:
        n -= 1
    return n


def printer_data(dot_rows, double=False):
    """The printer data for rows of dots (0 or 1 per column), bands of eight rows."""
    width = len(dot_rows[0]) if dot_rows else 0
    margin = margin_of(width)
    out = bytearray(INIT)
    band = [0] * width
    pending = 0
    for row in dot_rows:
        if pending == 8:
            out += band_command(band, trimmed(band), margin, double)
            pending = 0
        band = [((b << 1) | d) & 0xFF for b, d in zip(band, row)]
        pending += 1
    if pending:
        n = trimmed(band)
        band = [(b << (8 - pending)) & 0xFF for b in band]
        out += band_command(band, n, margin, double)
    return bytes(out)


def tiled(cell, width, height):
    """Dots of a repeating cell pattern (rows of 0/1)."""
    d = len(cell)
    return [[cell[y % d][x % d] for x in range(width)] for y in range(height)]


def run_ok(test, gif, args=()):
    res = pxtest.run("pxdotprint", ["-q"] + list(args), stdin=gif)
    test.assertStatus(res, 0)
    test.assertEqual(res.err, "")
    return res.out


class WorkedExamples(pxtest.TestCase):
    def test_16x8_screen(self):
        rows = [[1 if x % 8 == y else 0 for x in range(16)] for y in range(8)]
        out = run_ok(self, grid_gif(rows, [BLACK, WHITE]))
        columns = bytes(0x80 >> (x % 8) for x in range(16))
        self.assertEqual(out, INIT + b" " * 39 + b"\x1b\x4b\x10\x00" + columns + CRLF)

    def test_3_rows_sit_on_the_top_pins(self):
        rows = [[1, 0, 0, 1], [0, 1, 0, 1], [0, 0, 1, 1]]
        out = run_ok(self, grid_gif(rows, [BLACK, WHITE]))
        self.assertEqual(out, INIT + b" " * 40 + b"\x1b\x4b\x04\x00\x80\x40\x20\xe0" + CRLF)

    def test_16_and_17_rows(self):
        # 16 rows: two full bands, the first without a dot.
        rows = [[0] * 8 for _ in range(16)]
        rows[15][5] = 1
        out = run_ok(self, grid_gif(rows, [BLACK, WHITE]))
        self.assertEqual(out, INIT + CRLF + b" " * 39 + b"\x1b\x4b\x06\x00" + bytes(5) + b"\x01"
                         + CRLF)
        # 17 rows: a third band of one row in bit 7. Its width is counted before
        # the row moves to the top pin, so column 5, whose bit of the band
        # before is pushed out, still goes out as a zero byte.
        rows.append([1] + [0] * 7)
        out = run_ok(self, grid_gif(rows, [BLACK, WHITE]))
        self.assertEqual(out, INIT + CRLF + b" " * 39 + b"\x1b\x4b\x06\x00" + bytes(5) + b"\x01"
                         + CRLF + b" " * 39 + b"\x1b\x4b\x06\x00\x80" + bytes(5) + CRLF)

    def test_band_without_dots_is_a_line_end(self):
        out = run_ok(self, grid_gif([[0] * 20] * 8, [BLACK, WHITE]))
        self.assertEqual(out, INIT + CRLF)

    def test_trimmed_width_single_and_double_density(self):
        rows = [[0] * 100 for _ in range(8)]
        rows[0][3] = rows[2][9] = 1
        gif = grid_gif(rows, [BLACK, WHITE])
        columns = bytes([0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0x20])
        self.assertEqual(run_ok(self, gif), INIT + b" " * 34 + b"\x1b\x4b\x0a\x00" + columns + CRLF)
        doubled = bytes(c for c in columns for _ in (0, 1))
        self.assertEqual(run_ok(self, gif, ["-n"]),
                         INIT + b" " * 34 + b"\x1b\x4c\x14\x00" + doubled + CRLF)

    def test_margins(self):
        for width, margin in [(7, 40), (16, 39), (100, 34), (640, 0), (700, 0)]:
            with self.subTest(width=width):
                out = run_ok(self, grid_gif([[1] + [0] * (width - 1)], [BLACK, WHITE]))
                self.assertEqual(out, INIT + b" " * margin + b"\x1b\x4b\x01\x00\x80" + CRLF)

    def test_wide_double_density_band_is_split(self):
        # 40000 columns need 80000 dot columns: more than one command can count.
        row = [0] * 40000
        row[39999] = 1
        out = run_ok(self, grid_gif([row], [BLACK, WHITE]), ["-n"])
        first = b"\x1b\x4c\xfe\xff" + bytes(2 * 32767)
        second = b"\x1b\x4c" + bytes([(2 * 7233) % 256, (2 * 7233) // 256]) + bytes(2 * 7232) \
            + b"\x80\x80"
        self.assertEqual(out, INIT + first + second + CRLF)


class Mappings(pxtest.TestCase):
    CMAP = [BLACK, WHITE, (170, 0, 0), (171, 0, 0)]   # intensities 0, 25500, 5100, 5130
    ROWS = [[0, 1, 2, 3, 0, 1], [3, 2, 1, 0, 0, 0]]

    def test_background_and_inverted(self):
        gif = grid_gif(self.ROWS, self.CMAP, background=0)
        dots = [[1 if p != 0 else 0 for p in row] for row in self.ROWS]
        self.assertEqual(run_ok(self, gif), printer_data(dots))
        inverted = [[1 - d for d in row] for row in dots]
        self.assertEqual(run_ok(self, gif, ["-i"]), printer_data(inverted))
        # Another background index changes which pixels are background.
        gif = grid_gif(self.ROWS, self.CMAP, background=1)
        dots = [[1 if p != 1 else 0 for p in row] for row in self.ROWS]
        self.assertEqual(run_ok(self, gif), printer_data(dots))

    def test_threshold(self):
        gif = grid_gif(self.ROWS, self.CMAP)
        cases = [([], 5000), (["-t", "20"], 5100), (["-t", "100"], 25500), (["-t", "0"], 1)]
        intensity = [0, 25500, 5100, 5130]
        for args, t in cases:
            with self.subTest(args=args):
                dots = [[1 if intensity[p] > t else 0 for p in row] for row in self.ROWS]
                self.assertEqual(run_ok(self, gif, ["-m", "1"] + args), printer_data(dots))

    def test_mapping_taken_by_remainder(self):
        gif = grid_gif(self.ROWS, self.CMAP, background=2)
        for m in (0, 1, 2):
            with self.subTest(m=m):
                self.assertEqual(run_ok(self, gif, ["-m", str(m + 3)]),
                                 run_ok(self, gif, ["-m", str(m)]))
        outputs = {run_ok(self, gif, ["-m", str(m)]) for m in (0, 1, 2)}
        self.assertEqual(len(outputs), 3)

    def test_negative_mapping_prints_no_dots(self):
        gif = grid_gif([[1] * 4] * 10, [BLACK, WHITE])
        for m in ("-1", "-5"):
            self.assertEqual(run_ok(self, gif, ["-m", m]), INIT + CRLF + CRLF)

    def test_dither_levels_with_cells_of_2(self):
        cases = [(WHITE, [[1, 1], [1, 1]]), (BLACK, [[0, 0], [0, 0]]),
                 (GREY, [[1, 0], [0, 1]])]
        for colour, cell in cases:
            with self.subTest(colour=colour):
                gif = grid_gif([[0] * 6] * 4, [colour])
                self.assertEqual(run_ok(self, gif, ["-m", "2"]), printer_data(tiled(cell, 6, 4)))
                inverted = [[1 - c for c in row] for row in cell]
                self.assertEqual(run_ok(self, gif, ["-m", "2", "-i"]),
                                 printer_data(tiled(inverted, 6, 4)))

    def test_dither_cell_sizes(self):
        # Grey of intensity 8500 per pixel: level 1 in cells of 2, 3 in cells
        # of 3 and 5 in cells of 4.
        gif = grid_gif([[0] * 12] * 12, [(85, 85, 85)])
        cell2 = [[1, 0], [0, 0]]
        cell3 = [[0, 0, 0], [1, 1, 0], [0, 1, 0]]
        cell4 = [[1, 0, 1, 0], [0, 1, 0, 0], [1, 0, 1, 0], [0, 0, 0, 0]]
        for args, cell in [([], cell2), (["-d", "2"], cell2), (["-d", "3"], cell3),
                           (["-d", "4"], cell4), (["-d", "1"], cell4), (["-d", "5"], cell4)]:
            with self.subTest(args=args):
                self.assertEqual(run_ok(self, gif, ["-m", "2"] + args),
                                 printer_data(tiled(cell, 12, 12)))

    def test_dither_size_matters_only_to_dithering(self):
        gif = grid_gif(self.ROWS, self.CMAP)
        for m in ("0", "1"):
            self.assertEqual(run_ok(self, gif, ["-m", m, "-d", "3"]), run_ok(self, gif, ["-m", m]))

    def test_dither_threshold(self):
        gif = grid_gif([[0] * 4] * 4, [WHITE])
        # -t 0 stores 1: every position of a white cell and none of a black one.
        self.assertEqual(run_ok(self, gif, ["-m", "2", "-t", "0"]),
                         printer_data(tiled([[1, 1], [1, 1]], 4, 4)))
        # -t 100: level (5000 * 40) / 255000 = 0 for white.
        self.assertEqual(run_ok(self, gif, ["-m", "2", "-t", "100"]), INIT + CRLF)

    def test_last_strip_moves_up_to_stay_on_screen(self):
        # Cells of 4 on 10 rows: strips at rows 0, 4 and 6; rows 8 and 9 take
        # strip rows 2 and 3 of the last one. Two white pixels on row 6 give
        # level 2 to both strips that hold it.
        rows = [[0] * 4 for _ in range(10)]
        rows[6][0] = rows[6][1] = 1
        dots = [[0] * 4 for _ in range(10)]
        dots[4] = [1, 0, 0, 0]   # strip row 0 of the strip at 4: 1 9 3 11
        dots[6] = [0, 0, 1, 0]   # strip row 2: 4 12 2 10
        dots[8] = [0, 0, 1, 0]   # strip row 2 of the strip at 6
        out = run_ok(self, grid_gif(rows, [BLACK, WHITE]), ["-m", "2", "-d", "4"])
        self.assertEqual(out, printer_data(dots))
        self.assertEqual(out, INIT + b" " * 40 + b"\x1b\x4b\x03\x00\x08\x00\x02" + CRLF
                         + b" " * 40 + b"\x1b\x4b\x03\x00\x00\x00\x80" + CRLF)

    def test_partial_cells_dither_like_full_ones(self):
        # The right edge beyond the last whole cell, and a screen lower than a
        # cell, are dithered by their mean brightness.
        cases = [(GREY, 5, 2, [], [[1, 0], [0, 1]]), (WHITE, 5, 2, [], [[1, 1], [1, 1]]),
                 (GREY, 3, 4, [], [[1, 0], [0, 1]]),
                 (WHITE, 6, 3, ["-d", "4"], [[1, 1, 1, 1]] * 4),
                 (BLACK, 6, 1, ["-d", "4"], [[0, 0, 0, 0]] * 4)]
        for colour, width, height, args, cell in cases:
            with self.subTest(colour=colour, width=width, height=height):
                gif = grid_gif([[0] * width] * height, [colour])
                self.assertEqual(run_ok(self, gif, ["-m", "2"] + args),
                                 printer_data(tiled(cell, width, height)))

    def test_real_picture_by_threshold(self):
        path = pxtest.corpus("real", "hippopotamus.interlaced.gif")
        g = pxtest.gif_decode(path)
        im = g.images[0]
        intensity = [30 * r + 59 * gr + 11 * b for r, gr, b in g.global_map]
        dots = [[1 if intensity[p] > 5000 else 0 for p in row] for row in im.rows()]
        self.assertEqual(run_ok(self, pxtest.read(path), ["-m", "1"]), printer_data(dots))


class OutputAndFailures(pxtest.TestCase):
    def test_printer_file(self):
        gif = grid_gif([[1, 0, 1]], [BLACK, WHITE])
        with pxtest.temp_dir() as d:
            path = os.path.join(d, "printer.bin")
            with open(path, "wb") as f:
                f.write(b"old content that is longer than the new one" * 10)
            res = pxtest.run("pxdotprint", ["-q", "-p", path], stdin=gif)
            self.assertStatus(res, 0)
            self.assertEqual(res.out, b"")
            self.assertEqual(pxtest.read(path), printer_data([[1, 0, 1]]))
        self.assertEqual(run_ok(self, gif, ["-p", ""]), printer_data([[1, 0, 1]]))

    def test_failed_write_is_reported(self):
        path = pxtest.corpus("real", "hat.gif")
        res = pxtest.run("pxdotprint", ["-q", "-p", "/dev/full", path])
        self.assertStatus(res, -3)
        self.assertEqual(res.err, "\nPxDotPrint: Failed to write output (printer) file.\n")
        with open("/dev/full", "wb") as full:
            p = subprocess.run([pxtest.tool("pxdotprint"), "-q", path], stdout=full,
                               stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 253)
        self.assertEqual(p.stderr, b"\nPxDotPrint: Failed to write output (printer) file.\n")

    def test_printer_file_that_cannot_be_opened(self):
        res = pxtest.run("pxdotprint", ["-q", "-p", "/nonexistent/dir/printer.bin"],
                         stdin=grid_gif([[1]], [BLACK, WHITE]))
        self.assertStatus(res, -3)
        self.assertEqual(res.err, "\nPxDotPrint: Failed to open output (printer) file.\n")

    def test_failed_input_leaves_printer_file_alone(self):
        gif = gif_file(4, 4, [BLACK, WHITE], [gif_image(2, 2, [1] * 4, left=3)])
        with pxtest.temp_dir() as d:
            path = os.path.join(d, "printer.bin")
            res = pxtest.run("pxdotprint", ["-q", "-p", path], stdin=gif)
            self.assertStatus(res, -2)
            self.assertEqual(res.err, "Image 1 is not confined to screen dimension, aborted.\n")
            self.assertFalse(os.path.exists(path))

    def test_library_failures(self):
        truncated = pxtest.read(pxtest.corpus("real", "hat.gif"))[:3000]
        for args, stdin in [(["/nonexistent/in.gif"], b""), ([], b"GIF89a"), ([], truncated)]:
            with self.subTest(args=args, stdin=stdin[:10]):
                res = pxtest.run("pxdotprint", ["-q"] + args, stdin=stdin)
                self.assertStatus(res, -1)
                self.assertEqual(res.out, b"")
                self.assertTrue(res.err.startswith("\nGIF error: "), res.err)

    def test_image_outside_the_screen(self):
        gif = gif_file(4, 4, [BLACK, WHITE], [gif_image(4, 4, [0] * 16),
                                              gif_image(1, 2, [1, 1], left=1, top=3)])
        res = pxtest.run("pxdotprint", ["-q"], stdin=gif)
        self.assertStatus(res, -2)
        self.assertEqual(res.out, b"")
        self.assertEqual(res.err, "Image 2 is not confined to screen dimension, aborted.\n")

    def test_huge_screen_is_refused_at_once(self):
        gif = gif_file(65535, 65535, [BLACK, WHITE], [gif_image(1, 1, [1])])
        start = time.monotonic()
        res = pxtest.run("pxdotprint", ["-q"], stdin=gif, timeout=20)
        self.assertLess(time.monotonic() - start, 10)
        self.assertStatus(res, -3)
        self.assertEqual(res.out, b"")
        self.assertEqual(res.err, "\nPxDotPrint: Screen of 65535x65535 pixels is too large to "
                                  "print, aborted.\n")

    def test_large_screen_with_small_image(self):
        # Rows that no image reaches cost nothing until printed.
        gif = gif_file(2000, 2000, [BLACK, WHITE], [gif_image(1, 1, [1], left=1999, top=1999)])
        res = pxtest.run("pxdotprint", ["-q"], stdin=gif)
        self.assertStatus(res, 0)
        self.assertEqual(res.out, INIT + CRLF * 249 + b"\x1b\x4b\xd0\x07" + bytes(1999) + b"\x01"
                         + CRLF)

    def test_progress_lines(self):
        gif = grid_gif([[0, 1, 0], [1, 0, 1]], [BLACK, WHITE])
        res = pxtest.run("pxdotprint", [], stdin=gif)
        self.assertStatus(res, 0)
        self.assertEqual(res.err, "\nPxDotPrint: Image 1 at (0, 0) [3x2]:     "
                                  "\b\b\b\b0   \b\b\b\b1   \b\b\b\b2   \b\b\b\b1   ")

if __name__ == "__main__":
    pxtest.main()
