"""docs/architecture.md, the map of the tree, names every source file of the
library (gif/) and of the frame (common/), and names no such file that is
not there: a file added, moved or removed shows on the map."""

import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import pxtest  # noqa: E402

MAP = os.path.join(pxtest.SOURCE, "docs", "architecture.md")
FOLDERS = ("gif", "common")


class ArchitectureMap(pxtest.TestCase):
    def test_the_map_names_every_source_file_and_no_other(self):
        text = open(MAP, encoding="utf-8").read()
        named = set(re.findall(r"`((?:gif|common)/[A-Za-z0-9_.]+)`", text))
        present = set()
        for folder in FOLDERS:
            for name in os.listdir(os.path.join(pxtest.SOURCE, folder)):
                if name.endswith((".cpp", ".h", ".py")):
                    present.add(folder + "/" + name)
        self.assertEqual(sorted(present - named), [], "files the map does not name")
        self.assertEqual(sorted(named - present), [], "files the map names that are not there")


if __name__ == "__main__":
    pxtest.main()
