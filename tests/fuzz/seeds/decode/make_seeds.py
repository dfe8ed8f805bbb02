"""Writes the seed inputs of fuzz_decode next to this script: small GIFs that
reach the decoder's corners (code sizes 0 and 1, a full table without a
clear, interlacing, extensions without data or with many blocks, missing end
codes, 1-byte sub-blocks). Run: python3 make_seeds.py"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "support"))
import pxtest  # noqa: E402


def full_table():
    codes = [(256, 9)]
    for i in range(1, 3840):
        codes.append((i % 251, 9 if i <= 255 else 10 if i <= 767 else 11 if i <= 1791 else 12))
    codes += [(258, 12), (300, 12), (256, 12), (7, 9), (258, 9), (257, 9)]
    return pxtest.pack_codes(codes), 3839 + 4 + 3


MAP4 = [(0, 0, 0), (255, 0, 0), (0, 255, 0), (0, 0, 255)]
lzw, n = full_table()
SEEDS = {
    "code-size-0.gif": pxtest.gif_file(4, 1, None, [
        pxtest.raw_image(4, 1, 0, pxtest.pack_codes([(1, 1), (0, 1), (0, 2), (3, 3), (2, 3)]))]),
    "code-size-1.gif": pxtest.gif_file(4, 1, MAP4, [
        pxtest.raw_image(4, 1, 1, pxtest.pack_codes([(2, 2), (1, 2), (0, 3), (4, 3), (3, 3)]))]),
    "full-table-no-clear.gif": pxtest.gif_file(n, 1, None, [pxtest.raw_image(n, 1, 8, lzw)]),
    "interlaced.gif": pxtest.gif_file(5, 9, MAP4, [
        pxtest.gif_image(5, 9, bytes((i // 5) % 4 for i in range(45)), interlace=True)]),
    "extensions.gif": pxtest.gif_file(3, 2, MAP4, [
        b"!\xf9\x00",
        pxtest.gif_extension(0xFF, [b"NETSCAPE2.0", b"\x01\x00\x00"]),
        pxtest.gif_image(3, 2, b"\x00\x01\x02\x03\x02\x01", local_map=pxtest.gray_map(16)),
        pxtest.gif_extension(0xFE, [b"a", b"bc", b"def"])]),
    "no-end-code.gif": pxtest.gif_file(3, 1, MAP4, [
        pxtest.raw_image(3, 1, 2, pxtest.pack_codes([(4, 3), (1, 3), (2, 3), (3, 3)]), block=1)]),
    "two-images-first-not-clear.gif": pxtest.gif_file(4, 2, MAP4, [
        pxtest.raw_image(4, 1, 2, pxtest.pack_codes([(1, 3), (2, 3), (6, 3), (5, 4)])),
        pxtest.raw_image(2, 2, 2, pxtest.pack_codes([(4, 3), (3, 3), (3, 3), (6, 3), (5, 4)]), flags=0x40)]),
    # A 0x0 image with a little data, then a comment: the whole-file writer
    # once put the comment between the image's descriptor and its data.
    "zero-area-then-comment.gif": pxtest.gif_file(2, 2, MAP4, [
        pxtest.raw_image(0, 0, 2, pxtest.pack_codes([(4, 3), (1, 3), (5, 3)])),
        pxtest.gif_extension(0xFE, [b"hi"])]),
}

for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
