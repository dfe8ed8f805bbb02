"""Every program that reads its input from standard input says so in one line
on standard error when that is a terminal, before anything is typed; in a
pipe it prints nothing more than it always did. The terminal is a
pseudo-terminal: what is typed there (ended by Ctrl-D) is what a pipe
carries in the second run of each case."""

import os
import pty
import select
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

EOF = b"\x04"  # Ctrl-D at the start of a line: the end of the terminal's input
NOT_GIF = "\nGIF error: not a GIF file (\"standard input\").\n"
GIF = "a GIF file"


def note(name, what, aside=""):
    return "%s: reading %s from standard input%s\n" % (name, what, aside)


NAMES_IGNORED = " (file names are ignored)"
ARGUMENTS_IGNORED = " (arguments are ignored)"

# program, arguments, what is typed, the line on a terminal (None: none),
# then what follows it on standard error and the exit status, as in a pipe.
CASES = [
    ("pxpass", ["in.gif"], EOF, note("pxpass", GIF, ARGUMENTS_IGNORED), NOT_GIF, 1),
    ("pxpass", ["-h"], EOF, note("pxpass", GIF, ARGUMENTS_IGNORED), NOT_GIF, 1),
    ("pxsoak", ["in.gif"], EOF, note("pxsoak", GIF, ARGUMENTS_IGNORED), NOT_GIF, 1),
    ("pxlayer", ["anim.gif"], EOF, note("pxlayer", GIF, NAMES_IGNORED), NOT_GIF, 1),
    ("pxbanner", ["-q", "t.txt"], b"Hi\n" + EOF, note("PxBanner", "the text", NAMES_IGNORED),
     "", 0),
    ("pxscript", ["-d"], EOF, note("pxscript", GIF), NOT_GIF, 1),
    ("pxscript", [], b"screen width 1\nscreen height 1\n" + EOF,
     note("pxscript", "a text description"), "", 0),
    ("pxquant", ["-q", "-s", "1", "1"], b"abc" + EOF, note("PxQuant", "RGB pixels"), "", 0),
    ("pxraster", ["-q", "-s", "1", "1"], b"\x07" + EOF, note("PxRaster", "raw pixels"), "", 0),
    ("pxpage", ["-q"], EOF, note("PxPage", GIF), NOT_GIF, -1),
    ("pxdotprint", ["-q"], EOF, note("PxDotPrint", GIF), NOT_GIF, -1),
    ("pxcrop", ["-q", "-i", "0", "0", "1", "1"], EOF, note("PxCrop", GIF), NOT_GIF, 1),
    ("pxmirror", ["-q", "-r"], EOF, note("PxMirror", GIF), NOT_GIF, 1),
    ("pxscale", ["-q"], EOF, note("PxScale", GIF), NOT_GIF, 1),
    ("pxweave", ["-q"], EOF, note("PxWeave", GIF), NOT_GIF, 1),
    ("pxplace", ["-q"], EOF, note("PxPlace", GIF), NOT_GIF, 1),
    ("pxbundle", ["-q", "-d", "part"], EOF, note("PxBundle", GIF), NOT_GIF, 1),
    # A named input leaves the terminal alone: no line, nothing to type.
    ("pxcrop", ["-q", "-i", "0", "0", "1", "1", "PJW"], b"", None, "", 0),
    ("pxscript", ["-d", "PJW"], b"", None, "", 0),
    # Help ends the run before any input is read.
    ("pxcrop", ["-h"], b"", None, None, 0),
]


def run_on_terminal(name, args, typed, cwd, timeout=30):
    """Runs a program with a pseudo-terminal as standard input. Before typing,
    waits until the program has printed a first line on standard error, or
    has ended; returns (status, stdout, stderr, what came before typing)."""
    master, slave = pty.openpty()
    p = subprocess.Popen([pxtest.tool(name)] + args, stdin=slave, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, cwd=cwd)
    os.close(slave)
    try:
        before = b""
        deadline = time.monotonic() + timeout
        while not before.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([p.stderr], [], [], left)[0]:
                raise AssertionError("%s %s waits silently on a terminal" % (name, args))
            chunk = os.read(p.stderr.fileno(), 4096)
            if not chunk:
                break
            before += chunk
        if typed and p.poll() is None:
            os.write(master, typed)
        out, rest = p.communicate(timeout=timeout)
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
        os.close(master)
    return p.returncode, out, (before + rest).decode("latin-1"), before.decode("latin-1")


class TerminalInputTest(pxtest.TestCase):

    def test_a_terminal_on_standard_input_is_named_at_once(self):
        pjw = pxtest.corpus("real", "pjw-thumbnail.gif")
        for name, args, typed, line, err, status in CASES:
            args = [pjw if a == "PJW" else a for a in args]
            with self.subTest(program=name, args=args), pxtest.temp_dir() as work:
                code, out, full, before = run_on_terminal(name, args, typed, work)
                self.assertEqual(code, status & 0xFF, full)
                # The same input through a pipe: the same output and messages
                # without the line.
                piped = pxtest.run(name, args, stdin=typed.replace(EOF, b""), cwd=work)
                self.assertStatus(piped, status)
                self.assertEqual(out, piped.out)
                if line is None:
                    self.assertNotIn("standard input", full)
                    self.assertEqual(full, piped.err)
                    continue
                self.assertEqual(before, line)  # printed before anything was typed
                self.assertEqual(full, line + err)
                self.assertEqual(piped.err, err)


if __name__ == "__main__":
    pxtest.main()
