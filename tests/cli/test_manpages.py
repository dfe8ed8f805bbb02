"""The manual pages and the README: every program has its page, each page's
SYNOPSIS is the program's own usage line, the pages have their sections, and
every example in the pages and the README runs as written. The library's
page, pxgif(3), shows a C program: it is examples/gifgrey.c word for word
(the install test compiles and runs that file), and its SYNOPSIS declares
what pxgif.h declares.

Reads the roff sources directly, so nothing but python3 is needed (groff is
not). The examples run under a shell in a scratch folder that holds a link to
the source tree's tests/ folder, as a reader's checkout would; an example
block that needs a tool from outside the suite which is not installed
(ImageMagick, Ghostscript) is skipped.
"""

import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

MAN = os.path.join(pxtest.SOURCE, "docs", "man")
README = os.path.join(pxtest.SOURCE, "README.md")

# Section 3 pages and the example program each shows first.
LIBRARY_PAGES = {"pxgif.3": os.path.join(pxtest.SOURCE, "examples", "gifgrey.c")}
HEADER = os.path.join(pxtest.SOURCE, "common", "pxgif.h")

PROGRAMS = ["pxpass", "pxsoak", "pxscript", "pxquant", "pxraster", "pxbanner",
            "pxpage", "pxdotprint", "pxcrop", "pxmirror", "pxscale", "pxweave",
            "pxplace", "pxmerge", "pxbundle", "pxlayer"]
NO_OPTIONS = {"pxpass", "pxsoak"}
SECTION1 = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS",
            "DIAGNOSTICS", "EXAMPLES", "SEE ALSO"]
# Programs from outside the suite that examples may use when installed.
OPTIONAL_TOOLS = ["convert", "identify", "gs", "parallel"]

ESCAPES = [("\\-", "-"), ("\\(dq", '"'), ("\\(aq", "'"), ("\\(mu", "x"),
           ("\\(bu", "*"), ("\\ ", " "), ("\\&", ""), ("\\c", "")]


def unescape(text):
    """Roff text to plain text: font changes dropped, escapes resolved."""
    text = re.sub(r"\\f[BIRP]", "", text)
    out = []
    i = 0
    while i < len(text):
        if text.startswith("\\e", i):
            out.append("\\")
            i += 2
            continue
        for escape, plain in ESCAPES:
            if text.startswith(escape, i):
                out.append(plain)
                i += len(escape)
                break
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def macro_args(rest):
    """The arguments of a macro line, double quotes grouping words."""
    return [m.group(1) if m.group(1) is not None else m.group(2)
            for m in re.finditer(r'"((?:[^"]|"")*)"|(\S+)', rest)]


def text_of(line):
    """The plain text a source line contributes (macros that only format)."""
    if not line.startswith("."):
        return unescape(line)
    name, _, rest = line[1:].partition(" ")
    args = macro_args(rest)
    if name in ("B", "I"):
        return unescape(" ".join(args))
    if name in ("BR", "RB", "IR", "RI", "BI", "IB"):
        return unescape("".join(args))
    return ""


def read_page(name):
    with open(os.path.join(MAN, name), encoding="utf-8") as f:
        return f.read().splitlines()


def sections(lines):
    """Section name -> its source lines, in page order."""
    result = {}
    current = None
    for line in lines:
        if line.startswith(".SH "):
            current = unescape(" ".join(macro_args(line[4:])))
            result[current] = []
        elif current is not None:
            result[current].append(line)
    return result


def example_blocks(lines):
    """The .EX/.EE blocks of the EXAMPLES section, as plain shell text."""
    blocks, block = [], None
    for line in sections(lines).get("EXAMPLES", []):
        if line == ".EX":
            block = []
        elif line == ".EE":
            blocks.append("\n".join(block) + "\n")
            block = None
        elif block is not None:
            block.append(unescape(line))
    return blocks


def readme_blocks():
    with open(README, encoding="utf-8") as f:
        return re.findall(r"^```sh\n(.*?)^```$", f.read(), re.S | re.M)


