#!/usr/bin/python3
"""Whole processes on small files, against gifsicle, above the floor of
starting a process.

    /usr/bin/python3 bench/small_files.py [--rounds N] [--bin DIR] [--dir DIR]

For every GIF file under 50 KB in DIR (default the wild corpus beside the
project, ../shared/corpus/wild) that Pillow reads, runs three everyday jobs
with px and with gifsicle, one process per file, and /bin/true as the floor
(what starting and reaping any process costs here), in alternating rounds
so that a busy machine slows all alike. Prints the median over the rounds of
the mean milliseconds per file, and px's time above the floor against
gifsicle's above the floor. Needs gifsicle and python3-pil.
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


def readable(paths):
    from PIL import Image
    keep = []
    for p in paths:
        try:
            with Image.open(p) as im:
                im.load()
            keep.append(p)
        except Exception:
            pass
    return keep


def per_file(cmd, files):
    start = time.perf_counter()
    for f in files:
        with open(f, "rb") as stdin:
            subprocess.run(cmd, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return (time.perf_counter() - start) / len(files) * 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    ap.add_argument("--dir", default=os.path.join(ROOT, "..", "shared", "corpus", "wild"))
    opt = ap.parse_args()
    files = readable(sorted(f for f in glob.glob(os.path.join(opt.dir, "*.gif"))
                            if os.path.getsize(f) < 50000))
    if not files:
        sys.exit("no small GIF files in " + opt.dir)
    b = lambda name: os.path.join(opt.bin, name)
    jobs = [
        ("copy", [b("pxpass")], ["gifsicle"]),
        ("quarter turn", [b("pxmirror"), "-q", "-r"], ["gifsicle", "--rotate-90"]),
        ("half size", [b("pxscale"), "-q", "-s", "0.5"],
         ["gifsicle", "--scale", "0.5", "--resize-method", "sample"]),
    ]
    floor, times = [], {name: ([], []) for name, _, _ in jobs}
    for _ in range(opt.rounds):
        floor.append(per_file(["/bin/true"], files))
        for name, ours, peer in jobs:
            times[name][0].append(per_file(ours, files))
            times[name][1].append(per_file(peer, files))
    f = statistics.median(floor)
    print("%d files under 50 KB that Pillow reads; /bin/true %.2f ms a file" % (len(files), f))
    print("%-14s %10s %12s %20s" % ("job", "px ms", "gifsicle ms", "px/gifsicle above"))
    for name, _, _ in jobs:
        o, p = statistics.median(times[name][0]), statistics.median(times[name][1])
        print("%-14s %10.2f %12.2f %20.2f" % (name, o, p, (o - f) / (p - f)))


if __name__ == "__main__":
    main()
