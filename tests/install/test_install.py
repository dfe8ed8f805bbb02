"""The installed library as another project sees it: `cmake --install` into a
fresh prefix, then the examples of examples/ built against that copy alone,
gifgrey.c and gifpipe.c (C99) with `pkg-config --cflags --libs pxgif` and
every example with CMake's find_package(pxgif), and run on corpus files.

Environment (set by CTest): PX_BUILD (the build tree to install), PX_CMAKE,
PX_CC, PX_VERSION (the project's version), PX_EXAMPLE_FLAGS (sanitizer flags
the library was built with, if any), and pxtest's PX_SOURCE.

With PX_INSTALLED_PREFIX set (/usr, for the Debian packages: .ci/debian),
nothing is installed: the examples are built against the library already
installed there, found the way the system finds it unaided (no
PKG_CONFIG_PATH, LD_LIBRARY_PATH or CMAKE_PREFIX_PATH).
"""

import os
import shlex
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

BUILD = os.environ.get("PX_BUILD", os.path.join(pxtest.SOURCE, "build"))
CMAKE = os.environ.get("PX_CMAKE", "cmake")
CC = os.environ.get("PX_CC", "cc")
VERSION = os.environ.get("PX_VERSION", "")
FLAGS = shlex.split(os.environ.get("PX_EXAMPLE_FLAGS", ""))
EXAMPLES = os.path.join(pxtest.SOURCE, "examples")
INSTALLED = os.environ.get("PX_INSTALLED_PREFIX", "")
INPUTS = ["animated-red-blue.gif", "hippopotamus.interlaced.gif"]


