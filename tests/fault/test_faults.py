"""Every program under injected faults: failing writes, interrupted and
one-byte reads, and an address-space limit.

The faults come from the shim tests/fault/fault_shim.cpp, loaded with
LD_PRELOAD (env PX_FAULT_SHIM); see its head for what it does.

- WriteFailures: each run is made once to count its writes (standard output
  and named outputs: pxbundle -d parts, pxdotprint -p), then again with each
  write in turn failing with ENOSPC and with EIO. Every such run must end
  with a failure status and a message, never with success or a signal.
- OneByteReads: the first read of each descriptor is interrupted (EINTR),
  then reads return one byte at a time: the output is the same.
- MemoryLimits: every program on the 12 Mpx photo of the benchmarks under
  address-space limits (RLIMIT_AS) from too small to enough: a success whose
  output is that of an unlimited run, or a failure status and a message,
  never a signal. Skipped in a sanitizer build (PX_SANITIZED=ON), whose
  runtime reserves far more address space than any limit here.
"""

import os
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

SHIM = os.environ.get("PX_FAULT_SHIM", "")
SANITIZED = os.environ.get("PX_SANITIZED", "OFF") == "ON"
# Where the photo is made once (the build folder).
WORK = os.environ.get("PX_FAULT_WORK", os.path.join(tempfile.gettempdir(), "px-fault-work"))

HAT = pxtest.corpus("real", "hat.gif")
ANIMATED = pxtest.corpus("real", "animated-red-blue.gif")
BIG = pxtest.corpus("real", "gifplayer-muybridge.gif")  # 356 KB: several writes
HIPPO = pxtest.corpus("real", "hippopotamus.regular.gif")
RAW = os.path.join(pxtest.FIXTURES, "raster", "ramp64x32.raw")
RAMP_MAP = os.path.join(pxtest.FIXTURES, "raster", "ramp.map")
# Few enough colours for pxscript to dump with its own characters.
PRINTABLE = os.path.join(pxtest.FIXTURES, "pxscript", "pillow-16.gif")


def rgb(width, height):
    return bytes((x * 7 + y * 3 + c * 50) & 255
                 for y in range(height) for x in range(width) for c in range(3))


def script_text():
    """A pxscript description, dumped from a small file."""
    p = subprocess.run([pxtest.tool("pxscript"), "-q", "-d", PRINTABLE], stdout=subprocess.PIPE,
                       check=True)
    return p.stdout


# (name, program, arguments, standard input (bytes or a path), named outputs)
# Named outputs are made in the run's own folder. Arguments naming "{dir}"
# get that folder.
def scenarios():
    return [
        ("pxpass", "pxpass", [], HAT, []),
        ("pxpass large", "pxpass", [], BIG, []),
        ("pxsoak", "pxsoak", [], HAT, []),
        ("pxscript compile", "pxscript", ["-q"], script_text(), []),
        ("pxscript dump", "pxscript", ["-q", "-d", PRINTABLE], b"", []),
        ("pxquant", "pxquant", ["-q", "-s", "64", "48"], rgb(64, 48), []),
        ("pxraster", "pxraster", ["-q", "-s", "64", "32", "-p", RAMP_MAP, RAW], b"", []),
        ("pxbanner", "pxbanner", ["-q", "-t", "Hello, faults"], b"", []),
        ("pxpage", "pxpage", ["-q"], HIPPO, []),
        ("pxdotprint", "pxdotprint", ["-q"], HIPPO, []),
        ("pxdotprint -p", "pxdotprint", ["-q", "-p", "{dir}/printer.bin", HIPPO], b"",
         ["printer.bin"]),
        ("pxcrop", "pxcrop", ["-q", "-i", "2", "2", "40", "30"], HAT, []),
        ("pxmirror", "pxmirror", ["-q", "-r"], HAT, []),
        ("pxscale", "pxscale", ["-q", "-s", "0.5"], HAT, []),
        ("pxweave", "pxweave", ["-q", "-i"], HAT, []),
        ("pxplace", "pxplace", ["-q", "-s", "300", "200"], HAT, []),
        ("pxmerge", "pxmerge", ["-q", HIPPO, HIPPO], b"", []),
        ("pxbundle", "pxbundle", ["-q", HAT, ANIMATED], b"", []),
        ("pxbundle -d", "pxbundle", ["-q", "-d", "{dir}/part", ANIMATED], b"",
         ["part01.gif", "part02.gif"]),
        ("pxlayer", "pxlayer", [], ANIMATED, []),
    ]


