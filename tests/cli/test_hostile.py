"""Every program against hostile input and failing outputs.

- malformed corpus files and real files cut short at many offsets: no death
  by signal (a sanitizer report aborts, so it counts too), a failure status
  the program documents, a message on standard error, and nothing on
  standard output for the programs that read their input whole first;
- outputs that cannot be written (/dev/full, a missing folder): a failure
  status and a message, never 0;
- bombs (a tiny file declaring a 65535x65535 screen and image): a quick
  failure, not gigabytes of memory. Each bomb run has 5 seconds and an
  address space of 256 MB (a program that runs out of it says so, and that
  fails the test); a sanitizer build gets no address-space limit and 120 s.
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pxtest  # noqa: E402

GOOD = pxtest.corpus("real", "hippopotamus.regular.gif")

# name, arguments (INPUT stands for the file), failure statuses, whether the
# program reads its input whole before writing anything, input on stdin.
# pxpass, pxplace and pxbundle copy coded data without decoding it, so a
# bomb is just another image to them.
PROGRAMS = [
    ("pxpass", [], {1}, False, True),
    ("pxsoak", [], {1}, True, True),
    ("pxplace", ["-s", "100", "100", "INPUT"], {1}, False, False),
    ("pxscript", ["-d", "INPUT"], {1}, False, False),
    ("pxcrop", ["-q", "-i", "0", "0", "5", "5", "INPUT"], {1, -3}, False, False),
    ("pxmirror", ["-q", "-r", "INPUT"], {1, -3}, False, False),
    ("pxscale", ["-q", "-s", "0.5", "INPUT"], {1, -3}, False, False),
    ("pxscale", ["-q", "INPUT"], {1, -3}, False, False),
    ("pxscale", ["-q", "-s", "3", "INPUT"], {1, -3}, False, False),
    ("pxscale", ["-q", "-S", "1", "1", "INPUT"], {1, -3}, False, False),
    ("pxweave", ["-q", "-i", "INPUT"], {1}, False, False),
    ("pxpage", ["-q", "INPUT"], {-1, -2, -3}, True, False),
    ("pxdotprint", ["-q", "INPUT"], {-1, -2, -3}, True, False),
    ("pxmerge", ["-q", "INPUT", GOOD], {1, -3}, False, False),
    ("pxbundle", ["-q", "-a", "INPUT", GOOD], {1, -3}, False, False),
    ("pxbundle", ["-q", "-d", "part", "INPUT"], {1, -3}, False, False),
    ("pxlayer", [], {1, -3}, True, True),
]

COPIES_CODED_DATA = {"pxpass", "pxplace", "pxbundle"}
# Programs whose output, when they succeed, shows the input's pictures.
KEEPS_PICTURES = {"pxweave"}

TRUNCATED = ["hippopotamus.interlaced.gif", "animated-red-blue.gif", "hat.gif"]


BOMB_MEMORY_MB = 256
# The sanitizers make each allocation cost time in proportion to its size
# (they write its shadow memory when it is made and again when it is freed):
# pxquant's three 4 GiB planes took 4 s on a machine where a page fault is
# cheap and 29-33 s, almost all of it in the kernel, where it is not (the
# same program without sanitizers: 0.02 s). So their build gets more time.
BOMB_SECONDS = 120 if pxtest.SANITIZED else 5
# What a program or the library says when memory runs out.
OUT_OF_MEMORY = ("Failed to allocate", "out of memory")


def run_on(case, data, workdir, timeout=60, memory_mb=None):
    name, args, _, _, on_stdin = case
    path = os.path.join(workdir, "input.gif")
    with open(path, "wb") as f:
        f.write(data)
    argv = [path if a == "INPUT" else a for a in args]
    for entry in os.listdir(workdir):
        if entry != "input.gif":
            os.remove(os.path.join(workdir, entry))
    return pxtest.run(name, argv, stdin=data if on_stdin else b"", cwd=workdir, timeout=timeout,
                      memory_mb=memory_mb)


def truncations(data):
    """Cut points: inside the header, screen and first descriptor, then spread over the file."""
    cuts = {0, 3, 6, 10, 12, 13, 14, 20, 30}
    step = max(1, len(data) // 16)
    cuts.update(range(40, len(data), step))
    # Short of the last data byte (the end code's): a cut one byte short of
    # the last terminator, after the end code, is read as complete.
    cuts.add(len(data) - 3)
    # An end where a record should begin is read as the trailer: not a truncation.
    return sorted(c for c in cuts - set(pxtest.record_starts(data)) if c < len(data))


class HostileInput(pxtest.TestCase):
    def check(self, case, data, label, may_succeed):
        name, _, failures, whole_first, _ = case
        with pxtest.temp_dir() as workdir:
            r = run_on(case, data, workdir)
        allowed = {s & 0xFF for s in failures}
        if may_succeed:
            allowed.add(0)
        self.assertIn(r.status, allowed, "%s on %s: %r" % (name, label, r))
        if r.status != 0:
            self.assertTrue(r.err.strip(), "%s on %s failed without a message" % (name, label))
            if whole_first:
                self.assertEqual(r.out, b"", "%s on %s wrote before failing" % (name, label))
        elif name in KEEPS_PICTURES:
            self.assertSamePictures(r.out, data)

    @pxtest.slow
    def test_malformed_corpus_files(self):
        edge = sorted(os.listdir(pxtest.CORPUS_EDGE))
        for case in PROGRAMS:
            for entry in edge:
                with self.subTest(program=case[0], args=case[1], file=entry):
                    # Valid corner cases may succeed; malformed ones must fail cleanly.
                    self.check(case, pxtest.read(os.path.join(pxtest.CORPUS_EDGE, entry)), entry, True)

    @pxtest.slow
    def test_truncated_real_files(self):
        for case in PROGRAMS:
            for entry in TRUNCATED:
                data = pxtest.read(pxtest.corpus("real", entry))
                for cut in truncations(data):
                    with self.subTest(program=case[0], args=case[1], file=entry, cut=cut):
                        # pxmerge reads only the first image of each file.
                        self.check(case, data[:cut], "%s cut at %d" % (entry, cut),
                                   case[0] == "pxmerge")


def bombs():
    """Tiny files declaring 65535x65535 pixels with almost no data: (name,
    data, whether a decoding program may succeed on it)."""
    head = b"GIF89a" + bytes([0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0]) + b"\0\0\0\xff\xff\xff"
    small_head = b"GIF89a" + bytes([4, 0, 4, 0, 0x80, 0, 0]) + b"\0\0\0\xff\xff\xff"
    big_image = bytes([0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 2, 2, 0x4C, 0x01, 0])
    one_pixel = bytes([0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0])
    return [("screen and image", head + big_image + b";", False),
            ("image alone", small_head + big_image + b";", False),
            ("screen alone", head + one_pixel + b";", True)]


class Bombs(pxtest.TestCase):
    @classmethod
    def setUpClass(cls):
        if pxtest.SANITIZED:
            print("sanitizer build: bombs run without the %d MB address-space limit, "
                  "with %d s each" % (BOMB_MEMORY_MB, BOMB_SECONDS), file=sys.stderr)

    def bounded(self, label, runner):
        """runner() under the time limit; a timeout fails the test."""
        try:
            return runner()
        except subprocess.TimeoutExpired:
            self.fail("%s: still running after %d s" % (label, BOMB_SECONDS))

    @pxtest.slow
    def test_bomb_fails_quickly_in_bounded_memory(self):
        for label, data, valid in bombs():
            for case in PROGRAMS:
                name = case[0]
                with self.subTest(bomb=label, program=name, args=case[1]):
                    with pxtest.temp_dir() as workdir:
                        r = self.bounded(name, lambda: run_on(case, data, workdir, BOMB_SECONDS,
                                                              BOMB_MEMORY_MB))
                    allowed = {s & 0xFF for s in case[2]}
                    if valid or name in COPIES_CODED_DATA:
                        allowed.add(0)
                    self.assertIn(r.status, allowed, r)
                    for words in OUT_OF_MEMORY:
                        self.assertNotIn(words, r.err, "%s ran out of its %d MB: %r"
                                         % (name, BOMB_MEMORY_MB, r))

    def test_generators_with_the_largest_sizes_and_tiny_inputs(self):
        cases = [("pxquant", ["-q", "-1", "-s", "65535", "65535"], bytes(48), -3),
                 ("pxraster", ["-q", "-s", "65535", "65535"], bytes(48), 3),
                 ("pxscript", [], b"screen width 65535\nscreen height 65535\nscreen map\n"
                  b"\trgb 0 0 0 is a\n\trgb 255 255 255 is b\nend\nimage\n"
                  b"\timage bits 65535 by 65535\nabababab\n", 1)]
        for name, args, stdin, status in cases:
            with self.subTest(program=name):
                r = self.bounded(name, lambda: pxtest.run(name, args, stdin=stdin, timeout=BOMB_SECONDS,
                                                          memory_mb=BOMB_MEMORY_MB))
                self.assertStatus(r, status)
                self.assertTrue(r.err.strip(), r)


def failing_output_cases():
    """(name, args, stdin) for every program writing to standard output."""
    gif = pxtest.read(GOOD)
    cases = [(c[0], [GOOD if a == "INPUT" else a for a in c[1]], gif if c[4] else b"")
             for c in PROGRAMS if "-d" not in c[1]]
    cases.append(("pxscript", [], b"screen width 2\nscreen height 1\nscreen map\n"
                  b"\trgb 0 0 0 is a\n\trgb 255 255 255 is b\nend\nimage\n\tpixels\nab\n"))
    cases.append(("pxquant", ["-q", "-s", "4", "4"], bytes(range(48))))
    cases.append(("pxraster", ["-q", "-s", "4", "4"], bytes(16)))
    cases.append(("pxbanner", ["-q", "-t", "Hi"], b""))
    return cases


class FailingOutputs(pxtest.TestCase):
    def test_full_disk_is_an_error(self):
        for name, args, stdin in failing_output_cases():
            with self.subTest(program=name, args=args):
                with open("/dev/full", "wb") as full:
                    p = subprocess.run([pxtest.tool(name)] + args, input=stdin, stdout=full,
                                       stderr=subprocess.PIPE, timeout=60)
                self.assertGreater(p.returncode, 0, "%s: status %d on a full disk" % (name, p.returncode))
                self.assertTrue(p.stderr.strip(), "%s failed on a full disk without a message" % name)

    def test_outputs_in_a_missing_folder(self):
        cases = [("pxbundle", ["-q", "-d", "/nonexistent-px-folder/part", GOOD]),
                 ("pxdotprint", ["-q", "-p", "/nonexistent-px-folder/printer", GOOD])]
        for name, args in cases:
            with self.subTest(program=name):
                r = pxtest.run(name, args)
                self.assertNotEqual(r.status, 0, r)
                self.assertTrue(r.err.strip(), r)


if __name__ == "__main__":
    pxtest.main()
