"""LZW encoder clear policy: a full table is kept in use at 12 bits until it
compresses worse than when it was built (small images are also coded
clearing at once, the smaller kept); large images are coded in segments on
several threads, the same bytes on any number. Pictures re-encoded by pxsoak
must decode to the same pixels with our reference decoder and with the
independent decoders installed on the machine (Pillow, gifsicle,
ImageMagick)."""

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

    @pxtest.slow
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

    @pxtest.slow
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

    @pxtest.slow
    @pxtest.unittest.skipUnless(os.path.exists(CONVERT), "ImageMagick missing")
    def test_imagemagick_reads_the_same_pixels(self):
        for name, (w, h, pixels, colours, path, _) in self.outputs.items():
            with self.subTest(name):
                p = subprocess.run([CONVERT, path, "-depth", "8", "gray:-"], capture_output=True)
                self.assertEqual(p.returncode, 0, p.stderr)
                ours = pxtest.gray_map(colours)
                self.assertEqual(p.stdout, bytes(ours[i][0] for i in pixels))


# Large pictures, coded in segments of 2^19 pixels on several threads: a
# last segment of one pixel with code size 2, and boundaries mid-row in a
# noisy 256-colour picture written plain and interlaced (noise: coded in
# segments, not whole).
SEGMENT_CASES = {
    "one_more": (61681, 17, 4, 1),  # width, height, colours, run length
    "noisy": (1000, 2200, 256, 1),
}

_PILLOW_WRITE = """import sys
from PIL import Image
w, h, n, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
im = Image.frombytes("P", (w, h), sys.stdin.buffer.read())
im.putpalette([i * 255 // (n - 1) for i in range(n) for _ in range(3)])
im.save(path, optimize=False)
"""

_PILLOW_GRAY = ("import sys\nfrom PIL import Image\n"
                "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('L').tobytes())\n")


def runs_of(width, height, colours, run, seed):
    rng = random.Random(seed)
    values = rng.randbytes((width * height + run - 1) // run)
    table = bytes(i % colours for i in range(256))
    return bytes(b for b in values.translate(table) for _ in range(run))[:width * height]


@pxtest.unittest.skipUnless(pxtest.have_pillow(), "Pillow missing")
class SegmentCodingTest(pxtest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = pxtest.temp_dir()
        cls.cases = {}
        for name, (w, h, colours, run) in SEGMENT_CASES.items():
            pixels = runs_of(w, h, colours, run, len(name))
            src = os.path.join(cls.tmp.name, name + "-src.gif")
            subprocess.run([PILLOW_PYTHON, "-c", _PILLOW_WRITE, str(w), str(h), str(colours), src],
                           input=pixels, check=True)
            gray = bytes(pxtest.gray_map(colours)[i][0] for i in range(colours))
            cls.cases[name] = (src, pixels.translate(gray + bytes(256 - colours)))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def outputs(self, name):
        """pxsoak's and pxweave -i's output on 1, 2 and 4 threads, which must
        be the same bytes with the same messages; yields (program, path)."""
        src, _ = self.cases[name]
        for program, args in (("pxsoak", []), ("pxweave", ["-i"])):
            outs = []
            for threads in ("1", "2", "4"):
                os.environ["PX_THREADS"] = threads
                try:
                    r = pxtest.run(program, args, stdin=src)
                finally:
                    del os.environ["PX_THREADS"]
                self.assertEqual(r.status, 0, r.err)
                outs.append((r.out, r.err))
            self.assertTrue(outs[1] == outs[0], program + " on 2 threads")
            self.assertTrue(outs[2] == outs[0], program + " on 4 threads")
            path = os.path.join(self.tmp.name, "%s-%s.gif" % (name, program))
            with open(path, "wb") as f:
                f.write(outs[0][0])
            yield program, path

    @pxtest.slow
    def test_a_cut_input_leaves_the_same_output_on_any_threads(self):
        # The input ends inside the image: the rows the streaming programs
        # wrote before the failure reach the output alike, however many
        # segments were still being coded behind the program when it stopped.
        src, _ = self.cases["noisy"]
        r = pxtest.run("pxweave", ["-s"], stdin=src)  # rows in order, so that they stream
        self.assertEqual(r.status, 0, r.err)
        data = r.out
        for cut in (0.5, 0.95):
            for program, args in (("pxscale", ["-s", "2"]), ("pxcrop", ["-i", 0, 0, 999, 2199])):
                outs = []
                for threads in ("1", "2", "4"):
                    os.environ["PX_THREADS"] = threads
                    try:
                        r = pxtest.run(program, args, stdin=data[:int(len(data) * cut)])
                    finally:
                        del os.environ["PX_THREADS"]
                    outs.append((r.status, r.out, r.err))
                with self.subTest(cut=cut, program=program):
                    self.assertNotEqual(outs[0][0], 0)
                    self.assertGreater(len(outs[0][1]), 1 << 19)
                    self.assertTrue(outs[1] == outs[0], "2 threads")
                    self.assertTrue(outs[2] == outs[0], "4 threads")

    @pxtest.slow
    def test_pillow_and_imagemagick_read_the_same_pixels(self):
        for name, (_, gray) in self.cases.items():
            for program, path in self.outputs(name):
                with self.subTest(name=name, program=program):
                    p = subprocess.run([PILLOW_PYTHON, "-c", _PILLOW_GRAY, path],
                                       capture_output=True)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertTrue(p.stdout == gray, "Pillow")
                    # ImageMagick's default policy refuses sides over 16384.
                    if os.path.exists(CONVERT) and max(SEGMENT_CASES[name][:2]) <= 16384:
                        p = subprocess.run([CONVERT, path, "-depth", "8", "gray:-"],
                                           capture_output=True)
                        self.assertEqual(p.returncode, 0, p.stderr)
                        self.assertTrue(p.stdout == gray, "ImageMagick")

    @pxtest.slow
    @pxtest.unittest.skipUnless(shutil.which("gifsicle"), "gifsicle missing")
    def test_gifsicle_reads_the_same_pixels(self):
        # gifsicle decodes ours and writes its own plain copy; Pillow reads that.
        for name, (_, gray) in self.cases.items():
            for program, path in self.outputs(name):
                with self.subTest(name=name, program=program):
                    copy = path + ".gifsicle.gif"
                    p = subprocess.run(["gifsicle", "--no-interlace", path, "-o", copy],
                                       capture_output=True)
                    self.assertEqual((p.returncode, p.stderr), (0, b""))
                    p = subprocess.run([PILLOW_PYTHON, "-c", _PILLOW_GRAY, copy],
                                       capture_output=True)
                    self.assertEqual(p.returncode, 0, p.stderr)
                    self.assertTrue(p.stdout == gray)


if __name__ == "__main__":
    pxtest.main()
