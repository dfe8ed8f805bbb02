"""Every GIF-reading program over the real files of other projects.

The files live outside the project, in ../shared/corpus/wild (281 GIF files
from the test data and samples of twenty other GIF readers, writers and
applications; see its README and MANIFEST.tsv). PX_WILD names another folder.
The test is skipped, saying so, when the folder is absent.

- Every program on every file: no death by signal, no timeout, a message
  with every failure, and every GIF it writes with status 0 opens in Pillow
  when Pillow opens the input and the output has an image and none of zero
  area (Pillow opens no other GIF; pxscale makes zero-area images from those
  it shrinks to nothing, pxbundle -d a last file of the records after the
  last image).
- For the files that Pillow and gifsicle both read (but those in KNOWN): the record copiers,
  pxsoak, the weave round trip, four quarter turns and split-then-join (of
  the files with two images or more) give
  back the same frames (decoded RGBA frames, compared by Pillow).
"""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, HERE)
import pxtest  # noqa: E402
from test_hostile import PROGRAMS  # noqa: E402

WILD = os.environ.get("PX_WILD", os.path.join(pxtest.SOURCE, "..", "shared", "corpus", "wild"))
GIF_OUTPUT = {"pxpass", "pxsoak", "pxplace", "pxcrop", "pxmirror", "pxscale", "pxweave",
              "pxmerge", "pxbundle", "pxlayer"}

# Pipelines that must give back the frames they were given: lists of steps
# (program, arguments), each step reading the one before on standard input.
SAME_FRAMES = [
    ("pxpass", [("pxpass", [])]),
    ("pxplace", [("pxplace", [])]),
    ("pxsoak", [("pxsoak", [])]),
    ("weave", [("pxweave", ["-q", "-i"]), ("pxweave", ["-q"])]),
    ("four turns", [("pxweave", ["-q"])] + [("pxmirror", ["-q", "-r"])] * 4),
]


# Files that Pillow and gifsicle read and px refuses or changes on purpose.
KNOWN = {
    "pillow__Tests__images__test_extents_transparency.gif":
        "two GIF streams back to back: the second signature stands where a record should "
        "begin and is refused as an unknown record (decoder policy D7); Pillow and gifsicle "
        "stop at the first stream",
}


def inside_the_screen(data):
    """Whether every image lies inside the logical screen (a quarter turn
    moves an image that reaches outside back onto it)."""
    try:
        g = pxtest.gif_decode(data)
    except pxtest.GifError:
        return False
    return all(im.left + im.width <= g.width and im.top + im.height <= g.height for im in g.images)


def pillow_cannot_open(data):
    """A GIF without images, or with an image of zero area: Pillow opens no
    such file."""
    try:
        images = pxtest.gif_decode(data).images
        return not images or any(im.width * im.height == 0 for im in images)
    except pxtest.GifError:
        return False


def wild_files():
    if not os.path.isdir(WILD):
        return []
    return sorted(os.path.join(WILD, n) for n in os.listdir(WILD) if n.endswith(".gif"))


def run(name, args, stdin=b"", cwd=None):
    """Runs a program; a death by signal or a timeout is a result, not an
    exception, so that the sweep reports every one."""
    try:
        p = subprocess.run([pxtest.tool(name)] + args, input=stdin, capture_output=True,
                           cwd=cwd, timeout=60)
    except subprocess.TimeoutExpired:
        return "timeout", b"", ""
    return p.returncode, p.stdout, p.stderr.decode("latin-1")


@pxtest.unittest.skipUnless(wild_files(), "no real-file sweep: %s is absent" % WILD)
@pxtest.unittest.skipUnless(pxtest.have_pillow(), "needs Pillow for /usr/bin/python3 (python3-pil)")
class WildSweep(pxtest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = pxtest.tempfile.mkdtemp(prefix="px-wild-")
        cls.files = wild_files()
        cls.pillow = pxtest.pillow_read(cls.files)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def save(self, data, *name):
        path = os.path.join(self.work, "-".join(name).replace("/", "_"))
        with open(path, "wb") as f:
            f.write(data)
        return path

    def test_every_program_on_every_file(self):
        written = {}
        for case in PROGRAMS:
            name, args, _, _, on_stdin = case
            for source in self.files:
                label = "%s %s on %s" % (name, " ".join(args), os.path.basename(source))
                with self.subTest(label):
                    workdir = os.path.join(self.work, "run")
                    shutil.rmtree(workdir, ignore_errors=True)
                    os.mkdir(workdir)
                    data = pxtest.read(source)
                    argv = [source if a == "INPUT" else a for a in args]
                    status, out, err = run(name, argv, data if on_stdin else b"", workdir)
                    self.assertNotEqual(status, "timeout", label)
                    self.assertGreaterEqual(status, 0, "%s: died by signal %s" % (label, -status))
                    if status != 0:
                        self.assertTrue(err.strip(), "%s: failed without a message" % label)
                        continue
                    outputs = [out] if name in GIF_OUTPUT and "-d" not in args else []
                    outputs += [pxtest.read(os.path.join(workdir, p)) for p in sorted(os.listdir(workdir))]
                    if "error" in self.pillow[source]:
                        continue
                    for k, o in enumerate(outputs):
                        if not pillow_cannot_open(o):
                            written[self.save(o, name, str(k), os.path.basename(source))] = label
        seen = pxtest.pillow_read(list(written))
        for path, label in sorted(written.items()):
            with self.subTest("Pillow opens the output of " + label):
                self.assertNotIn("error", seen[path], label)

    @pxtest.unittest.skipUnless(shutil.which("gifsicle"), "needs gifsicle")
    def test_copies_and_round_trips_keep_the_frames(self):
        readable = [f for f in self.files if "frames" in self.pillow[f]
                    and os.path.basename(f) not in KNOWN and subprocess.run(["gifsicle", "--info", f], capture_output=True).returncode == 0]
        self.assertGreater(len(readable), 150)
        made = {}
        for source in readable:
            for label, steps in SAME_FRAMES:
                data = pxtest.read(source)
                if label == "four turns" and not inside_the_screen(data):
                    continue
                for name, args in steps:
                    status, data, err = run(name, args, data)
                    if status != 0:
                        break
                what = "%s on %s" % (label, os.path.basename(source))
                with self.subTest(what):
                    self.assertEqual(status, 0, "%s: %s" % (what, err))
                    made[self.save(data, label, os.path.basename(source))] = (source, what)
        d = os.path.join(self.work, "parts")
        for source in readable:
            what = "split and join %s" % os.path.basename(source)
            shutil.rmtree(d, ignore_errors=True)
            os.mkdir(d)
            with self.subTest(what):
                status, _, err = run("pxbundle", ["-q", "-d", os.path.join(d, "p"), source])
                self.assertEqual(status, 0, err)
                parts = sorted(os.path.join(d, p) for p in os.listdir(d))
                if len(parts) < 2:  # joining takes two files or more
                    continue
                status, out, err = run("pxbundle", ["-q"] + parts)
                self.assertEqual(status, 0, err)
                made[self.save(out, "join", os.path.basename(source))] = (source, what)
        seen = pxtest.pillow_read(list(made))
        for path, (source, what) in sorted(made.items(), key=lambda kv: kv[1][1]):
            with self.subTest(what):
                self.assertEqual(seen[path].get("frames"), self.pillow[source]["frames"], what)


if __name__ == "__main__":
    pxtest.main()
