"""Every program's command-line refusals and help, in tables: the message,
the usage where one is printed, the exit status, nothing on standard output
and no file made. The frame's rules themselves (precedence, -q, negative
numbers) are in test_frame.py."""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

USAGE = {
    "pxbanner": 'Usage: PxBanner [-q] [-s ClrMapSize] [-f FGClr] [-c R G B] [-t "Text"] [-h]\n',
    "pxbundle": "Usage: PxBundle [-q] [-a] [-d OutFileName] [-h] GifFile(s)\n",
    "pxcrop": "Usage: PxCrop [-q] [-c] [-i Xmin Ymin Xmax Ymax] [-n n Xmin Ymin Xmax Ymax] [-h]"
              " GifFile\n",
    "pxdotprint": "Usage: PxDotPrint [-q] [-d DitherSize] [-t BWThreshold] [-m Mapping] [-i] [-n] "
                  "[-p PrinterName] [-h] GifFile\n",
    "pxlayer": "Usage: pxlayer [-t TransparentColor] [-h]\n",
    "pxmerge": "Usage: PxMerge [-q] [-m MaskGIFFile] [-h] GifFile\n",
    "pxmirror": "Usage: PxMirror [-q] [-r] [-l] [-x] [-y] [-h] GifFile\n",
    "pxpage": "Usage: PxPage [-q] [-x] [-y] [-s SizeX SizeY] [-p PosX PosY] [-i] [-n #Copies] [-h]"
              " GifFile\n",
    "pxquant": "Usage: PxQuant [-q] [-c #Colors] [-1] -s Width Height [-h] RGBFile\n",
    "pxraster": "Usage: PxRaster [-q] -s Width Height [-p ColorMapFile] [-h] RawFile\n",
    "pxscale": "Usage: PxScale [-q] [-S X Y] [-s Scale] [-x XScale] [-y YScale] [-h] GifFile\n",
    "pxscript": "Usage: pxscript [-q] [-d] [-t Characters] [-h] GifFile(s)\n",
    "pxweave": "Usage: PxWeave [-q] [-i] [-s] [-h] GifFile\n",
}
PRINTED = {"pxbanner": "PxBanner", "pxbundle": "PxBundle", "pxcrop": "PxCrop",
           "pxdotprint": "PxDotPrint", "pxlayer": "pxlayer", "pxmerge": "PxMerge",
           "pxmirror": "PxMirror", "pxpage": "PxPage", "pxquant": "PxQuant",
           "pxraster": "PxRaster", "pxscale": "PxScale", "pxscript": "pxscript",
           "pxweave": "PxWeave"}

GOOD = pxtest.corpus("real", "hippopotamus.regular.gif")
SMALL_GIF = pxtest.gif_file(4, 2, pxtest.gray_map(4),
                            [pxtest.gif_image(4, 2, [0, 1, 2, 3, 3, 2, 1, 0])])


def parse(text, context):
    return "Error in command line parsing - %s - '%s'.\n" % (text, context)


def own(program, text):
    return "\n%s: %s\n" % (PRINTED[program], text)


ONE_FILE = "Error in command line parsing - one GIF file please."
TWO_FILES = "Error in command line parsing - two GIF file please."
AT_LEAST_TWO = "At list two GIF files are required to assembly operation."
ONE_OF_I_N = "Exactly one of [-i ...] && [-n ...] please."
CROP_I = ["-i", "1", "1", "2", "2"]

