"""What a file's author set in its header and descriptors beyond sizes and
maps: the signature (GIF87a or GIF89a), the pixel aspect byte, the colour
maps' sort flags and the descriptors' unused bits. The copies give them back
byte for byte; the other programs keep them wherever they keep the screen or
the image."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

MAP4 = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
PIXELS = bytes((x + 2 * y) % 4 for y in range(6) for x in range(8))


def image(flags=0, local_map=None, left=0, top=0):
    """An 8x6 image whose descriptor's packed byte also holds flags."""
    rec = bytearray(pxtest.gif_image(8, 6, PIXELS, left=left, top=top, local_map=local_map,
                                     code_size=2))
    rec[9] |= flags
    return bytes(rec)


def gif(version, screen_flags, aspect, records, global_map=MAP4):
    data = bytearray(pxtest.gif_file(8, 6, global_map, records, version=version))
    data[10] |= screen_flags
    data[12] = aspect
    return bytes(data)


# A GIF87a file: nothing of GIF89a, a map-less image with its unused size bits.
PLAIN87 = gif(b"87a", 0, 0, [image(0x02), image(0, MAP4, 0, 0)])
# GIF89a: aspect 2:1 ((113 + 15) / 64), sorted global and local maps, reserved
# bits, the sort and size bits of a map-less descriptor, an extension.
SORTED89 = gif(b"89a", 0x08, 113, [
    pxtest.gif_extension(0xFE, [b"made by hand"]),
    image(0x20 | 0x18, MAP4),
    image(0x25),
])
# No global map: the screen's sort and size bits unused.
NOMAP89 = gif(b"89a", 0x0D, 49, [image(0x20, MAP4)], global_map=None)
FIXTURES = {"plain87": PLAIN87, "sorted89": SORTED89, "nomap89": NOMAP89}


def header(data):
    """(signature, screen packed byte, aspect byte)."""
    return data[3:6], data[10], data[12]


def image_flags(data):
    """The packed byte of each image descriptor."""
    starts = pxtest.record_starts(data)
    return [data[s + 9] for s in starts[:-1] if data[s] == 0x2C]


class HeaderFieldsTest(pxtest.TestCase):
    def run_ok(self, program, args=(), stdin=b""):
        r = pxtest.run(program, ["-q"] + list(args) if program not in ("pxpass", "pxsoak", "pxlayer")
                       else list(args), stdin=stdin)
        self.assertStatus(r, 0)
        return r.out

    def test_copies_give_the_input_back_byte_for_byte(self):
        for name, data in FIXTURES.items():
            for program in ("pxpass", "pxplace"):
                with self.subTest(fixture=name, program=program):
                    self.assertEqual(self.run_ok(program, stdin=data), data)

    def test_stream_filters_keep_signature_aspect_and_sort_flags(self):
        # (program, arguments, aspect byte expected from 113)
        cases = [("pxcrop", ["-i", "1", "1", "4", "4"], 113),
                 ("pxplace", ["-s", "20", "20", "-i", "2", "2"], 113),
                 ("pxweave", ["-i"], 113),
                 ("pxmirror", ["-x"], 113),
                 ("pxmirror", ["-r"], 17),         # turned: 1:2
                 ("pxscale", ["-s", "2"], 113),
                 ("pxscale", ["-x", "2", "-y", "1"], 49)]  # twice as wide: 1:1
        for program, args, aspect in cases:
            with self.subTest(program=program, args=args):
                out = self.run_ok(program, args, stdin=SORTED89)
                self.assertEqual(header(out), (b"89a", header(out)[1], aspect))
                self.assertTrue(header(out)[1] & 0x08, "global map's sort flag")
                self.assertTrue(image_flags(out)[0] & 0x20, "local map's sort flag")
                out = self.run_ok(program, args, stdin=PLAIN87)
                self.assertEqual(header(out)[0], b"87a")
                pxtest.gif_decode(out)

    def test_whole_file_writers(self):
        out = self.run_ok("pxsoak", stdin=SORTED89)
        self.assertEqual(header(out), header(SORTED89))
        self.assertEqual([f & 0xA0 for f in image_flags(out)], [0xA0, 0x00])
        self.assertEqual(self.run_ok("pxsoak", stdin=PLAIN87)[:6], b"GIF87a")
        self.assertEqual(header(self.run_ok("pxsoak", stdin=NOMAP89)), header(NOMAP89))
        # A GIF87a file that carries an extension comes out as GIF89a when
        # written anew, and as it was when copied.
        mixed = gif(b"87a", 0, 0, [pxtest.gif_extension(0xFE, [b"x"]), image()])
        self.assertEqual(self.run_ok("pxsoak", stdin=mixed)[:6], b"GIF89a")
        self.assertEqual(self.run_ok("pxpass", stdin=mixed), mixed)
        out = self.run_ok("pxlayer", stdin=SORTED89)
        self.assertEqual(header(out), header(SORTED89))

    def test_joining_and_splitting(self):
        with pxtest.temp_dir() as d:
            for name, data in FIXTURES.items():
                with open(os.path.join(d, name + ".gif"), "wb") as f:
                    f.write(data)
            # Split: each part has its file's signature, aspect and flags.
            r = pxtest.run("pxbundle", ["-q", "-d", "part", "sorted89.gif"], cwd=d)
            self.assertStatus(r, 0)
            for n in range(2):
                part = pxtest.read(os.path.join(d, "part%02d.gif" % n))
                self.assertEqual(header(part), header(SORTED89))
            r = pxtest.run("pxbundle", ["-q", "-d", "old", "plain87.gif"], cwd=d)
            self.assertStatus(r, 0)
            self.assertEqual(pxtest.read(os.path.join(d, "old00.gif"))[:6], b"GIF87a")
            # Join: the first file's screen; GIF87a when every file says so,
            # else GIF89a.
            r = pxtest.run("pxbundle", ["-q", "plain87.gif", "sorted89.gif"], cwd=d)
            self.assertStatus(r, 0)
            self.assertEqual(header(r.out), (b"89a", header(PLAIN87)[1], 0))
            r = pxtest.run("pxbundle", ["-q", "sorted89.gif", "plain87.gif"], cwd=d)
            self.assertEqual(header(r.out), header(SORTED89))
            r = pxtest.run("pxbundle", ["-q", "plain87.gif", "plain87.gif"], cwd=d)
            self.assertStatus(r, 0)
            self.assertEqual(header(r.out), header(PLAIN87))
            # A split GIF87a file joins back to itself.
            parts = sorted(n for n in os.listdir(d) if n.startswith("old"))
            r = pxtest.run("pxbundle", ["-q"] + parts, cwd=d)
            self.assertEqual(r.out, PLAIN87)
            # Merge: the first file's signature and aspect byte, a new map.
            r = pxtest.run("pxmerge", ["-q", "plain87.gif", "plain87.gif"], cwd=d)
            self.assertStatus(r, 0)
            self.assertEqual(r.out[:6], b"GIF87a")


if __name__ == "__main__":
    pxtest.main()
