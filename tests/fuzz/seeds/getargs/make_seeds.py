#!/usr/bin/env python3
"""Writes the seed inputs of fuzz_getargs next to this script (this script is
replayed as an input too, harmlessly). Byte 0 picks the mode: 0 a program's
control string (byte 1 picks which), 1 a control string built from the bytes
up to the first newline, 2 a raw control string up to the first newline; the
rest, split at NUL bytes, is the argument vector."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def args(*a):
    return b"\0".join(x.encode() for x in a)


SEEDS = {
    "place_full": bytes([0, 12]) + args("-q", "-s", "640", "480", "-i", "-5", "7", "-n", "3",
                                        "1", "2", "in.gif"),
    "place_errors": bytes([0, 12]) + args("-q", "-q", "x", "-"),
    "quant_missing": bytes([0, 5]) + args("-c", "16", "-1", "rgb"),
    "page_reals": bytes([0, 2]) + args("-s", "1.5e3", "  7", "-p", "nan", "-inf", "-n", "12abc"),
    "banner_text": bytes([0, 4]) + args("-t", "", "-c", "1", "2"),
    "layer_files": bytes([0, 13]) + args("-t", "3", "a", "b", "-h"),
    "built_lists": bytes([1, 0xA3, 0x30, 0x35, 0x11, 0x7F]) + b"\n" +
    args("-l", "1", "-2", "0x10", "", "-a", "1.5", "x", "-F", "f1"),
    "raw_control": bytes([2]) + b"P q%- s!-W|H!d!d x%-!z t%- !- Last" + b"\n" +
    args("-q", "-s", "9", "-x", "5"),
}

for name, data in SEEDS.items():
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