def grey(rgb):
    r, g, b = rgb
    return ((299 * r + 587 * g + 114 * b + 500) // 1000,) * 3


def grey_map(cmap):
    return None if cmap is None else [grey(c) for c in cmap]


class Installed(pxtest.TestCase):
    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in ("pkg-config", CMAKE, CC) if not shutil.which(tool)]
        if missing:
            raise AssertionError(
                "the install test needs %s, which is not installed (Debian: apt-get install %s)"
                % (" and ".join(missing), " ".join(
                    {"pkg-config": "pkg-config", CC: "gcc", CMAKE: "cmake"}[t] for t in missing)))
        cls.tmp = pxtest.temp_dir()
        cls.root = cls.tmp.name
        cls.env = dict(os.environ)
        if INSTALLED:
            cls.prefix = INSTALLED
            cls.libdir = cls.call(["pkg-config", "--variable=libdir", "pxgif"]).strip()
            return
        cls.prefix = os.path.join(cls.root, "prefix")
        cls.call([CMAKE, "--install", BUILD, "--prefix", cls.prefix])
        cls.libdir = next(os.path.join(cls.prefix, d) for d in ("lib", "lib64")
                          if os.path.exists(os.path.join(cls.prefix, d, "libpxgif.a")))
        cls.env["PKG_CONFIG_PATH"] = os.path.join(cls.libdir, "pkgconfig")
        cls.env["LD_LIBRARY_PATH"] = cls.libdir

    @classmethod
    def tearDownClass(cls):
        if not INSTALLED:
            # Leaves no record of the install behind in the build folder.
            env = dict(os.environ, PX_UNINSTALL_PREFIX=cls.prefix)
            env.pop("DESTDIR", None)
            cls.call([CMAKE, "--build", BUILD, "--target", "uninstall"], env=env)
        cls.tmp.cleanup()

    @classmethod
    def call(cls, command, cwd=None, env=None):
        p = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
        out = p.stdout.decode("latin-1")
        if p.returncode != 0:
            raise AssertionError("%s failed (%d):\n%s" % (" ".join(command), p.returncode, out))
        return out

    def test_installs_the_header_alone_and_both_libraries(self):
        include = os.path.join(self.prefix, "include")
        if not INSTALLED:
            self.assertEqual(sorted(os.listdir(include)), ["pxgif.h"])
        with open(os.path.join(include, "pxgif.h"), encoding="utf-8") as f:
            includes = [l.split()[1] for l in f if l.startswith("#include")]
        self.assertEqual(includes, ["<stddef.h>"])
        lib = self.libdir
        self.assertTrue(os.path.isfile(os.path.join(lib, "libpxgif.a")))
        major = VERSION.split(".")[0]
        self.assertEqual(os.readlink(os.path.join(lib, "libpxgif.so")), "libpxgif.so." + major)
        self.assertEqual(os.readlink(os.path.join(lib, "libpxgif.so." + major)),
                         "libpxgif.so." + VERSION)
        if shutil.which("readelf"):
            dynamic = self.call(["readelf", "-d", os.path.join(lib, "libpxgif.so")])
            self.assertIn("Library soname: [libpxgif.so.%s]" % major, dynamic)
        for name in ("pxgifConfig.cmake", "pxgifConfigVersion.cmake", "pxgifTargets.cmake"):
            self.assertTrue(os.path.isfile(os.path.join(lib, "cmake", "pxgif", name)), name)
        page = os.path.join(self.prefix, "share", "man", "man3", "pxgif.3")
        self.assertTrue(os.path.isfile(page) or os.path.isfile(page + ".gz"), page)
        self.assertTrue(os.path.isfile(os.path.join(self.prefix, "bin", "pxpass")))

    def test_pkg_config_describes_the_installed_copy(self):
        self.assertEqual(self.call(["pkg-config", "--modversion", "pxgif"], env=self.env).strip(),
                         VERSION)
        flags = self.call(["pkg-config", "--cflags", "--libs", "pxgif"], env=self.env).split()
        self.assertIn("-lpxgif", flags)
        for flag in flags:
            if flag.startswith(("-I", "-L")):
                self.assertTrue(os.path.realpath(flag[2:]).startswith(
                    os.path.realpath(self.prefix)), flag)

    def check_grey_copy(self, program, name):
        source = pxtest.corpus("real", name)
        with pxtest.temp_dir() as tmp:
            out = os.path.join(tmp, "grey.gif")
            printed = self.call([program, source, out], env=self.env)
            a, b = pxtest.gif_decode(source), pxtest.gif_decode(out)
        self.assertEqual(printed, "%s: %dx%d, %d image(s)\n"
                         % (source, a.width, a.height, len(a.images)))
        self.assertEqual((b.width, b.height, b.background), (a.width, a.height, a.background))
        self.assertEqual(b.global_map, grey_map(a.global_map))
        self.assertEqual(len(b.images), len(a.images))
        for ia, ib in zip(a.images, b.images):
            self.assertEqual((ib.left, ib.top, ib.width, ib.height, ib.interlace),
                             (ia.left, ia.top, ia.width, ia.height, ia.interlace))
            self.assertEqual(ib.local_map, grey_map(ia.local_map))
            self.assertEqual(ib.pixels, ia.pixels)
            self.assertEqual(ib.extensions, ia.extensions)
        self.assertEqual(b.trailing_extensions, a.trailing_extensions)

    def expected_info(self, name):
        g = pxtest.gif_decode(pxtest.corpus("real", name))
        lines = ["screen %dx%d, map %d, background %d"
                 % (g.width, g.height, len(g.global_map or []), g.background)]
        count = 0
        for record in g.records:
            if record[0] == "image":
                im = record[1]
                count += 1
                lines.append("image %d: %dx%d at %d,%d%s, map %d, pixel sum %d" % (
                    count, im.width, im.height, im.left, im.top,
                    ", interlaced" if im.interlace else "", len(im.local_map or []),
                    sum(im.pixels)))
            else:
                _, code, blocks = record
                lines.append("extension %02x: %d block(s), %d bytes"
                             % (code, len(blocks), sum(len(b) for b in blocks)))
        lines.append("%d image(s)" % count)
        return "\n".join(lines) + "\n"

    def check_pipe_copy(self, program, name):
        """gifpipe copies standard input to standard output whole, and refuses
        a file of more pixels than its limit with a message, status 1 and
        nothing written."""
        source = pxtest.corpus("real", name)
        a = pxtest.gif_decode(source)
        pixels = sum(im.width * im.height for im in a.images)
        for limit, copied in (([], True), ([str(pixels)], True), ([str(pixels - 1)], False)):
            with open(source, "rb") as f:
                p = subprocess.run([program] + limit, stdin=f, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=self.env, timeout=60)
            err = p.stderr.decode("latin-1")
            if not copied:
                self.assertEqual((p.returncode, p.stdout), (1, b""))
                self.assertEqual(err, "gifpipe: standard input: %s (error %d)\n"
                                 % ("an image larger than the reader's pixel limit", 118))
                continue
            self.assertEqual((p.returncode, err), (0, ""))
            b = pxtest.gif_decode(p.stdout)
            self.assertEqual((b.width, b.height, b.background, b.global_map),
                             (a.width, a.height, a.background, a.global_map))
            self.assertEqual([(i.left, i.top, i.width, i.height, i.interlace, i.local_map,
                               i.pixels, i.extensions) for i in b.images],
                             [(i.left, i.top, i.width, i.height, i.interlace, i.local_map,
                               i.pixels, i.extensions) for i in a.images])
            self.assertEqual(b.trailing_extensions, a.trailing_extensions)

    def test_c_examples_with_pkg_config(self):
        flags = self.call(["pkg-config", "--cflags", "--libs", "pxgif"], env=self.env).split()
        programs = {}
        for example in ("gifgrey", "gifpipe"):
            programs[example] = os.path.join(self.root, example + "-pkg-config")
            self.call([CC, "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror"] + FLAGS +
                      ["-o", programs[example], os.path.join(EXAMPLES, example + ".c")] + flags,
                      env=self.env)
        for name in INPUTS:
            with self.subTest(name=name):
                self.check_grey_copy(programs["gifgrey"], name)
                self.check_pipe_copy(programs["gifpipe"], name)

    def test_examples_with_find_package(self):
        build = os.path.join(self.root, "examples-build")
        flags = " ".join(FLAGS)
        prefix_path = [] if INSTALLED else ["-DCMAKE_PREFIX_PATH=" + self.prefix]
        self.call([CMAKE, "-S", EXAMPLES, "-B", build, "-DCMAKE_BUILD_TYPE=Release"] +
                  prefix_path + ["-DCMAKE_C_COMPILER=" + CC, "-DCMAKE_C_FLAGS=" + flags,
                                 "-DCMAKE_CXX_FLAGS=" + flags,
                                 "-DCMAKE_EXE_LINKER_FLAGS=" + flags], env=self.env)
        self.call([CMAKE, "--build", build], env=self.env)
        if shutil.which("readelf"):
            needed = self.call(["readelf", "-d", os.path.join(build, "gifgrey_static")])
            self.assertNotIn("libpxgif", needed)
        for name in INPUTS:
            with self.subTest(name=name):
                info = self.call([os.path.join(build, "gifinfo"),
                                  pxtest.corpus("real", name)], env=self.env)
                self.assertEqual(info, self.expected_info(name))
                self.check_grey_copy(os.path.join(build, "gifgrey"), name)
                self.check_grey_copy(os.path.join(build, "gifgrey_static"), name)
                self.check_pipe_copy(os.path.join(build, "gifpipe"), name)


if __name__ == "__main__":
    pxtest.main()