class Run:
    def __init__(self, status, out, err, files):
        self.status, self.out, self.err, self.files = status, out, err, files

    def __repr__(self):
        err = self.err if len(self.err) < 400 else self.err[:400] + "..."
        return "Run(status=%r, out=%d bytes, err=%r)" % (self.status, len(self.out), err)


def run(program, args, stdin, named, env=None, limit=None, timeout=120):
    """Runs program in a fresh folder with the shim's settings in env; the
    named outputs are read back. limit: RLIMIT_AS in bytes."""
    if isinstance(stdin, str):
        stdin = pxtest.read(stdin)
    with tempfile.TemporaryDirectory(prefix="pxfault-") as d:
        full_env = dict(os.environ)
        full_env.update(env or {})
        argv = [pxtest.tool(program)] + [a.replace("{dir}", d) for a in args]

        def set_limit():
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        p = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           cwd=d, env=full_env, timeout=timeout, preexec_fn=set_limit)
        files = {}
        for name in named:
            path = os.path.join(d, name)
            files[name] = pxtest.read(path) if os.path.exists(path) else None
        return Run(p.returncode, p.stdout, p.stderr.decode("latin-1"), files)


def shim_env(**settings):
    env = {"LD_PRELOAD": SHIM}
    if SANITIZED:
        # The sanitizer runtime wants to come first; the shim comes first.
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    env.update({k: str(v) for k, v in settings.items()})
    return env


@unittest.skipUnless(SHIM and os.path.exists(SHIM), "fault shim not built (PX_FAULT_SHIM)")
class FaultTest(pxtest.TestCase):
    def baseline(self, name, program, args, stdin, named):
        """A run through the shim without faults: its writes counted."""
        with tempfile.TemporaryDirectory(prefix="pxfault-count-") as d:
            count = os.path.join(d, "count")
            r = run(program, args, stdin, named, shim_env(PX_FAULT_COUNT=count))
            self.assertEqual((r.status, r.err), (0, ""), "%s: %r" % (name, r))
            with open(count) as f:
                return r, int(f.read())


class WriteFailures(FaultTest):
    def test_every_write_failing_in_turn(self):
        for name, program, args, stdin, named in scenarios():
            base, writes = self.baseline(name, program, args, stdin, named)
            self.assertGreater(writes, 0, name)
            for n in range(1, writes + 1):
                for error in ("ENOSPC", "EIO"):
                    with self.subTest(run=name, write=n, of=writes, error=error):
                        r = run(program, args, stdin, named,
                                shim_env(PX_FAULT_WRITE=n, PX_FAULT_ERRNO=error))
                        self.assertGreaterEqual(r.status, 0, "died by signal %d" % -r.status)
                        self.assertNotEqual(r.status, 0, r)
                        self.assertNotEqual(r.err.strip(), "", r)


class OneByteReads(FaultTest):
    def test_interrupted_then_one_byte_reads_give_the_same_output(self):
        for name, program, args, stdin, named in scenarios():
            with self.subTest(run=name):
                base, _ = self.baseline(name, program, args, stdin, named)
                r = run(program, args, stdin, named, shim_env(PX_FAULT_READS=1))
                self.assertEqual((r.status, r.err), (0, ""), r)
                self.assertEqual(r.out, base.out)
                self.assertEqual(r.files, base.files)


def photo():
    """The 12 Mpx photo of the benchmarks (bench/compare/run.py makes it the
    same way), made once in WORK; None when it cannot be made."""
    path = os.path.join(WORK, "photo.gif")
    if os.path.exists(path):
        return path
    bench = os.path.join(pxtest.SOURCE, "bench", "work", "photo.gif")
    if os.path.exists(bench):
        return bench
    convert = shutil.which("convert")
    if not convert:
        return None
    os.makedirs(WORK, exist_ok=True)
    partial = path + ".part"
    subprocess.run([convert, pxtest.corpus("real", "harvesters.gif"), "-filter", "Lanczos",
                    "-resize", "350%", "-colors", "256", "-interlace", "none", "gif:" + partial],
                   check=True)
    os.rename(partial, path)
    return path


