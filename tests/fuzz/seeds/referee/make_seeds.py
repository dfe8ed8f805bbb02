#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_referee into this folder. Each is read both
as a GIF file (decoded by both decoders) and as a description of images to
encode (see Describe in fuzz_referee.cpp): GIFs reaching transparency,
interlacing, local maps, indexes past the map and a background index, and
descriptions of images of every map depth. Run: python3 make_seeds.py

Files named differ-* are inputs the fuzzer found, kept as they were found:
differ-code-size-0-block-cut-after-the-pixels.gif is an image of code size 0
whose first sub-block runs past the end of the file after its last pixel
(the target once missed its code size there and compared it)."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "support"))
import pxtest  # noqa: E402

MAP4 = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]


def gce(flags, transparent):
    return pxtest.gif_extension(0xF9, [bytes([flags, 0, 0, transparent])])


SEEDS = {
    # Index 2 transparent, on a screen larger than the image, background 3.
    "transparent.gif": pxtest.gif_file(6, 5, MAP4, [
        gce(0x01, 2), pxtest.gif_image(4, 3, bytes(i % 4 for i in range(12)), left=1, top=1)],
        background=3),
    # A second control extension clears the transparency of the first.
    "transparency-cleared.gif": pxtest.gif_file(3, 3, MAP4, [
        gce(0x01, 1), gce(0x08, 1), pxtest.gif_image(3, 3, bytes(i % 4 for i in range(9)))]),
    # Interlaced, with a local map of 16 greys and a global map of 4.
    "interlaced-local.gif": pxtest.gif_file(7, 11, MAP4, [
        pxtest.gif_image(7, 11, bytes((i * 5) % 16 for i in range(77)), interlace=True,
                         local_map=pxtest.gray_map(16))]),
    # Indexes past a map of 2 colours (code size 3).
    "past-the-map.gif": pxtest.gif_file(4, 2, MAP4[:2], [
        pxtest.gif_image(4, 2, bytes([0, 1, 5, 7, 1, 0, 6, 2]), code_size=3)]),
    # LZW code size 0 under a map: stb_image reads its codes otherwise.
    "code-size-0-mapped.gif": pxtest.gif_file(4, 1, MAP4, [
        pxtest.raw_image(4, 1, 0, pxtest.pack_codes([(1, 1), (0, 1), (0, 2), (3, 3), (2, 3)]))]),
    # LZW code size 11 (both decoders read sizes 9 to 11).
    "code-size-11.gif": pxtest.gif_file(16, 8, pxtest.gray_map(256), [
        pxtest.gif_image(16, 8, bytes((i * 37) % 256 for i in range(128)), code_size=11)]),
    # Descriptions to encode: 3 images of depth 8, interlaced, local maps.
    "encode-three.bin": bytes([2 | (7 << 2), 9, 40, 40, 0b011, 1, 2, 17, 5, 0b101 | (3 << 3), 77, 4, 4,
                               1, 30, 0b110 | (7 << 3), 5, 0, 0]) + bytes(range(0, 256, 3)),
    "encode-depth1.bin": bytes([0, 200, 33, 9, 0b001, 0, 0]) + bytes([0x55, 0xaa, 0x0f]),
}

for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