# program, arguments, standard input, message before the usage. Every case
# exits with status 1.
REFUSALS = [
    ("pxbanner", ["-z", "-h"], b"", parse("Undefined option Found", "-z")),
    ("pxbanner", ["-f", "x"], b"", parse("Failed on reading number", "-f")),
    ("pxbundle", [], b"", own("pxbundle", AT_LEAST_TWO)),
    ("pxbundle", [GOOD], b"", own("pxbundle", AT_LEAST_TWO)),
    ("pxbundle", ["-a", GOOD], b"", own("pxbundle", AT_LEAST_TWO)),
    ("pxbundle", ["-d", "p", GOOD, GOOD], b"", own("pxbundle", ONE_FILE)),
    ("pxbundle", ["-z", GOOD, GOOD], b"", parse("Undefined option Found", "-z")),
    ("pxbundle", ["-d"], b"", parse("Failed on reading number", "-d")),
    ("pxcrop", [], SMALL_GIF, own("pxcrop", ONE_OF_I_N)),
    ("pxcrop", ["-c"], SMALL_GIF, own("pxcrop", ONE_OF_I_N)),
    ("pxcrop", CROP_I + ["-n", "1", "1", "1", "2", "2"], SMALL_GIF, own("pxcrop", ONE_OF_I_N)),
    ("pxcrop", CROP_I + ["a.gif", "b.gif"], b"", own("pxcrop", ONE_FILE)),
    ("pxcrop", ["-i", "1", "x"], b"", parse("Failed on reading number", "-i")),
    ("pxdotprint", ["a.gif", "b.gif"], b"", own("pxdotprint", ONE_FILE)),
    ("pxlayer", ["-q"], SMALL_GIF, parse("Undefined option Found", "-q")),
    ("pxlayer", ["-t"], SMALL_GIF, parse("Failed on reading number", "-t")),
    ("pxlayer", ["-t", "x"], SMALL_GIF, parse("Failed on reading number", "-t")),
    ("pxmerge", [], b"", own("pxmerge", TWO_FILES)),
    ("pxmerge", ["a.gif"], b"", own("pxmerge", TWO_FILES)),
    ("pxmerge", ["a", "b", "c"], b"", own("pxmerge", TWO_FILES)),
    ("pxmerge", ["-x", "a", "b"], b"", parse("Undefined option Found", "-x")),
    ("pxmirror", ["a.gif", "b.gif"], b"", own("pxmirror", ONE_FILE)),
    ("pxpage", ["a.gif", "b.gif"], b"", own("pxpage", ONE_FILE)),
    ("pxpage", ["-z"], b"", parse("Undefined option Found", "-z")),
    # -s is mandatory, and a parse error wins over -h.
    ("pxquant", ["-q"], b"\x00" * 12, parse("Fail to satisfy", "-s")),
    ("pxquant", ["-h"], b"", parse("Fail to satisfy", "-s")),
    ("pxquant", ["-s", "2", "2", "a", "b"], b"", own("pxquant", ONE_FILE)),
    ("pxraster", ["-h"], b"", parse("Fail to satisfy", "-s")),
    ("pxraster", ["-s", "1", "1", "a", "b"], b"", own("pxraster", ONE_FILE)),
    ("pxscale", ["a.gif", "b.gif"], b"", own("pxscale", ONE_FILE)),
    ("pxscript", ["a.txt", "b.txt"], b"",
     own("pxscript", "Error in command line parsing - one  text input please.")),
    ("pxscript", ["-t", "abc"], b"screen width 1\n",
     own("pxscript", "Error in command line parsing - -t invalid without -d.")),
    ("pxscript", ["-z"], b"", parse("Undefined option Found", "-z")),
    ("pxweave", ["a.gif", "b.gif"], b"", own("pxweave", ONE_FILE)),
    ("pxweave", ["-z"], b"", parse("Undefined option Found", "-z")),
]

# program, arguments, standard input, the program's own message: a value
# given on the command line is refused before the input is read, exit -3,
# without the usage. Those that depend on the input (a clip larger than the
# image, a position off the page for the screen's shape) are with their
# programs' tests, and so is pxbundle's part-file prefix.
VALUE_REFUSALS = [
    # The range check wins over empty input, an error of its own.
    ("pxbanner", ["-f", "0"], b"", "Foregound (-f) should be in the range 1..255, aborted."),
    ("pxbanner", ["-f", "256"], b"", "Foregound (-f) should be in the range 1..255, aborted."),
    ("pxbanner", ["-s", "0"], b"", "ColorMapSize (-s) should be in the range 1..8, aborted."),
    ("pxbanner", ["-s", "9"], b"", "ColorMapSize (-s) should be in the range 1..8, aborted."),
    ("pxbanner", ["-f", "0", "-s", "9"], b"",
     "Foregound (-f) should be in the range 1..255, aborted."),
    # A negative lower bound would cut outside the row.
    ("pxcrop", ["-q", "-i", "-1", "0", "5", "5"], SMALL_GIF, "Clip bounds must not be negative."),
    ("pxcrop", ["-q", "-i", "0", "-3", "5", "5"], SMALL_GIF, "Clip bounds must not be negative."),
    ("pxcrop", ["-q", "-i", "5", "5", "-2", "1"], SMALL_GIF, "Clip bounds must not be negative."),
    ("pxdotprint", ["-t", "101", "/nonexistent/in.gif"], b"", "Threshold not in 0..100 percent."),
    ("pxdotprint", ["-t", "-1", "/nonexistent/in.gif"], b"", "Threshold not in 0..100 percent."),
    ("pxlayer", ["-t", "256"], SMALL_GIF,
     "Transparent color must be a color index from 0 to 255."),
    ("pxlayer", ["-t", "-1"], SMALL_GIF, "Transparent color must be a color index from 0 to 255."),
    ("pxmirror", ["-r", "-x", "/no/such/file.gif"], b"", "Only one of -r, -l, -x, -y please."),
    ("pxmirror", ["-l", "-y", "-x", "/no/such/file.gif"], b"",
     "Only one of -r, -l, -x, -y please."),
    ("pxmirror", ["-r", "-l", "-x", "-y", "/no/such/file.gif"], b"",
     "Only one of -r, -l, -x, -y please."),
    ("pxpage", ["-q", "-n", "0"], SMALL_GIF, "Number of copies must be at least 1."),
    ("pxpage", ["-q", "-n", "-2"], SMALL_GIF, "Number of copies must be at least 1."),
    ("pxpage", ["-q", "-s", "0", "5"], SMALL_GIF, "Size specified must be positive."),
    ("pxpage", ["-q", "-s", "5", "-1"], SMALL_GIF, "Size specified must be positive."),
    ("pxpage", ["-q", "-s", "nan", "5"], SMALL_GIF, "Size specified must be positive."),
] + [
    # A GIF colour map has 2 to 256 entries; the 6 bytes are a whole 2 x 1
    # picture.
    ("pxquant", ["-c", bits, "-s", "2", "1"], bytes(6),
     "Color bits (-c) should be in the range 1..8, aborted.")
    for bits in ("0", "9", "-1", "16", "31", "-2147483648")
] + [
    ("pxquant", ["-s", width, height], bytes(6),
     "Width and Height (-s) should be in the range 1..65535, aborted.")
    for width, height in (("0", "1"), ("1", "0"), ("-5", "5"), ("5", "-1"), ("65536", "1"),
                          ("1", "70000"), ("2147483647", "2147483647"))
] + [
    ("pxraster", ["-s", width, height], bytes(100),
     "Width and Height (-s) should be in the range 1..65535, aborted.")
    for width, height in (("0", "5"), ("5", "0"), ("-3", "2"), ("2", "-1"), ("65536", "1"),
                          ("1", "65536"), ("2147483647", "2147483647"))
] + [
    ("pxscale", ["-q", "-s", "0"], SMALL_GIF, "Scales must be greater than zero."),
    ("pxscale", ["-q", "-x", "-2"], SMALL_GIF, "Scales must be greater than zero."),
    ("pxscale", ["-q", "-y", "0", "-x", "3"], SMALL_GIF, "Scales must be greater than zero."),
    ("pxscale", ["-q", "-s", "nan"], SMALL_GIF, "Scales must be greater than zero."),
    ("pxscale", ["-q", "-S", "0", "10"], SMALL_GIF, "Screen size must be from 1 to 65535 pixels."),
    ("pxscale", ["-q", "-S", "10", "-4"], SMALL_GIF,
     "Screen size must be from 1 to 65535 pixels."),
    ("pxscale", ["-q", "-S", "70000", "10"], SMALL_GIF,
     "Screen size must be from 1 to 65535 pixels."),
]

