#!/usr/bin/env python3
"""Coded image data per file of the real corpus: pxsoak against gifsicle.

    python3 bench/compare/corpus_sizes.py [--bin build/bin] [files...]

Both programs read each file and write it back; the script sums the bytes of
the image records (descriptor, local map, coded data) of each output, so that
records a peer drops or keeps (an all-default graphic control extension, the
header version) do not count, and prints ours / gifsicle per file and in all.
"""

import argparse
import glob
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def image_bytes(data):
    """Bytes of the image records of a GIF file."""
    pos = 13
    if data[10] & 0x80:
        pos += 3 << ((data[10] & 7) + 1)
    total = 0
    while pos < len(data) and data[pos] != 0x3B:
        start = pos
        if data[pos] == 0x21:
            pos += 2
        elif data[pos] == 0x2C:
            flags = data[pos + 9]
            pos += 10
            if flags & 0x80:
                pos += 3 << ((flags & 7) + 1)
            pos += 1
        else:
            break
        while pos < len(data) and data[pos]:
            pos += data[pos] + 1
        pos += 1
        if data[start] == 0x2C:
            total += pos - start
    return total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(SOURCE, "build", "bin"))
    parser.add_argument("files", nargs="*")
    args = parser.parse_args()
    files = args.files or sorted(glob.glob(os.path.join(SOURCE, "tests", "fixtures", "corpus", "real", "*.gif")))
    ours_total = peer_total = 0
    print("%-40s %10s %10s %7s" % ("file", "pxsoak", "gifsicle", "ratio"))
    for path in files:
        with open(path, "rb") as f:
            src = f.read()
        ours = subprocess.run([os.path.join(args.bin, "pxsoak")], input=src, capture_output=True)
        peer = subprocess.run(["gifsicle", "--no-warnings"], input=src, capture_output=True)
        if ours.returncode != 0 or peer.returncode != 0:
            print("%-40s failed (pxsoak %d, gifsicle %d)" % (os.path.basename(path), ours.returncode, peer.returncode))
            continue
        a, b = image_bytes(ours.stdout), image_bytes(peer.stdout)
        ours_total += a
        peer_total += b
        print("%-40s %10d %10d %7.4f" % (os.path.basename(path), a, b, a / b))
    if peer_total:
        print("%-40s %10d %10d %7.4f" % ("all", ours_total, peer_total, ours_total / peer_total))
    return 0


if __name__ == "__main__":
    sys.exit(main())
