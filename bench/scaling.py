#!/usr/bin/python3
"""How each program's cost grows with the picture.

    /usr/bin/python3 bench/scaling.py [--runs N] [--sizes 1,4,16,64] [--only PROGRAM,...] [--bin DIR]

Makes the photo at 1, 4, 16 and 64 megapixels, once, in bench/work/scaling/:
harvesters.gif (1165x859, 1.0 Mpx) reduced to 256 colours by Pillow, tiled
2x2, 4x4 and 8x8 with every other tile mirrored, so that every size holds
the same picture content per pixel (an enlarged photo gets smoother as it
grows and codes to fewer bytes per pixel, which would flatter the large
sizes). Also makes a 16x16 crop of it. Then runs every program on each size
and prints the median wall time per megapixel, that figure against the
smallest one of the program across the sizes, and the peak memory (maximum
resident set).

The wall time is counted from the program's start: the median time this
script takes to start and reap a program that does nothing (/bin/true,
through the same /usr/bin/time) is taken off every run. What a program
costs whatever the picture (loading the C++ runtime, parsing, setting up)
is measured on the 16x16 crop and printed as "fixed ms"; the last column is
the ratio with that fixed cost taken off too, the cost of the work alone
(left out, "-", where the run takes less than twice the fixed cost).
Small sizes are run more often (at least 25 runs at 1 Mpx), since their
times are a few milliseconds.

Time per megapixel should stay within 1.2 times its smallest value, and the
programs that stream should keep flat memory. Needs python3-pil (Debian's
package). Left out: pxscript (its dump of a 256-colour picture needs an
alphabet of 256 characters), pxbanner and pxraster (they make pictures
from text and raw pixels, not from the photo).
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WORK = os.path.join(ROOT, "bench", "work", "scaling")
HARVESTERS = os.path.join(ROOT, "tests", "fixtures", "corpus", "real", "harvesters.gif")

# harvesters.gif is 1165x859 (1.0 Mpx); size n is n tiles of it.
BASE = (1165, 859)

# name, arguments ({in} the photo, {in2} the photo again, {rgb} its raw RGB,
# {w} {h} its size), whether the program reads standard input, streams.
PROGRAMS = [
    ("pxpass", "", True, True),
    ("pxsoak", "", True, False),
    ("pxplace", "-s {w} {h} {in}", False, True),
    ("pxcrop", "-q -i 0 0 {cw} {ch} {in}", False, True),
    ("pxscale", "-q -s 0.5 {in}", False, True),
    ("pxweave", "-q -i {in}", False, False),
    ("pxmirror", "-q -r {in}", False, False),
    ("pxmerge", "-q {in} {in2}", False, True),
    ("pxlayer", "", True, False),
    ("pxbundle", "-q {in} {in2}", False, True),
    ("pxpage", "-q {in}", False, False),
    ("pxdotprint", "-q {in}", False, False),
    ("pxquant", "-q -1 -s {w} {h} {rgb}", False, False),
]


def make_photo(mpx):
    """The photo at mpx megapixels (mpx a square: 1, 4, 16, 64), or with mpx
    0 its 16x16 corner."""
    from PIL import Image, ImageOps
    os.makedirs(WORK, exist_ok=True)
    gif = os.path.join(WORK, "tiles%d.gif" % mpx)
    rgb = os.path.join(WORK, "tiles%d.rgb" % mpx)
    side = round(mpx ** 0.5)
    w, h = (BASE[0] * side, BASE[1] * side) if mpx else (16, 16)
    if not os.path.exists(rgb) or not os.path.exists(gif):
        print("making", gif, file=sys.stderr)
        tile = Image.open(HARVESTERS).convert("RGB").quantize(256, dither=Image.Dither.NONE)
        if mpx:
            big = Image.new("P", (w, h))
            big.putpalette(tile.getpalette())
            mirrored = ImageOps.mirror(tile)
            for y in range(side):
                for x in range(side):
                    big.paste(mirrored if (x + y) % 2 else tile, (x * BASE[0], y * BASE[1]))
        else:
            big = tile.crop((0, 0, w, h))
        with open(rgb, "wb") as f:
            f.write(big.convert("RGB").tobytes())
        big.save(gif, interlace=False)
    # pxcrop keeps a quarter of the picture, so that its output grows too.
    return {"in": gif, "in2": gif, "rgb": rgb, "w": w, "h": h,
            "cw": max(w // 2 - 1, 0), "ch": max(h // 2 - 1, 0)}


def measure(binary, args, stdin_path):
    """Wall seconds and peak resident kilobytes of one run (the latter from
    /usr/bin/time, since a child forked from Python starts with Python's
    pages); exits when the program fails."""
    timing = os.path.join(WORK, "time.txt")
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    start = time.perf_counter()
    p = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", timing, binary] + args, stdin=stdin,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=WORK)
    wall = time.perf_counter() - start
    if stdin_path:
        stdin.close()
    if p.returncode != 0:
        sys.exit("%s %s failed: %s" % (binary, " ".join(args), p.stderr.decode("latin-1")))
    return wall, int(open(timing).read().split()[-1])


def median_time(a, name, template, on_stdin, photo, runs, start):
    args = [x.format(**photo) for x in template.split()]
    times = [measure(os.path.join(a.bin, name), args, photo["in"] if on_stdin else None)
             for _ in range(runs)]
    return max(statistics.median(t[0] for t in times) - start, 1e-6), max(t[1] for t in times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="1,4,16,64")
    ap.add_argument("--only", default="")
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    a = ap.parse_args()
    sizes = [int(s) for s in a.sizes.split(",")]
    photos = {mpx: make_photo(mpx) for mpx in sizes + [0]}
    start = statistics.median(measure("/bin/true", [], None)[0] for _ in range(max(a.runs, 25)))
    print("starting and reaping a program that does nothing: %.4f s, taken off every time" % start)
    only = set(a.only.split(",")) - {""}
    print("%-11s %5s %9s %8s %6s %9s %9s %6s" % ("program", "Mpx", "wall s", "s/Mpx", "ratio",
                                                 "peak MiB", "fixed ms", "work"))
    worst = worstWork = 0.0
    for name, template, on_stdin, streams in PROGRAMS:
        if only and name not in only:
            continue
        fixed = median_time(a, name, template, on_stdin, photos[0], max(a.runs, 25), start)[0]
        rows = []
        for mpx in sizes:
            runs = max(a.runs, min(25, a.runs * 16 // mpx))
            wall, rss = median_time(a, name, template, on_stdin, photos[mpx], runs, start)
            real = photos[mpx]["w"] * photos[mpx]["h"] / 1e6
            # The work alone; none when the fixed cost is within the noise of the run.
            work = (wall - fixed) / real if wall > 2 * fixed else None
            rows.append((mpx, wall, wall / real, rss, work))
        least = min(r[2] for r in rows)
        works = [r[4] for r in rows if r[4] is not None]
        for mpx, wall, per, rss, work in rows:
            ratio = per / least
            worst = max(worst, ratio)
            shown = "-"
            if work is not None:
                worstWork = max(worstWork, work / min(works))
                shown = "%.2f" % (work / min(works))
            print("%-11s %5d %9.4f %8.4f %6.2f %9.1f %9.2f %6s%s" %
                  (name, mpx, wall, per, ratio, rss / 1024, fixed * 1000, shown,
                   "  (streams)" if streams else ""))
    print("largest ratio: %.2f; of the work alone: %.2f" % (worst, worstWork))


if __name__ == "__main__":
    main()