# program, arguments: -h prints the banner and the usage, exit 0, whatever
# the file count.
HELP = [
    ("pxbanner", ["-h"]),
    ("pxbundle", ["-h"]),
    ("pxcrop", ["-h"]),
    ("pxdotprint", ["-h", "a.gif", "b.gif"]),
    ("pxlayer", ["-h"]),
    ("pxmerge", ["-h", "only-one.gif"]),
    ("pxmirror", ["-h"]),
    ("pxpage", ["-h", "a.gif", "b.gif"]),
    ("pxquant", ["-h", "-s", "2", "2"]),
    ("pxquant", ["-h", "-s", "2", "2", "a", "b"]),
    ("pxraster", ["-s", "1", "1", "-h", "a", "b"]),
    ("pxscale", ["-h"]),
    ("pxscript", ["-h", "a", "b"]),
    ("pxweave", ["-h", "a.gif", "b.gif"]),
]


def banner(program):
    return re.compile(
        re.escape(PRINTED[program]) + r" Version 4\.0, \tpx developers,\t"
        r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d{4},   "
        r"[0-2]\d:[0-5]\d:[0-5]\d\n"
        r"\(c\) 2026 the px developers; free to use and share\.\n")


class CommandLines(pxtest.TestCase):
    def run_in_empty_folder(self, program, args, stdin):
        """Runs the program in a folder of its own; checks it made no file there."""
        with pxtest.temp_dir() as d:
            r = pxtest.run(program, args, stdin=stdin, cwd=d)
            self.assertEqual(os.listdir(d), [])
        self.assertEqual(r.out, b"")
        return r

    def test_refusals_print_the_message_and_the_usage(self):
        for program, args, stdin, message in REFUSALS:
            with self.subTest(program=program, args=args):
                r = self.run_in_empty_folder(program, args, stdin)
                self.assertStatus(r, 1)
                self.assertEqual(r.err, message + USAGE[program])

    def test_value_refusals_print_the_message_alone(self):
        for program, args, stdin, message in VALUE_REFUSALS:
            with self.subTest(program=program, args=args):
                r = self.run_in_empty_folder(program, args, stdin)
                self.assertStatus(r, -3)
                self.assertEqual(r.err, own(program, message))

    def test_help_prints_the_banner_and_the_usage(self):
        for program, args in HELP:
            with self.subTest(program=program, args=args):
                r = self.run_in_empty_folder(program, args, b"")
                self.assertStatus(r, 0)
                m = banner(program).match(r.err)
                self.assertIsNotNone(m, r.err)
                self.assertEqual(r.err[m.end():], USAGE[program])

    def test_both_tables_cover_every_program_but_pxplace(self):
        # pxplace, the frame's own example, is in test_frame.py.
        self.assertEqual({case[0] for case in REFUSALS}, set(USAGE))
        self.assertEqual({case[0] for case in HELP}, set(USAGE))


if __name__ == "__main__":
    pxtest.main()
