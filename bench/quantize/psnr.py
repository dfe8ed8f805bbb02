#!/usr/bin/python3
"""PSNR between two raw RGB pictures of the same size.

Usage: psnr.py WIDTH HEIGHT reference.rgb other.rgb

Both files hold WIDTH x HEIGHT interleaved RGB triples (other may also be a
GIF or PNG, decoded with Pillow). The mean squared error is taken over all
three channels of every pixel; PSNR = 10 log10(255^2 / MSE).
"""
import math
import sys

from PIL import Image, ImageChops


def load(path, size):
    with open(path, "rb") as f:
        head = f.read(8)
    if head[:3] == b"GIF" or head[:4] == b"\x89PNG":
        im = Image.open(path).convert("RGB")
        if im.size != size:
            sys.exit("%s is %dx%d, not %dx%d" % ((path,) + im.size + size))
        return im
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 3 * size[0] * size[1]:
        sys.exit("%s is too short" % path)
    return Image.frombytes("RGB", size, data[:3 * size[0] * size[1]])


def psnr(a, b):
    hist = ImageChops.difference(a, b).histogram()  # 3 x 256 bins
    sq = sum(hist[c * 256 + d] * d * d for c in range(3) for d in range(256))
    mse = sq / (3.0 * a.size[0] * a.size[1])
    return float("inf") if mse == 0 else 10 * math.log10(255.0 * 255.0 / mse)


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    size = (int(sys.argv[1]), int(sys.argv[2]))
    print("%.2f" % psnr(load(sys.argv[3], size), load(sys.argv[4], size)))


if __name__ == "__main__":
    main()
