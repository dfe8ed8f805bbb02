"""LZW encoder clear policy: a full table is kept in use at 12 bits until it
compresses worse than when it was built (small images are also coded
clearing at once, the smaller kept). Pictures re-encoded by pxsoak must
decode to the same pixels with our reference decoder and with the independent
decoders installed on the machine (Pillow, gifsicle, ImageMagick)."""

import os
import random
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

PILLOW_PYTHON = "/usr/bin/python3"
CONVERT = "/usr/bin/convert"


def flat_then_noise(width=640, height=480):
    """Screen-like flat blocks, then noise: the table fills on the flat part,
    stays in use for a while, then is cleared on the noise."""
    rng = random.Random(7)
    pixels = bytearray()
    for y in range(height):
        if y < height // 2:
            for x in range(width):
                pixels.append(((x // 37) * 3 + (y // 23) * 5) % 12)
        else:
            pixels.extend(rng.randrange(16) for _ in range(width))
    return pixels


def noise(width=300, height=300, colours=256):
    rng = random.Random(11)
    return bytearray(rng.randrange(colours) for _ in range(width * height))


def gradient_rows(width=512, height=400):
    """Slowly changing rows: long strings that the frozen table keeps using."""
    return bytearray(((x + y // 3) // 4) % 64 for y in range(height) for x in range(width))


CASES = {
    "flat_then_noise": (640, 480, flat_then_noise, 16),
    "noise": (300, 300, noise, 256),
    "gradient": (512, 400, gradient_rows, 64),
}


def lzw_events(data):
    """Walks the LZW codes of the first image: (codes read with a full table
    and no clear, clear codes read after the table was full)."""
    g_pos = 13
    flags = data[10]
    if flags & 0x80:
        g_pos += 3 << ((flags & 7) + 1)
    while data[g_pos] == 0x21:
        g_pos += 2
        while data[g_pos]:
            g_pos += data[g_pos] + 1
        g_pos += 1
    assert data[g_pos] == 0x2C
    iflags = data[g_pos + 9]
    g_pos += 10
    if iflags & 0x80:
        g_pos += 3 << ((iflags & 7) + 1)
    code_size = data[g_pos]
    g_pos += 1
    stream = bytearray()
    while data[g_pos]:
        stream.extend(data[g_pos + 1:g_pos + 1 + data[g_pos]])
        g_pos += data[g_pos] + 1
    clear, end = 1 << code_size, (1 << code_size) + 1
    width, next_slot, prev = code_size + 1, end, -1
    frozen_codes = late_clears = 0
    acc = nbits = pos = 0
    while True:
        while nbits < width and pos < len(stream):
            acc |= stream[pos] << nbits
            nbits += 8
            pos += 1
        if nbits < width:
            break
        code = acc & ((1 << width) - 1)
        acc >>= width
        nbits -= width
        if code == end:
            break
        if code == clear:
            if next_slot == 4096:
                late_clears += 1
            width, next_slot, prev = code_size + 1, end, -1
            continue
        if next_slot == 4096:
            frozen_codes += 1
        if next_slot < 4096:
            next_slot += 1
            if next_slot >> width and width < 12:
                width += 1
        prev = code
    return frozen_codes, late_clears


class EncoderClearTest(pxtest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = pxtest.temp_dir()
        cls.outputs = {}
        for name, (w, h, make, colours) in CASES.items():
            pixels = bytes(make(w, h))
            src = pxtest.gif_file(w, h, pxtest.gray_map(colours),
                                  [pxtest.gif_image(w, h, pixels)])
            r = pxtest.run("pxsoak", stdin=src)
            assert r.status == 0, r
            path = os.path.join(cls.tmp.name, name + ".gif")
            with open(path, "wb") as f:
                f.write(r.out)
            cls.outputs[name] = (w, h, pixels, colours, path, r.out)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_reference_decoder_reads_the_same_pixels(self):
        for name, (w, h, pixels, _, _, out) in self.outputs.items():
            with self.subTest(name):
                g = pxtest.gif_decode(out)
                self.assertEqual(len(g.images), 1)
                self.assertEqual(bytes(g.images[0].pixels), pixels)

    def test_full_table_is_kept_then_cleared(self):
        frozen, late = lzw_events(self.outputs["flat_then_noise"][5])
        self.assertGreater(frozen, 0)
        self.assertGreater(late, 0)
        frozen, _ = lzw_events(self.outputs["gradient"][5])
        self.assertGreater(frozen, 0)

    def test_small_images_get_the_smaller_of_two_codings(self):
        # Up to 2^18 pixels the image is also coded clearing the table as
        # soon as it is full, and the smaller coding is written: that one
        # for a dithered photograph, the kept table for the gray bricks.
        for name, kept in (("bricks-dither", False), ("bricks-gray", True)):
            with self.subTest(name):
                src = pxtest.read(pxtest.corpus("real", name + ".gif"))
                r = pxtest.run("pxsoak", stdin=src)
                self.assertEqual(r.status, 0, r)
                frozen, _ = lzw_events(r.out)
                self.assertEqual(frozen > 0, kept)
                self.assertEqual(pxtest.gif_decode(r.out).images[0].pixels,
                                 pxtest.gif_decode(src).images[0].pixels)

    @pxtest.unittest.skipUnless(os.path.exists(PILLOW_PYTHON), "no system python")
    def test_pillow_reads_the_same_pixels(self):
        script = ("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                  "sys.stdout.buffer.write(im.convert('L').tobytes())\n")
        probe = subprocess.run([PILLOW_PYTHON, "-c", "import PIL"], capture_output=True)
        if probe.returncode != 0:
            self.skipTest("Pillow missing")
        for name, (w, h, pixels, colours, path, _) in self.outputs.items():
            with self.subTest(name):
                p = subprocess.run([PILLOW_PYTHON, "-c", script, path], capture_output=True)
                self.assertEqual(p.returncode, 0, p.stderr)
                ours = pxtest.gray_map(colours)
                self.assertEqual(p.stdout, bytes(ours[i][0] for i in pixels))

    @pxtest.unittest.skipUnless(shutil.which("gifsicle"), "gifsicle missing")
    def test_gifsicle_reads_the_same_pixels(self):
        for name, (w, h, pixels, _, path, _) in self.outputs.items():
            with self.subTest(name):
                p = subprocess.run(["gifsicle", "--no-warnings", "--no-interlace", path],
                                   capture_output=True)
                self.assertEqual(p.returncode, 0, p.stderr)
                g = pxtest.gif_decode(p.stdout)
                cmap = g.images[0].local_map or g.global_map
                ours = pxtest.gray_map(self.outputs[name][3])
                self.assertEqual([cmap[i] for i in g.images[0].pixels],
                                 [ours[i] for i in pixels])

    @pxtest.unittest.skipUnless(os.path.exists(CONVERT), "ImageMagick missing")
    def test_imagemagick_reads_the_same_pixels(self):
        for name, (w, h, pixels, colours, path, _) in self.outputs.items():
            with self.subTest(name):
                p = subprocess.run([CONVERT, path, "-depth", "8", "gray:-"], capture_output=True)
                self.assertEqual(p.returncode, 0, p.stderr)
                ours = pxtest.gray_map(colours)
                self.assertEqual(p.stdout, bytes(ours[i][0] for i in pixels))


if __name__ == "__main__":
    pxtest.main()
