"""`make uninstall` and the `uninstall` target remove what the last install
into the prefix put there, and only that, whatever installed since into other
destinations (which rewrites install_manifest.txt): files others put in the
prefix stay, and so do the folders that were there before; the folders the
install made go once empty.

Environment (set by CTest): PX_BUILD (the build tree to install), PX_CMAKE,
and pxtest's PX_SOURCE.
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

BUILD = os.path.abspath(os.environ.get("PX_BUILD", os.path.join(pxtest.SOURCE, "build")))
CMAKE = os.environ.get("PX_CMAKE", "cmake")


def tree(top):
    """Every path under top, relative, folders marked with a trailing slash,
    with the bytes of each file; None when top is missing."""
    if not os.path.lexists(top):
        return None
    found = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs:
            found[os.path.relpath(os.path.join(folder, name), top) + "/"] = None
        for name in files:
            path = os.path.join(folder, name)
            if os.path.islink(path):
                found[os.path.relpath(path, top)] = "-> " + os.readlink(path)
            else:
                with open(path, "rb") as f:
                    found[os.path.relpath(path, top)] = f.read()
    return found


def configured_prefix():
    with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("CMAKE_INSTALL_PREFIX:"):
                return line.split("=", 1)[1].strip()
    raise AssertionError("no CMAKE_INSTALL_PREFIX in the build's cache")


class Uninstall(pxtest.TestCase):
    def setUp(self):
        tmp = pxtest.temp_dir()
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name

    def run_command(self, command, env=None, status=0):
        full = dict(os.environ)
        full.pop("DESTDIR", None)
        full.pop("PX_UNINSTALL_PREFIX", None)
        full.update(env or {})
        p = subprocess.run(command, env=full, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=600)
        out = p.stdout.decode("latin-1")
        self.assertEqual(p.returncode != 0, status != 0, "%s:\n%s" % (" ".join(command), out))
        return out

    def install(self, prefix=None, destdir=None):
        command = [CMAKE, "--install", BUILD] + (["--prefix", prefix] if prefix else [])
        out = self.run_command(command, env={"DESTDIR": destdir} if destdir else {})
        self.assertNotIn("Warning", out)

    def uninstall_target(self, prefix=None, destdir=None, status=0):
        env = {}
        if prefix:
            env["PX_UNINSTALL_PREFIX"] = prefix
        if destdir:
            env["DESTDIR"] = destdir
        return self.run_command([CMAKE, "--build", BUILD, "--target", "uninstall"], env, status)

    def test_removes_the_prefix_install_only(self):
        p1 = os.path.join(self.root, "p1")
        p2 = os.path.join(self.root, "p2")
        stage = os.path.join(self.root, "stage")
        # Before the install: a header of someone else's, a page in a folder
        # the install also writes into, and an empty bin/.
        for path, data in (("include/other.h", b"int other;\n"),
                           ("share/man/man1/other.1", b".TH OTHER 1\n")):
            os.makedirs(os.path.dirname(os.path.join(p1, path)), exist_ok=True)
            with open(os.path.join(p1, path), "wb") as f:
                f.write(data)
        os.makedirs(os.path.join(p1, "bin"))
        before = tree(p1)

        # Installed twice into p1 (the second install finds every folder made),
        # then into another prefix and into a staging folder, each of which
        # rewrites install_manifest.txt.
        self.install(p1)
        self.install(p1)
        installed = tree(p1)
        self.assertIn("bin/pxcrop", installed)
        self.assertIn("share/man/man3/pxgif.3", installed)
        self.install(p2)
        in_p2 = tree(p2)
        self.install(destdir=stage)
        staged = tree(stage)
        with open(os.path.join(BUILD, "install_manifest.txt"), encoding="utf-8") as f:
            self.assertTrue(f.readline().startswith(configured_prefix() + "/"))
        os.remove(os.path.join(p1, "bin", "pxpass"))

        out = self.uninstall_target(prefix=p1)
        self.assertIn("Already gone: %s/bin/pxpass" % p1, out)
        self.assertEqual(tree(p1), before)
        self.assertEqual(tree(p2), in_p2)
        self.assertEqual(tree(stage), staged)

        # Once more: nothing recorded for p1 now, and p2 is named.
        out = self.uninstall_target(prefix=p1, status=1)
        self.assertIn("Nothing to uninstall: no install into %s is recorded" % p1, out)
        self.assertIn("\n    %s\n" % p2, out)
        self.assertEqual(tree(p1), before)

        # `make uninstall PREFIX=` for p2, which the install made whole; the
        # staged install with the build's own prefix, DESTDIR given again.
        self.run_command(["make", "-C", pxtest.SOURCE, "uninstall", "BUILD=" + BUILD,
                          "PREFIX=" + p2])
        self.assertIsNone(tree(p2))
        self.uninstall_target(destdir=stage)
        self.assertIsNone(tree(stage))
        self.assertEqual(tree(p1), before)


if __name__ == "__main__":
    if not shutil.which("make"):
        sys.exit("the uninstall test needs make")
    pxtest.main()