MiB = 1 << 20
# From below what loading the program takes (the loader then fails with a
# message) to enough for most programs.
LIMITS = [m * MiB for m in (8, 16, 32, 64)]


@unittest.skipIf(SANITIZED, "the sanitizer runtime reserves more address space than any limit")
class MemoryLimits(pxtest.TestCase):
    def test_every_program_on_the_photo_under_address_space_limits(self):
        src = photo()
        if src is None:
            self.skipTest("no photo: ImageMagick's convert makes it")
        head = pxtest.read(src)[:10]
        width, height = head[6] | head[7] << 8, head[8] | head[9] << 8
        os.makedirs(WORK, exist_ok=True)  # not made when the benchmark's photo is used
        raw = os.path.join(WORK, "photo.raw")
        if not os.path.exists(raw):
            with open(raw + ".part", "wb") as f:
                # Values within pxraster's own map of 16 colours.
                f.write(bytes((i * 7) & 15 for i in range(65536)) * (width * height // 65536 + 1))
            os.rename(raw + ".part", raw)
        rgb_path = os.path.join(WORK, "photo.rgb")
        if not os.path.exists(rgb_path):
            with open(rgb_path + ".part", "wb") as f:
                row = bytes((x * 5 + (x >> 4) * 3) & 255 for x in range(width * 3))
                for y in range(height):
                    f.write(row[y % 97:] + row[:y % 97])
            os.rename(rgb_path + ".part", rgb_path)
        script = os.path.join(WORK, "photo.txt")
        if not os.path.exists(script):
            # A description of a two-colour picture as large as the photo.
            with open(script + ".part", "w") as f:
                f.write("screen width %d\nscreen height %d\nscreen colors 2\n\n"
                        "screen map\n\trgb 000 000 000 is 0\n\trgb 255 255 255 is 1\nend\n\n"
                        "image # 1\nimage left 0\nimage top 0\nimage bits %d by %d\n"
                        % (width, height, width, height))
                row = "".join("01"[(x >> 3) & 1] for x in range(width + 16))
                for y in range(height):
                    f.write(row[y % 16:y % 16 + width] + "\n")
            os.rename(script + ".part", script)
        w, h = str(width), str(height)
        runs = [
            ("pxpass", [], src, []),
            ("pxsoak", [], src, []),
            ("pxscript", ["-q", script], b"", []),
            ("pxquant", ["-q", "-s", w, h, "-1", rgb_path], b"", []),
            ("pxraster", ["-q", "-s", w, h, raw], b"", []),
            ("pxpage", ["-q"], src, []),
            ("pxdotprint", ["-q"], src, []),
            ("pxdotprint", ["-q", "-p", "{dir}/printer.bin", src], b"", ["printer.bin"]),
            ("pxcrop", ["-q", "-i", "100", "100", "3999", "2999"], src, []),
            ("pxmirror", ["-q", "-r"], src, []),
            ("pxscale", ["-q", "-s", "0.5"], src, []),
            ("pxweave", ["-q", "-i"], src, []),
            ("pxplace", ["-q", "-s", "4200", "3100"], src, []),
            ("pxmerge", ["-q", src, src], b"", []),
            ("pxbundle", ["-q", src, HAT], b"", []),
            ("pxbundle", ["-q", "-d", "{dir}/part", src], b"", ["part01.gif"]),
            ("pxlayer", [], src, []),
            # An animation read whole: its images are decoded one after the
            # other and all held at once, so a limit can be met part way in.
            ("pxlayer", [], BIG, []),
            # Its input is a line of text: the longest banner it makes.
            ("pxbanner", ["-q", "-t", "M" * 254], b"", []),
        ]
        for program, args, stdin, named in runs:
            free = run(program, args, stdin, named, timeout=300)
            self.assertEqual((free.status, free.err), (0, ""), "%s %s: %r" % (program, args, free))
            for limit in LIMITS:
                with self.subTest(program=program, args=args, limit_mib=limit // MiB):
                    r = run(program, args, stdin, named, limit=limit, timeout=300)
                    self.assertGreaterEqual(r.status, 0, "died by signal %d" % -r.status)
                    if r.status == 0:
                        self.assertEqual(r.out, free.out)
                        self.assertEqual(r.files, free.files)
                    else:
                        self.assertNotEqual(r.err.strip(), "", r)


if __name__ == "__main__":
    pxtest.main()
