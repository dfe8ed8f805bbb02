#!/usr/bin/python3
"""Two builds of the programs side by side, in alternating runs.

    /usr/bin/python3 bench/side_by_side.py --a DIR --b DIR [--runs N] [--only JOB[,JOB...]]

Runs each job with the programs of build A, then of build B, N times in
turn (so that a busy machine slows both alike), and prints the median wall
time of each, the ratio B / A, and the spread of A's runs (the largest
minus the smallest over the median), the noise a ratio has to clear. The
jobs are the everyday ones on the inputs bench/compare/run.py makes in
bench/work/ (run it once first) and on the small files of the wild corpus
(../shared/corpus/wild, under 50 KB), each of which is one job run over all
of them.
"""

import argparse
import glob
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WORK = os.path.join(HERE, "work")
WILD = os.path.join(ROOT, "..", "shared", "corpus", "wild")


def jobs():
    photo, screen = os.path.join(WORK, "photo.gif"), os.path.join(WORK, "screen.gif")
    photo_i, anim = os.path.join(WORK, "photo-i.gif"), os.path.join(WORK, "anim.gif")
    J = [
        ("pxsoak photo", ["pxsoak"], photo),
        ("pxweave -i photo", ["pxweave", "-q", "-i"], photo),
        ("pxweave photo-i", ["pxweave", "-q"], photo_i),
        ("pxweave -i screen", ["pxweave", "-q", "-i"], screen),
        ("pxmirror -r photo", ["pxmirror", "-q", "-r"], photo),
        ("pxscale -s 0.5 photo", ["pxscale", "-q", "-s", "0.5"], photo),
        ("pxcrop photo", ["pxcrop", "-q", "-i", "0", "0", "999", "999"], photo),
        ("pxsoak anim", ["pxsoak"], anim),
        ("pxlayer anim", ["pxlayer"], anim),
        ("pxmirror -r anim", ["pxmirror", "-q", "-r"], anim),
    ]
    small = sorted(f for f in glob.glob(os.path.join(WILD, "*.gif")) if os.path.getsize(f) < 50000)
    for name, args in (("pxpass", ["pxpass"]), ("pxsoak", ["pxsoak"]), ("pxmirror -r", ["pxmirror", "-q", "-r"]),
                       ("pxscale -s 0.5", ["pxscale", "-q", "-s", "0.5"])):
        J.append(("%s, %d small files" % (name, len(small)), args, small))
    return J


def run_once(bin_dir, args, inputs):
    files = inputs if isinstance(inputs, list) else [inputs]
    cmd = [os.path.join(bin_dir, args[0])] + args[1:]
    start = time.perf_counter()
    for f in files:
        with open(f, "rb") as stdin:
            subprocess.run(cmd, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--a", required=True, help="programs of build A (before)")
    ap.add_argument("--b", required=True, help="programs of build B (after)")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--only", default="")
    opt = ap.parse_args()
    only = [s for s in opt.only.split(",") if s]
    print("%-34s %9s %9s %7s %7s" % ("job", "A (s)", "B (s)", "B/A", "noise"))
    for name, args, inputs in jobs():
        if only and not any(o in name for o in only):
            continue
        if not isinstance(inputs, list) and not os.path.exists(inputs):
            print("%-34s missing input: run bench/compare/run.py once" % name)
            continue
        a, b = [], []
        for _ in range(opt.runs):
            a.append(run_once(opt.a, args, inputs))
            b.append(run_once(opt.b, args, inputs))
        ma, mb = statistics.median(a), statistics.median(b)
        print("%-34s %9.4f %9.4f %7.3f %7.3f" % (name, ma, mb, mb / ma, (max(a) - min(a)) / ma))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