def usage_line(program):
    """The usage line a program prints with -h, without "Usage: "."""
    result = pxtest.run(program, ["-h"])
    for line in result.err.splitlines():
        if line.startswith("Usage: "):
            return line[len("Usage: "):]
    raise AssertionError("%s -h printed no usage line: %r" % (program, result.err))


def built(program):
    return os.access(pxtest.tool(program), os.X_OK)


def words(text):
    return set(re.findall(r"[A-Za-z][\w.-]*", text))


class ManPages(pxtest.TestCase):
    def test_every_program_has_its_page_and_the_overviews_exist(self):
        pages = set(os.listdir(MAN))
        for program in PROGRAMS:
            self.assertIn(program + ".1", pages)
        self.assertIn("pxscript.5", pages)
        self.assertIn("px.7", pages)
        overview = "\n".join(read_page("px.7"))
        for program in PROGRAMS:
            self.assertIn(".BR %s (1)" % program, overview, program)

    def test_synopsis_is_the_usage_line(self):
        for program in PROGRAMS:
            with self.subTest(program=program):
                if not built(program):
                    self.skipTest("%s not built" % program)
                synopsis = " ".join(
                    t for t in (text_of(l) for l in sections(read_page(program + ".1"))["SYNOPSIS"])
                    if t)
                synopsis = " ".join(synopsis.split())
                expected = program if program in NO_OPTIONS else usage_line(program)
                self.assertEqual(synopsis, expected)

    def test_sections_name_line_and_exit_statuses(self):
        for page in sorted(os.listdir(MAN)):
            with self.subTest(page=page):
                lines = read_page(page)
                name, number = page.rsplit(".", 1)
                self.assertTrue(lines[1].startswith(".TH %s %s " % (name.upper(), number)),
                                lines[1])
                found = sections(lines)
                required = SECTION1 if number == "1" else ["NAME", "DESCRIPTION", "EXAMPLES",
                                                           "SEE ALSO"]
                self.assertEqual([s for s in found if s in required], required)
                self.assertRegex(found["NAME"][0], r"^%s \\- \S" % re.escape(name))
                if number == "1":
                    statuses = " ".join(text_of(l) for l in found["EXIT STATUS"])
                    for shell_status in ("255", "254", "253"):
                        self.assertIn(shell_status, statuses)

    def test_see_also_names_existing_pages(self):
        pages = set(os.listdir(MAN))
        for page in sorted(pages):
            with self.subTest(page=page):
                text = " ".join(text_of(l) for l in sections(read_page(page))["SEE ALSO"])
                for name, number in re.findall(r"(px\w*)\((\d)\)", text):
                    self.assertIn("%s.%s" % (name, number), pages)


class LibraryPage(pxtest.TestCase):
    def test_example_is_the_example_program(self):
        for page, source in LIBRARY_PAGES.items():
            with self.subTest(page=page):
                with open(source, encoding="utf-8") as f:
                    self.assertEqual(example_blocks(read_page(page))[0], f.read())

    def test_synopsis_declares_the_header_functions(self):
        with open(HEADER, encoding="utf-8") as f:
            header = re.sub(r"//.*|^#.*", "", f.read(), flags=re.M)
        declared = set(re.findall(r"\b(\w+)\(", header)) - {"PXGIF_PRINTF"}
        declared |= set(re.findall(r"^extern (?:const )?\w+ \w+ (\w+)", header, re.M))
        declared |= set(re.findall(r"^extern int (\w+);", header, re.M))
        lines = sections(read_page("pxgif.3"))["SYNOPSIS"]
        synopsis = " ".join(text_of(l) for l in lines[:lines.index(".fi")])
        shown = set(re.findall(r"(\w+)\(", synopsis))
        shown |= set(re.findall(r"extern [\w ]+? (\w+)[\[;]", synopsis))
        self.assertEqual(sorted(declared - shown), [], "declared but not shown")
        self.assertEqual(sorted(shown - declared), [], "shown but not declared")

    def test_errors_list_the_header_codes(self):
        with open(HEADER, encoding="utf-8") as f:
            codes = re.findall(r"^\s+([DE]_GIF_ERR_\w+) = (\d+),", f.read(), re.M)
        errors = " ".join(text_of(l) for l in sections(read_page("pxgif.3"))["ERRORS"])
        listed = re.findall(r"([DE]_GIF_ERR_\w+) \((\d+)\)", errors)
        self.assertEqual(listed, codes)


