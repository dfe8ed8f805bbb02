"""Reading ahead: the streaming programs give the same bytes, messages and
exit status on one thread and on three (where a large image's lines are
decoded ahead on a thread of their own), on a large picture whole, cut short
and damaged."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

JOBS = (("pxmirror", ["-r"]), ("pxweave", ["-i"]), ("pxscale", ["-s", "0.5"]))


def run_on_threads(program, args, stdin, threads):
    os.environ["PX_THREADS"] = threads
    try:
        r = pxtest.run(program, args, stdin=stdin)
    finally:
        del os.environ["PX_THREADS"]
    return r


class ReadAheadTest(pxtest.TestCase):
    @classmethod
    def setUpClass(cls):
        # harvesters.gif (1165x859) enlarged to 1747x1288, 2.25 Mpx: past the
        # size from which lines are read ahead.
        r = pxtest.run("pxscale", ["-q", "-s", "1.5"],
                       stdin=pxtest.corpus("real", "harvesters.gif"))
        assert r.status == 0, r
        cls.big = r.out

    def variants(self):
        big = self.big
        yield "whole", big
        for k in (1, 5, 11, 17):
            cut = len(big) * k // 20
            yield "cut at %d" % cut, big[:cut]
        damaged = bytearray(big)
        for at in range(len(big) // 3, len(big) - 2, 255 * 97):
            damaged[at] ^= 0x5a
        yield "bytes flipped", bytes(damaged)
        for k in (3, 9):
            damaged = bytearray(big)
            at = len(big) * k // 10
            damaged[at:at + 4] = b"\xff\xff\xff\xff"
            yield "bad codes at %d" % at, bytes(damaged)

    def test_one_thread_and_three_give_the_same(self):
        failures = 0
        for name, data in self.variants():
            for program, args in JOBS:
                with self.subTest(input=name, program=program):
                    one = run_on_threads(program, args, data, "1")
                    three = run_on_threads(program, args, data, "3")
                    self.assertEqual(one.status, three.status)
                    self.assertEqual(one.err, three.err)
                    self.assertTrue(one.out == three.out, "%d and %d bytes out"
                                    % (len(one.out), len(three.out)))
                    if name == "whole":
                        self.assertStatus(one, 0)
                    failures += one.status != 0
        # The cuts and damage reach the failures they are meant to.
        self.assertGreaterEqual(failures, 3 * len(JOBS))


if __name__ == "__main__":
    pxtest.main()
