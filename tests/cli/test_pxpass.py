"""pxpass: copies a GIF record by record, coded image data and extensions
(every data block) byte for byte."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

def as_stored(records):
    """The records of a decoded GIF as comparable tuples."""
    out = []
    for r in records:
        if r[0] == "ext":
            out.append(r)
        else:
            im = r[1]
            out.append(("image", im.left, im.top, im.width, im.height, im.interlace,
                        im.local_map, im.code_size, im.coded))
    return out


class PassTest(pxtest.TestCase):
    def check_copy(self, src):
        r = pxtest.run("pxpass", stdin=src)
        self.assertStatus(r, 0)
        self.assertEqual(r.err, "")
        a, b = pxtest.gif_decode(src), pxtest.gif_decode(r.out)
        self.assertEqual((b.width, b.height, b.background, b.color_resolution, b.global_map),
                         (a.width, a.height, a.background, a.color_resolution, a.global_map))
        self.assertEqual(as_stored(b.records), as_stored(a.records))
        return r

    @pxtest.slow
    def test_real_corpus_copies_coded_data_unchanged(self):
        for name in sorted(os.listdir(pxtest.CORPUS_REAL)):
            with self.subTest(name=name):
                self.check_copy(pxtest.read(pxtest.corpus("real", name)))

    def test_extensions_keep_every_block(self):
        src = pxtest.two_image_sample()
        r = self.check_copy(src)
        out = pxtest.gif_decode(r.out)
        self.assertEqual([x[1:] for x in out.records if x[0] == "ext"],
                         [(0xFF, [b"NETSCAPE2.0", b"\x01\x00\x00"]), (0xF9, [b"\x04\x0a\x00\x00"]),
                          (0xFE, [b"one", b"two", b"three"]), (0xFE, [b"tail", b"more"])])
        self.assertEqual(len(out.images), 2)
        # byte for byte: the stream is the input's after the header
        self.assertEqual(r.out[6:], src[6:])

    def test_missing_maps_stay_missing(self):
        src = pxtest.gif_file(4, 4, None, [pxtest.gif_image(2, 2, b"\x00\x01\x02\x03")])
        out = pxtest.gif_decode(self.check_copy(src).out)
        self.assertIsNone(out.global_map)
        self.assertIsNone(out.images[0].local_map)
        self.assertEqual(out.images[0].pixels, b"\x00\x01\x02\x03")

    def test_extension_without_data_is_written_without_data(self):
        src = pxtest.gif_file(1, 1, pxtest.MAP4, [b"!\xfe\x00", pxtest.gif_image(1, 1, b"\x01")])
        r = self.check_copy(src)
        self.assertIn(b"!\xfe\x00,", r.out)

    def test_arguments_change_nothing(self):
        src = pxtest.two_image_sample()
        plain = pxtest.run("pxpass", stdin=src)
        for args in (["-h"], ["-q", "x.gif"], ["--bogus", "-"]):
            with self.subTest(args=args):
                r = pxtest.run("pxpass", args, stdin=src)
                self.assertStatus(r, 0)
                self.assertEqual((r.out, r.err), (plain.out, plain.err))

    def test_not_a_gif_or_empty_input(self):
        for data in (b"", b"PNG\r\n", b"GIF89b" + bytes(20)):
            with self.subTest(data=data):
                r = pxtest.run("pxpass", stdin=data)
                self.assertStatus(r, 1)
                self.assertEqual(r.out, b"")
                self.assertEqual(r.err, '\nGIF error: not a GIF file ("standard input").\n')

    def test_truncated_input_keeps_what_was_written(self):
        src = pxtest.two_image_sample()
        whole = pxtest.run("pxpass", stdin=src).out
        # Cut inside the second image's data: the output holds everything up to
        # the blocks already copied.
        second = src.index(b",", src.index(b"three"))
        at = second + 10 + 24 + 3
        r = pxtest.run("pxpass", stdin=src[:at])
        self.assertStatus(r, 1)
        self.assertEqual(r.err, '\nGIF error: the file ended early ("standard input").\n')
        self.assertTrue(len(r.out) > 13 and whole.startswith(r.out), r)
        # Cut inside a descriptor: the output so far is a complete GIF.
        r = pxtest.run("pxpass", stdin=src[:second + 5])
        self.assertStatus(r, 1)
        self.assertEqual(len(pxtest.gif_decode(r.out).images), 1)
        # Cut between records: the end stands for the trailer.
        r = pxtest.run("pxpass", stdin=src[:src.index(b"!\xfe\x04tail")])
        self.assertStatus(r, 0)
        self.assertEqual(len(pxtest.gif_decode(r.out).images), 2)

    def test_write_failures_are_reported(self):
        src = pxtest.two_image_sample()
        with open("/dev/full", "wb") as full:
            p = subprocess.run([pxtest.tool("pxpass")], input=src, stdout=full,
                               stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr,
                         b'\nGIF error: the output device is full ("standard output"): '
                         b'No space left on device.\n')
        # A reader that has gone away: an error, not a silent death by SIGPIPE.
        big = pxtest.read(pxtest.corpus("real", "harvesters.gif"))
        p = subprocess.Popen([pxtest.tool("pxpass")], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        p.stdout.close()
        _, err = p.communicate(big)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(err,
                         b'\nGIF error: cannot write the output "standard output": Broken pipe.\n')


if __name__ == "__main__":
    pxtest.main()
