#!/usr/bin/python3
"""How each program's cost grows with the picture.

    /usr/bin/python3 bench/scaling.py [--runs N] [--sizes 1,4,16,64] [--only PROGRAM,...] [--bin DIR]

Makes the photo (harvesters.gif enlarged with a Lanczos filter and reduced to
256 colours, by Pillow) at 1, 4, 16 and 64 megapixels, once, in
bench/work/scaling/, then runs every program on each size and prints the
median wall time per megapixel, that figure against the smallest one of the
program across the sizes, and the peak memory (maximum resident set). The
wall time is counted from the program's start: the median time this script
takes to start and reap a program that does nothing (/bin/true, through the
same /usr/bin/time) is measured first and taken off every run; it is
printed. Time
per megapixel should stay within 1.2 times its smallest value, and the
programs that stream should keep flat memory. Needs python3-pil (Debian's
package). Left out: pxscript (its dump of a 256-colour
picture needs an alphabet of 256 characters), pxbanner and pxraster (they
make pictures from text and raw pixels, not from the photo).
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

# harvesters.gif is 1165x859 (1.0 Mpx); each size is a scale of it.
BASE = (1165, 859)

# name, arguments ({in} the photo, {in2} the photo again, {rgb} its raw RGB,
# {w} {h} its size), whether the program reads standard input, streams.
PROGRAMS = [
    ("pxpass", "", True, True),
    ("pxsoak", "", True, False),
    ("pxplace", "-s {w} {h} {in}", False, True),
    ("pxcrop", "-q -i 0 0 499 499 {in}", False, True),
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
    from PIL import Image
    os.makedirs(WORK, exist_ok=True)
    scale = mpx ** 0.5
    w, h = round(BASE[0] * scale), round(BASE[1] * scale)
    gif = os.path.join(WORK, "photo%d.gif" % mpx)
    rgb = os.path.join(WORK, "photo%d.rgb" % mpx)
    if not os.path.exists(rgb) or not os.path.exists(gif):
        print("making", gif, file=sys.stderr)
        big = Image.open(HARVESTERS).convert("RGB").resize((w, h), Image.LANCZOS)
        with open(rgb, "wb") as f:
            f.write(big.tobytes())
        big.quantize(256, dither=Image.Dither.NONE).save(gif, interlace=False)
    return {"in": gif, "in2": gif, "rgb": rgb, "w": w, "h": h}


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="1,4,16,64")
    ap.add_argument("--only", default="")
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    a = ap.parse_args()
    sizes = [int(s) for s in a.sizes.split(",")]
    photos = {mpx: make_photo(mpx) for mpx in sizes}
    start = statistics.median(measure("/bin/true", [], None)[0] for _ in range(max(a.runs, 9)))
    print("starting and reaping a program that does nothing: %.4f s, taken off every time" % start)
    only = set(a.only.split(",")) - {""}
    print("%-11s %5s %9s %8s %6s %9s" % ("program", "Mpx", "wall s", "s/Mpx", "ratio", "peak MiB"))
    worst = 0.0
    for name, template, on_stdin, streams in PROGRAMS:
        if only and name not in only:
            continue
        rows = []
        for mpx in sizes:
            p = photos[mpx]
            args = [x.format(**p) for x in template.split()]
            runs = [measure(os.path.join(a.bin, name), args, p["in"] if on_stdin else None)
                    for _ in range(a.runs)]
            wall = max(statistics.median(r[0] for r in runs) - start, 1e-6)
            rss = max(r[1] for r in runs)
            real = p["w"] * p["h"] / 1e6
            rows.append((mpx, wall, wall / real, rss))
        least = min(r[2] for r in rows)
        for mpx, wall, per, rss in rows:
            ratio = per / least if least > 0 else 0
            worst = max(worst, ratio)
            print("%-11s %5d %9.4f %8.4f %6.2f %9.1f%s" % (name, mpx, wall, per, ratio, rss / 1024,
                                                        "  (streams)" if streams else ""))
    print("largest ratio: %.2f" % worst)


if __name__ == "__main__":
    main()
