"""Real files come out whole.

- Looping animations keep their looping block, every data block of it, through
  every program that copies extensions: Pillow opens the result with the
  input's loop count and gifsicle reads it without a complaint.
- Pixel values past the colour map survive the programs that write line by
  line (the input image's code size is carried over).
- A zero-area image's coded data follows its own descriptor at once, also
  when an extension comes next.
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pxtest  # noqa: E402

WILD = os.path.join(pxtest.FIXTURES, "wild")
LOOPING = [os.path.join(WILD, "libgd-loop-3.gif"), os.path.join(WILD, "glide-loop-255.gif"),
           pxtest.corpus("real", "muybridge.gif")]
PAST_MAP = os.path.join(WILD, "libgd-values-past-map.gif")

# Programs that copy extension records: (name, arguments, whether the
# pictures come out as they went in).
COPIERS = [
    ("pxpass", [], True),
    ("pxsoak", [], True),
    ("pxplace", ["-s", "300", "300"], False),
    ("pxweave", ["-q", "-i"], True),
    ("pxcrop", ["-q", "-i", "0", "0", "1", "1"], False),
    ("pxmirror", ["-q", "-r"], False),
    ("pxscale", ["-q", "-s", "2"], False),
]


def run_ok(test, name, args, data, cwd=None):
    r = pxtest.run(name, args, stdin=data, cwd=cwd)
    test.assertStatus(r, 0)
    return r.out


def split_and_join(test, data, workdir):
    """pxbundle both ways: one file per image, then the files joined again."""
    run_ok(test, "pxbundle", ["-q", "-d", "part"], data, cwd=workdir)
    parts = sorted(p for p in os.listdir(workdir) if p.startswith("part"))
    return run_ok(test, "pxbundle", ["-q"] + parts, b"", cwd=workdir)


class LoopingAnimations(pxtest.TestCase):
    @pxtest.slow
    @pxtest.unittest.skipUnless(pxtest.have_pillow(), "needs Pillow for /usr/bin/python3 (python3-pil)")
    def test_every_copier_keeps_the_loop(self):
        with pxtest.temp_dir() as workdir:
            outputs = {}
            for source in LOOPING:
                data = pxtest.read(source)
                for name, args, same in COPIERS:
                    path = os.path.join(workdir, "%s-%s" % (name, os.path.basename(source)))
                    with open(path, "wb") as f:
                        f.write(run_ok(self, name, args, data))
                    outputs[path] = (source, same)
                joined = os.path.join(workdir, "bundle-" + os.path.basename(source))
                with pxtest.temp_dir() as parts:
                    with open(joined, "wb") as f:
                        f.write(split_and_join(self, data, parts))
                outputs[joined] = (source, True)
            seen = pxtest.pillow_read(list(outputs) + LOOPING)
            for path, (source, same) in outputs.items():
                with self.subTest(output=os.path.basename(path)):
                    self.assertNotIn("error", seen[path])
                    self.assertIsNotNone(seen[source]["loop"])
                    self.assertEqual(seen[path]["loop"], seen[source]["loop"])
                    self.assertEqual(len(seen[path]["frames"]), len(seen[source]["frames"]))
                    if same:
                        self.assertEqual(seen[path]["frames"], seen[source]["frames"])
                    if shutil.which("gifsicle"):
                        self.assertEqual(pxtest.gifsicle_complaints(path), "")

    def test_the_looping_block_comes_out_byte_for_byte(self):
        for source in LOOPING:
            data = pxtest.read(source)
            want = [r for r in pxtest.gif_decode(data).records if r[0] == "ext"]
            for name, args, _ in COPIERS:
                with self.subTest(source=os.path.basename(source), program=name):
                    out = pxtest.gif_decode(run_ok(self, name, args, data))
                    self.assertEqual([r for r in out.records if r[0] == "ext"], want)


class ValuesPastTheMap(pxtest.TestCase):
    def test_line_writers_carry_every_value(self):
        data = pxtest.read(PAST_MAP)
        source = pxtest.gif_decode(data).images[0]
        self.assertEqual((len(source.local_map or pxtest.gif_decode(data).global_map), max(source.pixels)),
                         (2, 255))
        woven = run_ok(self, "pxweave", ["-q"], run_ok(self, "pxweave", ["-q", "-i"], data))
        turned = data
        for _ in range(4):
            turned = run_ok(self, "pxmirror", ["-q", "-r"], turned)
        whole = ["0", "0", str(source.width - 1), str(source.height - 1)]
        for label, out in (("weave", woven), ("four turns", turned),
                           ("scale", run_ok(self, "pxscale", ["-q", "-s", "1"], data)),
                           ("crop", run_ok(self, "pxcrop", ["-q", "-i"] + whole, data))):
            with self.subTest(label):
                self.assertEqual(pxtest.gif_decode(out).images[0].pixels, source.pixels)


class ZeroAreaImages(pxtest.TestCase):
    def check_order(self, out, images):
        """Every image's coded data follows its descriptor: the stream parses
        and holds the images expected, and gifsicle sees them all (Pillow
        opens no file with a zero-area image, whatever its order)."""
        g = pxtest.gif_decode(out)
        self.assertEqual([(im.width, im.height) for im in g.images], images)
        if shutil.which("gifsicle"):
            with pxtest.temp_dir() as d:
                path = os.path.join(d, "out.gif")
                with open(path, "wb") as f:
                    f.write(out)
                p = subprocess.run(["gifsicle", "--info", path], capture_output=True, text=True)
            self.assertEqual((p.returncode, p.stderr), (0, ""))
            self.assertEqual(p.stdout.count("+ image #"), len(images))
        return g

    def test_whole_file_writer(self):
        zero = bytes([0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0]) + b"\x02\x01\x2c\x00"
        cases = [
            ("comment after", [zero, pxtest.gif_extension(0xFE, [b"hi"])], [(0, 0)]),
            ("graphic control and an image after",
             [zero, pxtest.gif_extension(0xF9, [b"\x04\x0a\x00\x00"]), pxtest.gif_image(1, 1, b"\x01")],
             [(0, 0), (1, 1)]),
        ]
        for label, records, images in cases:
            with self.subTest(label):
                src = pxtest.gif_file(2, 2, None, records)
                g = self.check_order(run_ok(self, "pxsoak", [], src), images)
                self.assertEqual([r[0] for r in g.records], [r[0] for r in pxtest.gif_decode(src).records])

    def test_compiled_image_without_bits(self):
        text = ("screen width 8\nscreen height 6\nscreen colors 4\nscreen background 0\n"
                "screen map\n\trgb 0 0 0 is a\n\trgb 255 0 0 is b\n\trgb 0 255 0 is c\n"
                "\trgb 0 0 255 is d\nend\nimage\ncomment\nhi\nend\nimage\nimage bits 1 by 1\nb\n")
        self.check_order(run_ok(self, "pxscript", ["-q"], text.encode()), [(0, 0), (1, 1)])


if __name__ == "__main__":
    pxtest.main()
