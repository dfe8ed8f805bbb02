"""pxsoak: reads a whole GIF into memory, then writes it back; nothing at all
is written when the input is bad."""

import os
import resource
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

def sanitized():
    with open(pxtest.tool("pxsoak"), "rb") as f:
        return b"__asan" in f.read()


class SoakTest(pxtest.TestCase):
    def check_copy(self, src):
        r = pxtest.run("pxsoak", stdin=src)
        self.assertStatus(r, 0)
        self.assertEqual(r.err, "")
        a, b = pxtest.gif_decode(src), pxtest.gif_decode(r.out)
        self.assertSamePictures(a, b)
        self.assertEqual((b.background, b.color_resolution), (a.background, a.color_resolution))
        self.assertEqual([i.interlace for i in b.images], [i.interlace for i in a.images])
        self.assertEqual([i.extensions for i in b.images], [i.extensions for i in a.images])
        self.assertEqual(b.trailing_extensions, a.trailing_extensions)
        return b

    @pxtest.slow
    def test_real_corpus_comes_out_with_the_same_images(self):
        for name in sorted(os.listdir(pxtest.CORPUS_REAL)):
            with self.subTest(name=name):
                self.check_copy(pxtest.read(pxtest.corpus("real", name)))

    def test_images_keep_every_extension_block_in_order(self):
        out = self.check_copy(pxtest.two_image_sample())
        self.assertEqual(out.images[0].extensions,
                         [(0xFF, [b"NETSCAPE2.0", b"\x01\x00\x00"]), (0xF9, [b"\x04\x0a\x00\x00"])])
        self.assertEqual(out.images[1].extensions, [(0xFE, [b"one", b"two", b"three"])])
        self.assertEqual(out.trailing_extensions, [(0xFE, [b"tail", b"more"])])

    def test_missing_global_map_stays_missing(self):
        src = pxtest.gif_file(4, 4, None, [
            pxtest.gif_image(2, 2, b"\x00\x01\x02\x03", local_map=pxtest.MAP4),
            pxtest.gif_image(1, 1, b"\x05")])
        out = self.check_copy(src)
        self.assertIsNone(out.global_map)
        self.assertIsNone(out.images[1].local_map)

    def test_bad_input_writes_nothing(self):
        src = pxtest.two_image_sample()
        cases = [(b"", "not a GIF file"), (b"GIF87", "the file ended early"),
                 (b"BM" + bytes(40), "not a GIF file"),
                 (src[:-2], "the file ended early"), (src[:60], "the file ended early"),
                 (src[:-20], "the file ended early")]
        for data, message in cases:
            with self.subTest(size=len(data)):
                r = pxtest.run("pxsoak", stdin=data)
                self.assertStatus(r, 1)
                self.assertEqual(r.out, b"")
                self.assertEqual(r.err, '\nGIF error: %s ("standard input").\n' % message)

    def test_arguments_change_nothing(self):
        src = pxtest.two_image_sample()
        plain = pxtest.run("pxsoak", stdin=src)
        r = pxtest.run("pxsoak", ["-h", "a.gif", "b.gif"], stdin=src)
        self.assertStatus(r, 0)
        self.assertEqual(r.out, plain.out)

    def test_size_promised_but_not_delivered_fails_without_a_huge_allocation(self):
        # 65535 x 65535 pixels declared in a file of 30 bytes.
        bomb = (b"GIF89a\xff\xff\xff\xff\x00\x00\x00"
                b",\x00\x00\x00\x00\xff\xff\xff\xff\x00\x08\x03\x00\x01\x00\x00;")
        limit = None if sanitized() else (lambda: resource.setrlimit(
            resource.RLIMIT_AS, (256 << 20, 256 << 20)))
        p = subprocess.run([pxtest.tool("pxsoak")], input=bomb, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, preexec_fn=limit, timeout=60)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stdout, b"")
        self.assertEqual(p.stderr,
                         b"\nGIF error: fewer pixels in the image data than the image declares"
                         b' ("standard input").\n')

    def test_full_output_device(self):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([pxtest.tool("pxsoak")], input=pxtest.two_image_sample(), stdout=full,
                               stderr=subprocess.PIPE)
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr,
                         b'\nGIF error: the output device is full ("standard output"): '
                         b'No space left on device.\n')


if __name__ == "__main__":
    pxtest.main()
