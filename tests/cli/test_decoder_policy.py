"""The decoder's policy on damaged and unusual input, one test per row of
docs/decoder-policy.md, run through pxpass (coded data copied) and pxsoak
(every pixel decoded)."""

import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

MAP4 = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
MESSAGE = re.compile(r"\A\nGIF error: [^\n]+ \(\"standard input\"\)\.\n\Z")


def one_image(width, height, code_size, codes):
    return pxtest.gif_file(width, height, None, [pxtest.raw_image(width, height, code_size, pxtest.pack_codes(codes))])


def code_stream(size, pixels):
    """Each pixel as a root code after a clear, widths as a decoder follows them."""
    codes, width, slot = [(1 << size, size + 1)], size + 1, (1 << size) + 1
    for v in pixels:
        codes.append((v, width))
        if slot < 4096:
            slot += 1
            if slot == 1 << width and width < 12:
                width += 1
    return pxtest.pack_codes(codes + [((1 << size) + 1, width)])


def sample():
    return pxtest.gif_file(8, 4, MAP4, [
        pxtest.gif_extension(0xFE, [b"note"]),
        pxtest.gif_image(8, 4, bytes((i * 3) % 4 for i in range(32))),
    ])


def cut_after_end(records, height=None):
    """A GIF87a file of these image records (code size 8, a 256-colour map)
    whose last sub-block swallows the terminator: its length byte one too
    large, the trailer then read as a block length. height: the last image's
    declared height, when it is to differ from what its data holds."""
    data = bytearray(pxtest.gif_file(32, 32, pxtest.gray_map(256), records, version=b"87a"))
    start = len(data) - 1 - len(records[-1])  # the last image's descriptor
    if height is not None:
        data[start + 7:start + 9] = bytes([height & 255, height >> 8])
    pos = start + 10 + 1  # its first sub-block (no local map)
    while data[pos + data[pos] + 1] != 0:
        pos += data[pos] + 1
    data[pos] += 1
    return bytes(data)


def run_with_threads(program, data, threads):
    env = dict(os.environ, PX_THREADS=threads)
    return subprocess.run([pxtest.tool(program)], input=data, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, env=env, timeout=60)


