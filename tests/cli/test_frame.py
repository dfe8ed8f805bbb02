"""The frame around the programs with options, through pxplace's command line:
parse errors, the file-count rule, help and banner, exit statuses, -q."""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

USAGE = ("Usage: PxPlace [-q] [-s Width Height] [-i Left Top] [-n n Left Top] [-h] GifFile\n")
BANNER = re.compile(
    r"PxPlace Version 4\.0, \tpx developers,\t"
    r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d{4},   "
    r"[0-2]\d:[0-5]\d:[0-5]\d\n"
    r"\(c\) 2026 the px developers; free to use and share\.\n")
ONE_FILE = "\nPxPlace: Error in command line parsing - one GIF file please.\n"
SMALL = pxtest.gif_file(4, 2, pxtest.gray_map(4),
                        [pxtest.gif_image(4, 2, [0, 1, 2, 3, 3, 2, 1, 0])])


def parse_error(text, context):
    return "Error in command line parsing - %s - '%s'.\n" % (text, context)


class FrameTest(pxtest.TestCase):

    def assertRefused(self, args, err, status=1, stdin=SMALL):
        r = pxtest.run("pxplace", args, stdin=stdin)
        self.assertStatus(r, status)
        self.assertEqual(r.err, err)
        self.assertEqual(r.out, b"")

    def test_parse_errors_print_the_error_and_the_usage(self):
        cases = [
            (["-z"], parse_error("Undefined option Found", "-z")),
            (["in.gif", "-q"], parse_error("None option Found", "in.gif")),
            (["-q", "-s", "1", "2", "-q"], parse_error("Undefined option Found", "-q")),
            (["-"], parse_error("Undefined option Found", "-")),
            (["-s", "1", "x"], parse_error("Failed on reading number", "-s")),
            (["-n", "2", "3"], parse_error("Failed on reading number", "-n")),
            (["-i"], parse_error("Failed on reading number", "-i")),
            # A parse error wins over -h, and no banner is printed.
            (["-h", "-z", "a.gif", "b.gif"], parse_error("Undefined option Found", "-z")),
            (["-h", "a.gif", "-h"], parse_error("None option Found", "a.gif")),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                self.assertRefused(args, err + USAGE)

    def test_two_file_names_are_refused_even_when_missing(self):
        for args in (["no-such-1.gif", "no-such-2.gif"],
                     ["-q", "-s", "5", "5", "a", "b", "c"]):
            with self.subTest(args=args):
                self.assertRefused(args, ONE_FILE + USAGE)

    def test_help_prints_banner_and_usage(self):
        for args in (["-h"], ["-h", "a.gif", "b.gif", "c.gif"], ["-q", "-hx", "-s", "1", "2"]):
            with self.subTest(args=args):
                r = pxtest.run("pxplace", args, stdin=SMALL)
                self.assertStatus(r, 0)
                self.assertEqual(r.out, b"")
                m = BANNER.match(r.err)
                self.assertIsNotNone(m, r.err)
                self.assertEqual(r.err[m.end():], USAGE)

    def test_help_flag_cleared_is_no_help(self):
        r = pxtest.run("pxplace", ["-h-"], stdin=SMALL)
        self.assertStatus(r, 0)
        self.assertEqual(r.err, "")
        self.assertSamePictures(r.out, SMALL)

    def test_negative_numbers_are_parameters(self):
        r = pxtest.run("pxplace", ["-s", "9", "8", "-n", "-1", "3", "4"], stdin=SMALL)
        self.assertStatus(r, 0)
        self.assertEqual(r.err, "")
        g = pxtest.gif_decode(r.out)
        self.assertEqual((g.width, g.height), (9, 8))
        self.assertEqual((g.images[0].left, g.images[0].top), (0, 0))

    def test_quiet_keeps_messages_and_library_errors(self):
        r = pxtest.run("pxplace", ["-q", "a", "b"])
        self.assertStatus(r, 1)
        self.assertEqual(r.err, ONE_FILE + USAGE)
        r = pxtest.run("pxplace", ["-q"], stdin=b"not a gif at all")
        self.assertStatus(r, 1)
        self.assertIn("GIF error", r.err)
        self.assertEqual(r.out, b"")

    def test_quiet_run_prints_nothing(self):
        r = pxtest.run("pxplace", ["-q", "-i", "1", "1"], stdin=SMALL)
        self.assertStatus(r, 0)
        self.assertEqual(r.err, "")

    def test_missing_input_file_is_a_library_failure(self):
        with pxtest.temp_dir() as d:
            r = pxtest.run("pxplace", [os.path.join(d, "absent.gif")])
        self.assertStatus(r, 1)
        self.assertTrue(r.err.startswith("\nGIF error: "), r.err)
        self.assertEqual(r.out, b"")

    def test_library_messages_name_the_file_and_the_reason(self):
        # Each on one line: a name's control characters, quotes and
        # backslashes are escaped.
        with pxtest.temp_dir() as d:
            odd = 'odd\nname "q" \\\x01.gif'
            with open(os.path.join(d, odd), "wb") as f:
                f.write(b"not a gif")
            cases = [
                (["missing.gif"],
                 '\nGIF error: cannot open the input file "missing.gif": No such file or directory.\n'),
                (["."], '\nGIF error: cannot read the input ".": Is a directory.\n'),
                ([odd], '\nGIF error: not a GIF file ("odd\\nname \\"q\\" \\\\\\x01.gif").\n'),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    r = pxtest.run("pxcrop", ["-q", "-i", "0", "0", "9", "9"] + args, cwd=d)
                    self.assertStatus(r, 1)
                    self.assertEqual(r.err, message)


if __name__ == "__main__":
    pxtest.main()