class Examples(pxtest.TestCase):
    """Runs the examples as a reader would: each page's blocks in order, in a
    fresh folder prepared with the sample files by the copy command of px(7);
    the README's blocks in order from the top of a source-tree-like folder."""

    def run_script(self, folder, script):
        env = dict(os.environ)
        env["PATH"] = pxtest.BIN + os.pathsep + env.get("PATH", "")
        shell = shutil.which("bash")
        command = [shell, "-e", "-o", "pipefail", "-c", script] if shell else \
            ["sh", "-e", "-c", script]
        p = subprocess.run(command, cwd=folder, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        err = p.stderr.decode("latin-1")
        self.assertEqual(p.returncode, 0, "script failed:\n%s\nstderr:\n%s" % (script, err))
        self.assertNotIn("GIF error", err, script)
        self.assertNotIn("Error in command line parsing", err, script)

    def runnable(self, blocks):
        """The blocks that can run here: those that need a tool from outside
        the suite which is not installed are left out (the examples that use
        one make their own inputs), and a program not built yet ends the list."""
        absent = {t for t in OPTIONAL_TOOLS if not shutil.which(t)}
        unbuilt = {p for p in PROGRAMS if not built(p)}
        taken = []
        for block in blocks:
            if words(block) & unbuilt:
                break
            if not words(block) & absent:
                taken.append(block)
        return taken

    def assertGifsDecode(self, folder):
        for root, _, files in os.walk(folder):
            for name in files:
                if name.endswith(".gif"):
                    pxtest.gif_decode(os.path.join(root, name))

    def scratch(self, tmp):
        os.symlink(os.path.join(pxtest.SOURCE, "tests"), os.path.join(tmp, "tests"))
        return tmp

    @pxtest.slow
    def test_page_examples_run(self):
        setup = example_blocks(read_page("px.7"))[0]
        self.assertIn("cp tests/fixtures/corpus/real/", setup)
        for page in sorted(os.listdir(MAN)):
            if page in LIBRARY_PAGES:
                continue  # C programs, checked by LibraryPage
            blocks = self.runnable(example_blocks(read_page(page)))
            with self.subTest(page=page), pxtest.temp_dir() as tmp:
                folder = self.scratch(tmp)
                self.run_script(folder, setup + "".join(blocks))
                self.assertGifsDecode(folder)

    @pxtest.slow
    def test_readme_examples_run(self):
        blocks = readme_blocks()
        self.assertGreaterEqual(len(blocks), 5)
        with pxtest.temp_dir() as tmp:
            folder = self.scratch(tmp)
            self.run_script(folder, "".join(self.runnable(blocks)))
            self.assertGifsDecode(folder)
            # What the lines of the first screen promise: every frame
            # cropped, and the loop count in front of the backward animation.
            anim = pxtest.gif_decode(os.path.join(folder, "anim.gif"))
            cropped = pxtest.gif_decode(os.path.join(folder, "cropped.gif"))
            self.assertEqual((cropped.width, cropped.height), (20, 16))
            self.assertEqual([(i.width, i.height) for i in cropped.images],
                             [(20, 16)] * len(anim.images))
            backwards = pxtest.gif_decode(os.path.join(folder, "backwards.gif"))
            self.assertEqual(backwards.records[0][:3], anim.records[0][:3])
            self.assertEqual(backwards.records[0][1], 0xFF)
            self.assertEqual([i.pixels for i in backwards.images],
                             [i.pixels for i in anim.images[:1] + anim.images[:0:-1]])


if __name__ == "__main__":
    pxtest.main()
