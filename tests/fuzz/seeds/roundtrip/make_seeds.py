#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_roundtrip into this folder.

Input layout: flags (images - 1 in flags % 3, depth - 1 in (flags >> 2) % 8,
0xe0 all set: also try a refused line value), screen colour seed,
background; then per image: width % 65, height % 65, mode (bit 0 interlace,
bit 1 EGifPutLine in pieces, bit 2 local map with depth 1 + (mode >> 3) % 8,
bits 3-7 all set without bit 1: values past the map), local colour seed when
bit 2 is set, piece, left, top, extra (bit 0: width 0, bit 1: height 0,
bit 2: a comment of (extra >> 3) % 20 bytes after the image); the bytes that
follow give the pixels.
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def flags(images, depth, refused=False):
    """The first flags byte that reads as these images, depth and refusal."""
    return next(v for v in range(256)
                if v % 3 == images - 1 and (v >> 2) % 8 == depth - 1 and ((v & 0xe0) == 0xe0) == refused)


SEEDS = {
    # One 8x8 picture of depth 1, interlaced, written in pieces of 3.
    "one-interlaced-lines.bin": bytes([flags(1, 1), 5, 1, 8, 8, 0b011, 2, 0, 0, 0]) + bytes(range(64)),
    # Three images of depth 8: plain by lines, interlaced whole, local map of depth 4.
    "three-images.bin": bytes([flags(3, 8), 9, 200,
                               17, 5, 0b010, 16, 1, 2, 0,
                               33, 33, 0b001, 0, 0, 0, 0,
                               64, 64, 0b111 | (3 << 3), 77, 96, 4, 4, 0]) + bytes(range(255, 0, -3)),
    # Images with no pixels: width 0, then height 0, then 1x1.
    "empty-images.bin": bytes([flags(3, 2), 1, 3,
                               0, 9, 0b011, 1, 0, 0, 0,
                               9, 0, 0b000, 1, 1, 1, 0,
                               1, 1, 0b010, 1, 0, 0, 0, 3]),
    # Empty images each followed by a comment (with data, then without), and
    # a last image whose comment is a trailing record: each written in its
    # place, by lines, whole and by EGifSpew.
    "empty-images-comments.bin": bytes([flags(3, 2), 1, 3,
                                        5, 5, 0b011, 1, 0, 0, 0b011 | 4 | (2 << 3),
                                        5, 5, 0b000, 1, 1, 1, 0b001 | 4 | (20 << 3),
                                        2, 2, 0b010, 1, 0, 0, 0b010 | 4 | (3 << 3), 3]),
    # Whole-image write with values past a map of depth 2: the code size widens.
    "wide-values.bin": bytes([flags(1, 2), 4, 0, 40, 40, 0xf8, 10, 0, 0, 0]) + bytes(range(0, 256, 7)),
    # A line value past the code size is refused.
    "refused-value.bin": bytes([flags(2, 3, refused=True), 6, 2,
                                12, 7, 0b010, 5, 0, 0, 0,
                                3, 3, 0b001, 1, 0, 0, 0]) + bytes([1, 2, 3, 4, 5, 6, 7]),
    # Long runs of one value: the code table fills and clears.
    "runs.bin": bytes([flags(1, 8), 2, 0, 64, 64, 0b010, 96, 0, 0, 0]) + bytes([0] * 200 + [255] * 3),
}

for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)
