"""pxplace: new logical screen size and image positions; image coded data
copied byte for byte, extensions with every data block."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

REAL = ["animated-red-blue.gif", "hippopotamus.interlaced.gif", "muybridge.gif",
        "harvesters.gif", "pjw-thumbnail.gif"]
# Files whose structure is sound whatever their pixel data holds.
EDGE = ["metadata-full.gif", "multiple-loop-counts.gif", "multiple-graphic-controls.gif",
        "no-frames.gif", "empty-palette.gif", "zero-width-frame.gif",
        "pixel-data-too-much-bad-lzw.gif", "frame-out-of-bounds.gif", "transparent-index.gif"]


def structure(data):
    """The records of a GIF without decoding its pixels: screen fields and a
    list of ("image", left, top, width, height, flags, local map, code size,
    coded sub-blocks) and ("ext", code, [blocks])."""
    def u16(p):
        return data[p] | data[p + 1] << 8

    def blocks(p):
        out = []
        while data[p]:
            out.append(bytes(data[p + 1:p + 1 + data[p]]))
            p += 1 + data[p]
        return out, p + 1

    assert data[:3] == b"GIF", data[:16]
    flags = data[10]
    p = 13
    gmap = None
    if flags & 0x80:
        n = 3 << ((flags & 7) + 1)
        gmap, p = bytes(data[p:p + n]), p + n
    screen = (u16(6), u16(8), (flags >> 4) & 7, data[11], gmap)
    records = []
    while data[p] != 0x3B:
        if data[p] == 0x21:
            code = data[p + 1]
            bl, p = blocks(p + 2)
            records.append(("ext", code, bl))
        elif data[p] == 0x2C:
            left, top, width, height = (u16(p + 1 + 2 * i) for i in range(4))
            f = data[p + 9]
            p += 10
            lmap = None
            if f & 0x80:
                n = 3 << ((f & 7) + 1)
                lmap, p = bytes(data[p:p + n]), p + n
            code_size = data[p]
            start = p + 1
            _, p = blocks(start)
            records.append(("image", left, top, width, height, f & 0x40, lmap, code_size,
                            bytes(data[start:p])))
        else:
            raise AssertionError("unknown record 0x%02x at %d" % (data[p], p))
    return screen, records


def expected(src, width=None, height=None, moves=None):
    """What pxplace makes of src: moves maps an image number to a position."""
    screen, records = structure(src)
    if width is not None:
        screen = (width, height) + screen[2:]
    out = []
    number = 0
    for r in records:
        if r[0] == "ext":
            out.append(r)
            continue
        number += 1
        if moves and number in moves:
            r = r[:1] + tuple(moves[number]) + r[3:]
        out.append(r)
    return screen, out


class PlaceTest(pxtest.TestCase):

    def place(self, args, src):
        r = pxtest.run("pxplace", args, stdin=src)
        self.assertStatus(r, 0)
        self.assertEqual(r.err, "")
        return r.out

    def test_no_option_copies_screen_positions_and_coded_data(self):
        for kind, names in (("real", REAL), ("edge", EDGE)):
            for name in names:
                with self.subTest(name=name):
                    src = pxtest.read(pxtest.corpus(kind, name))
                    out = self.place([], src)
                    self.assertEqual(structure(out), expected(src))

    def test_file_name_and_standard_input_agree(self):
        path = pxtest.corpus("real", "animated-red-blue.gif")
        r = pxtest.run("pxplace", ["-i", "3", "4", path])
        self.assertStatus(r, 0)
        self.assertEqual(r.out, self.place(["-i", "3", "4"], path))

    def test_options_on_real_files(self):
        src = pxtest.read(pxtest.corpus("real", "animated-red-blue.gif"))
        count = sum(1 for r in structure(src)[1] if r[0] == "image")
        self.assertGreaterEqual(count, 3)
        cases = [
            (["-s", "1000", "700"], dict(width=1000, height=700)),
            (["-s", "1", "1"], dict(width=1, height=1)),  # images now outside: no clipping
            (["-i", "17", "23"], dict(moves={1: (17, 23)})),
            (["-n", "2", "5", "6"], dict(moves={2: (5, 6)})),
            (["-n", str(count), "65535", "0"], dict(moves={count: (65535, 0)})),
            # -i wins over -n 1.
            (["-i", "1", "2", "-n", "1", "30", "40"], dict(moves={1: (1, 2)})),
            (["-n", "1", "30", "40", "-i", "1", "2"], dict(moves={1: (1, 2)})),
            (["-i", "1", "2", "-n", "3", "8", "9", "-s", "50", "60"],
             dict(width=50, height=60, moves={1: (1, 2), 3: (8, 9)})),
            # No image n: nothing moves.
            (["-n", "0", "9", "9"], {}),
            (["-n", "-2", "9", "9"], {}),
            (["-n", str(count + 1), "9", "9"], {}),
            # A flag cleared with a trailing minus: the values are read, not used.
            (["-s-", "5", "5", "-i-", "7", "7"], {}),
        ]
        for args, kw in cases:
            with self.subTest(args=args):
                self.assertEqual(structure(self.place(args, src)), expected(src, **kw))

    def test_moved_pictures_decode_the_same(self):
        src = pxtest.read(pxtest.corpus("real", "hippopotamus.interlaced.gif"))
        out = self.place(["-i", "2", "3", "-s", "400", "400"], src)
        a, b = pxtest.gif_decode(src), pxtest.gif_decode(out)
        self.assertEqual((b.width, b.height), (400, 400))
        self.assertEqual((b.images[0].left, b.images[0].top), (2, 3))
        self.assertEqual(a.images[0].pixels, b.images[0].pixels)
        self.assertEqual(a.images[0].interlace, b.images[0].interlace)

    def test_extensions_keep_every_block(self):
        gmap = pxtest.gray_map(4)
        src = pxtest.gif_file(3, 2, gmap, [
            pxtest.gif_extension(0xFF, [b"NETSCAPE2.0", b"\x01\x00\x00", b"more"]),
            pxtest.gif_extension(0xFE, [b"first comment block", b"second"]),
            pxtest.gif_image(3, 2, [0, 1, 2, 3, 2, 1]),
            pxtest.gif_extension(0xF9, [b"\x00\x05\x00\x00"]),
            pxtest.gif_image(2, 1, [3, 3], left=1, top=1, local_map=gmap),
            pxtest.gif_extension(0xFE, [b"trailing", b"x" * 255, b"y"]),
        ])
        out = self.place(["-n", "2", "0", "0"], src)
        screen, records = structure(out)
        self.assertEqual(records, expected(src, moves={2: (0, 0)})[1])
        self.assertEqual([r[2] for r in records if r[0] == "ext"],
                         [[b"NETSCAPE2.0", b"\x01\x00\x00", b"more"],
                          [b"first comment block", b"second"], [b"\x00\x05\x00\x00"],
                          [b"trailing", b"x" * 255, b"y"]])
        self.assertSamePictures(out, pxtest.gif_file(3, 2, gmap, [
            pxtest.gif_image(3, 2, [0, 1, 2, 3, 2, 1]),
            pxtest.gif_image(2, 1, [3, 3], left=0, top=0, local_map=gmap)]))

    def test_values_the_format_cannot_hold_are_library_failures(self):
        src = pxtest.read(pxtest.corpus("real", "pjw-thumbnail.gif"))
        for args in (["-s", "65536", "10"], ["-s", "-1", "10"], ["-i", "-5", "7"],
                     ["-n", "1", "0", "70000"]):
            with self.subTest(args=args):
                r = pxtest.run("pxplace", args, stdin=src)
                self.assertStatus(r, 1)
                self.assertTrue(r.err.startswith("\nGIF error: "), r.err)

    def test_bad_input(self):
        # Not a GIF, or nothing at all: the open fails and nothing is written.
        for src in (b"", b"GIF89a", b"PNG\x00not a gif file at all"):
            with self.subTest(src=src):
                r = pxtest.run("pxplace", [], stdin=src)
                self.assertStatus(r, 1)
                self.assertTrue(r.err.startswith("\nGIF error: "), r.err)
                self.assertEqual(r.out, b"")
        # A truncated file: what was written before the failure stays written.
        src = pxtest.read(pxtest.corpus("real", "animated-red-blue.gif"))
        r = pxtest.run("pxplace", ["-s", "7", "7"], stdin=src[:len(src) * 2 // 3])
        self.assertStatus(r, 1)
        self.assertTrue(r.err.startswith("\nGIF error: "), r.err)
        self.assertTrue(r.out.startswith(b"GIF8"), r.out[:16])
        self.assertEqual(r.out[6:10], bytes([7, 0, 7, 0]))


if __name__ == "__main__":
    pxtest.main()