class PolicyTest(pxtest.TestCase):
    def fails(self, data, message, programs=("pxpass", "pxsoak")):
        for program in programs:
            args = program.split()
            program, args = args[0], args[1:]
            r = pxtest.run(program, args, stdin=data)
            self.assertStatus(r, 1)
            self.assertEqual(r.err, '\nGIF error: %s ("standard input").\n' % message, program)
            if program == "pxsoak":
                self.assertEqual(r.out, b"")

    def decodes_to(self, data, pixels_per_image):
        """pxsoak accepts data and its output holds exactly these pixels."""
        r = pxtest.run("pxsoak", stdin=data)
        self.assertStatus(r, 0)
        self.assertEqual(r.err, "")
        out = pxtest.gif_decode(r.out)
        self.assertEqual([im.pixels for im in out.images], pixels_per_image)
        return out

    def passes(self, data):
        """pxpass accepts data and copies its coded blocks unchanged."""
        r = pxtest.run("pxpass", stdin=data)
        self.assertStatus(r, 0)
        return r

    # ---- refused ----------------------------------------------------------

    def test_d1_wrong_signature(self):
        for data in (b"", b"GIF88a" + sample()[6:], b"\x89PNG\r\n\x1a\n" + bytes(20)):
            with self.subTest(data=data[:8]):
                self.fails(data, "not a GIF file")

    @pxtest.slow
    def test_d2_truncation_anywhere(self):
        for name in sorted(os.listdir(pxtest.CORPUS_REAL)):
            data = pxtest.read(pxtest.corpus("real", name))
            step = max(1, len(data) // 25)
            # len - 3: short of the last data byte (see test_c1)
            cuts = set(list(range(1, len(data), step)) + [6, 12, len(data) - 3])
            # an end at a record boundary is A16, one where an image's data
            # terminator should be A17: not truncations
            starts = pxtest.record_starts(data)
            terminators = {b - 1 for a, b in zip(starts, starts[1:]) if data[a] == 0x2C}
            for cut in sorted(cuts - set(starts) - terminators):
                for program in ("pxpass", "pxsoak"):
                    r = pxtest.run(program, stdin=data[:cut])
                    self.assertStatus(r, 1)
                    self.assertRegex(r.err, MESSAGE, (name, cut, program))
                    if program == "pxsoak":
                        self.assertEqual(r.out, b"", (name, cut))
        # Inside the screen descriptor, and inside image data at a block boundary.
        self.fails(sample()[:9], "the file ended early")
        data = sample()
        self.fails(data[:data.index(b",") + 12], "the file ended early")

    def test_d3_sub_block_past_the_end(self):
        self.fails(pxtest.read(pxtest.corpus("edge", "hippopotamus.interlaced.truncated.gif")),
                   "the file ended early")

    def test_d4_bad_code_while_pixels_owed(self):
        # code size 2: clear, 1, then 7 where only 6 could come next
        data = one_image(3, 1, 2, [(4, 3), (1, 3), (7, 3), (5, 3)])
        self.fails(data, "bad LZW code in the image data", ("pxsoak",))
        self.passes(data)

    def test_d5_fewer_pixels_than_declared(self):
        message = "fewer pixels in the image data than the image declares"
        for name in ("pixel-data-not-enough.gif", "pixel-data-none.gif"):
            with self.subTest(name=name):
                data = pxtest.read(pxtest.corpus("edge", name))
                self.fails(data, message, ("pxsoak",))
                r = self.passes(data)
                # the coded data goes through untouched
                self.assertIn(data[data.index(b",", 13) + 10:-1], r.out)
        # The data sub-blocks end with a pixel still owed.
        self.fails(one_image(6, 1, 2, [(4, 3), (1, 3), (2, 3), (6, 3), (3, 4)]), message,
                   ("pxsoak",))

    def test_d6_code_size_above_11(self):
        for size in (12, 13, 255):
            with self.subTest(size=size):
                self.fails(one_image(1, 1, size, [(0, 8)] * 4), "LZW minimum code size above 11")

    def test_d7_unknown_record(self):
        data = sample()
        at = data.index(b",")
        self.fails(data[:at] + b"\x00" + data[at:], "unknown record type in the GIF data")

    def test_d8_size_promised_but_not_delivered(self):
        bomb = (b"GIF89a\xff\xff\xff\xff\x00\x00\x00"
                b",\x00\x00\x00\x00\xff\xff\xff\xff\x00\x08\x03\x00\x01\x00\x00;")
        self.assertEqual(len(bomb), 30)
        self.fails(bomb, "fewer pixels in the image data than the image declares", ("pxsoak",))
        self.fails(bomb[:-3], "the file ended early", ("pxsoak",))

    # ---- accepted ---------------------------------------------------------

    @pxtest.slow
    def test_a1_missing_end_code(self):
        data = pxtest.read(pxtest.corpus("real", "gifplayer-muybridge.gif"))
        expected = pxtest.gif_decode(data)
        self.decodes_to(data, [im.pixels for im in expected.images])
        # A hand-made one: every pixel, then nothing.
        self.decodes_to(one_image(3, 1, 2, [(4, 3), (1, 3), (2, 3), (3, 3)]), [b"\x01\x02\x03"])

    def test_a2_a3_data_after_the_last_pixel(self):
        for name in ("pixel-data-too-much-good-lzw.gif", "pixel-data-too-much-bad-lzw.gif"):
            with self.subTest(name=name):
                data = pxtest.read(pxtest.corpus("edge", name))
                expected = pxtest.gif_decode(data)
                self.decodes_to(data, [im.pixels for im in expected.images])
                self.passes(data)

    def test_a4_first_code_not_clear(self):
        self.decodes_to(one_image(4, 1, 2, [(1, 3), (2, 3), (6, 3), (5, 4)]), [b"\x01\x02\x01\x02"])

    def test_a5_full_table_without_clear(self):
        codes, pixels = [(256, 9)], bytearray()
        for i in range(1, 3840):
            codes.append((i % 251, 9 if i <= 255 else 10 if i <= 767 else 11 if i <= 1791 else 12))
            pixels.append(i % 251)
        codes += [(258, 12), (300, 12), (257, 12)]   # 258 = 1 2, 300 = 43 44
        pixels += bytes([1, 2, 43, 44])
        width = len(pixels)
        data = pxtest.gif_file(width, 1, None, [pxtest.raw_image(width, 1, 8, pxtest.pack_codes(codes))])
        self.assertEqual(pxtest.gif_decode(data).images[0].pixels, bytes(pixels))
        self.decodes_to(data, [bytes(pixels)])

    def test_a6_code_sizes_0_and_1(self):
        cases = [
            # code size 0: clear=1, end=2; the width grows right after the first code
            (0, 4, [(1, 1), (0, 1), (0, 2), (3, 3), (2, 3)], b"\x00\x00\x00\x00"),
            # code size 1: clear=2, end=3
            (1, 1, [(2, 2), (0, 2), (3, 3)], b"\x00"),
            (1, 4, [(2, 2), (1, 2), (0, 3), (4, 3), (3, 3)], b"\x01\x00\x01\x00"),
        ]
        for size, width, codes, pixels in cases:
            with self.subTest(size=size, pixels=pixels):
                self.decodes_to(one_image(width, 1, size, codes), [pixels])
        real_1x1 = pxtest.gif_file(1, 1, MAP4, [
            bytes([0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0]) + b"\x01\x01\x32\x00"])
        self.decodes_to(real_1x1, [b"\x00"])

    def test_a7_zero_size_image(self):
        data = pxtest.read(pxtest.corpus("edge", "zero-width-frame.gif"))
        out = self.decodes_to(data, [b""])
        self.assertEqual(out.images[0].width, 0)
        self.passes(data)

    def test_a8_no_colour_map(self):
        data = pxtest.read(pxtest.corpus("edge", "empty-palette.gif"))
        expected = pxtest.gif_decode(data)
        out = self.decodes_to(data, [im.pixels for im in expected.images])
        self.assertIsNone(out.global_map)
        self.assertEqual([im.local_map for im in out.images],
                         [im.local_map for im in expected.images])

    def test_a9_bytes_after_the_trailer(self):
        data = sample()
        junk = data + b"\x00garbage after the trailer"
        soaked = pxtest.run("pxsoak", stdin=junk)
        self.assertStatus(soaked, 0)
        self.assertEqual(soaked.out, pxtest.run("pxsoak", stdin=data).out)
        passed = self.passes(junk)
        self.assertEqual(passed.out, pxtest.run("pxpass", stdin=data).out)

    def test_a10_a11_records_as_stored(self):
        for name in ("frame-out-of-bounds.gif", "multiple-loop-counts.gif",
                     "multiple-graphic-controls.gif"):
            with self.subTest(name=name):
                data = pxtest.read(pxtest.corpus("edge", name))
                expected = pxtest.gif_decode(data)
                out = self.decodes_to(data, [im.pixels for im in expected.images])
                self.assertEqual([(im.left, im.top, im.width, im.height) for im in out.images],
                                 [(im.left, im.top, im.width, im.height) for im in expected.images])
                self.assertEqual([im.extensions for im in out.images],
                                 [im.extensions for im in expected.images])
                self.assertEqual(out.trailing_extensions, expected.trailing_extensions)

    def test_a12_extension_without_data(self):
        data = pxtest.gif_file(1, 1, MAP4, [b"!\xf9\x00", pxtest.gif_image(1, 1, b"\x02"),
                                            b"!\xfe\x00"])
        out = self.decodes_to(data, [b"\x02"])
        self.assertEqual(out.images[0].extensions, [(0xF9, [])])
        self.assertEqual(out.trailing_extensions, [(0xFE, [])])
        passed = pxtest.gif_decode(self.passes(data).out)
        self.assertEqual([r[1:] for r in passed.records if r[0] == "ext"], [(0xF9, []), (0xFE, [])])

    def test_a13_no_images(self):
        data = pxtest.read(pxtest.corpus("edge", "no-frames.gif"))
        self.decodes_to(data, [])
        self.passes(data)

    def test_a15_code_sizes_9_to_11(self):
        # Roots stay pixel values: clear = 1 << size, first width size + 1.
        pixels = bytes((i * 7) % 16 for i in range(40)) + b"\x0f\x0f\x0f\x0f"
        for size in (9, 10, 11):
            with self.subTest(size=size):
                data = pxtest.gif_file(len(pixels), 1, pxtest.gray_map(16), [
                    pxtest.raw_image(len(pixels), 1, size, code_stream(size, pixels))])
                self.decodes_to(data, [pixels])
                passed = pxtest.gif_decode(self.passes(data).out)
                self.assertEqual(passed.images[0].code_size, size)
                self.assertEqual(passed.images[0].coded, pxtest.gif_decode(data).images[0].coded)
                for program in (("pxweave", "-q", "-i"), ("pxmirror", "-q", "-r"), ("pxscale", "-q", "-s", "1")):
                    r = pxtest.run(program[0], program[1:], stdin=data)
                    self.assertStatus(r, 0)
                    out = pxtest.gif_decode(r.out).images[0]
                    self.assertLessEqual(out.code_size, 8, program)
        # A root above 255 is no pixel value: a bad code.
        self.fails(one_image(2, 1, 9, [(512, 10), (300, 10), (1, 10), (513, 10)]),
                   "bad LZW code in the image data", ("pxsoak",))

    def test_a16_end_where_the_trailer_should_be(self):
        data = pxtest.read(pxtest.corpus("real", "animated-red-blue.gif"))
        expected = pxtest.gif_decode(data)
        starts = pxtest.record_starts(data)
        self.assertEqual(starts[-1], len(data) - 1)
        for cut in starts:
            with self.subTest(cut=cut):
                images = expected.images[:sum(1 for r in pxtest.gif_decode(data[:cut] + b";").records
                                             if r[0] == "image")]
                self.decodes_to(data[:cut], [im.pixels for im in images])
                # the same output as from the stream with its trailer
                self.assertEqual(self.passes(data[:cut]).out, self.passes(data[:cut] + b";").out)
        # An end inside a record is still a truncation, also inside the last
        # image's data before its end code (one byte short of the data
        # terminator, after the end code, is A17).
        self.fails(data[:starts[-1] - 2], "the file ended early")

    def test_a17_cut_after_the_end_code(self):
        # As in some emoticons of a Debian theme package (GIF87a, 32x32, code
        # size 8): the last sub-block's length byte is one too large, so it
        # swallows the block terminator and the trailer reads as the length
        # of a block running past the end. Every pixel and the end code came.
        pixels = bytes((x * 7 + y * 3) % 256 for y in range(32) for x in range(32))
        cut = cut_after_end([pxtest.gif_image(32, 32, pixels, code_size=8)])
        self.assertEqual(cut[3:6], b"87a")
        # Decoded whole, on one thread or several.
        for threads in ("1", "4"):
            r = run_with_threads("pxsoak", cut, threads)
            self.assertEqual((r.returncode, r.stderr), (0, b""), threads)
            self.assertEqual([im.pixels for im in pxtest.gif_decode(r.stdout).images], [pixels])
        # Decoded line by line.
        r = pxtest.run("pxcrop", ["-q", "-i", "0", "0", "31", "31"], stdin=cut)
        self.assertStatus(r, 0)
        self.assertEqual(pxtest.gif_decode(r.out).images[0].pixels, pixels)
        # Copied as coded blocks: the blocks there are, then the terminator and
        # the trailer, which makes the file whole.
        self.assertEqual(self.passes(cut).out, cut[:-1] + b"\x00;")
        # The second of two images cut so, on one thread or several (its
        # coded bytes gathered and decoded apart).
        first = pxtest.gif_image(32, 32, bytes(reversed(pixels)), code_size=8)
        two = cut_after_end([first, pxtest.gif_image(32, 32, pixels, code_size=8)])
        for threads in ("1", "4"):
            r = run_with_threads("pxsoak", two, threads)
            self.assertEqual((r.returncode, r.stderr), (0, b""), threads)
            self.assertEqual(len(pxtest.gif_decode(r.stdout).images), 2)
        # Skipped unread (pxcrop copies the image after the one it clips as
        # coded blocks; pxbundle splits the file block by block).
        r = pxtest.run("pxcrop", ["-q", "-n", "1", "0", "0", "3", "3"], stdin=two)
        self.assertStatus(r, 0)
        self.assertEqual(pxtest.gif_decode(r.out).images[1].pixels, pixels)
        # Any other cut still fails: before the end code, and with a pixel
        # missing before it (an end code early, then the cut).
        short = cut[:-3] + b";"
        self.fails(short, "the file ended early")
        self.fails(short, "the file ended early", ("pxcrop -q -i 0 0 9 9",))
        early = cut_after_end([pxtest.gif_image(32, 32, pixels, code_size=8)], height=33)
        self.fails(early, "the file ended early", ("pxpass",))
        self.fails(early, "fewer pixels in the image data than the image declares", ("pxsoak",))
        # From a file, whose bytes are walked again only when the cut comes
        # (a pipe's are kept as they pass for that walk): the same verdicts.
        with tempfile.TemporaryDirectory() as folder:
            def from_file(name, data, program, args=()):
                path = os.path.join(folder, name)
                with open(path, "wb") as f:
                    f.write(data)
                with open(path, "rb") as f:
                    return subprocess.run([pxtest.tool(program)] + list(args), stdin=f,
                                          capture_output=True)
            p = from_file("cut.gif", cut, "pxpass")
            self.assertEqual((p.returncode, p.stdout), (0, cut[:-1] + b"\x00;"))
            p = from_file("two.gif", two, "pxcrop", ["-q", "-n", "1", "0", "0", "3", "3"])
            self.assertEqual(p.returncode, 0)
            self.assertEqual(pxtest.gif_decode(p.stdout).images[1].pixels, pixels)
            for name, data in (("short.gif", short), ("early.gif", early)):
                p = from_file(name, data, "pxpass")
                self.assertEqual(p.returncode, 1, name)
                self.assertIn(b"the file ended early", p.stderr, name)

    # ---- encoder ------------------------------------------------------------

    def test_e1_pixels_past_the_map(self):
        # Code size 8 under a 4-colour map, indexes up to 200: pxsoak writes
        # every value back as it was.
        pixels = bytes([0, 3, 4, 200, 17, 1])
        data = pxtest.gif_file(3, 2, MAP4, [pxtest.gif_image(3, 2, pixels, code_size=8)])
        out = self.decodes_to(data, [pixels])
        self.assertEqual(out.global_map, MAP4)


if __name__ == "__main__":
    pxtest.main()
