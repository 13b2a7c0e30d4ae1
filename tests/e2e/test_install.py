"""make install's part: the door, its manual page, the sample configuration and the README
land under the prefix given, and man shows the page from there."""

import filecmp
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import BIN, REPO


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.prefix = Path(tempfile.mkdtemp(prefix="vellumet-prefix-"))
        self.addCleanup(shutil.rmtree, self.prefix, True)
        build = Path(BIN).parent
        subprocess.run(["cmake", "--install", str(build), "--prefix", str(self.prefix)],
                       check=True, capture_output=True)

    def test_every_file_lands_under_the_prefix(self):
        self.assertTrue(filecmp.cmp(self.prefix / "bin" / "vellumet", BIN, shallow=False))
        self.assertTrue(os.access(self.prefix / "bin" / "vellumet", os.X_OK))
        doc = self.prefix / "share" / "doc" / "vellumet"
        self.assertTrue(filecmp.cmp(doc / "README.md", REPO / "README.md", shallow=False))
        sample = (doc / "vellumet.cfg.sample").read_text().splitlines()
        self.assertTrue(sample[0].upper().endswith("DOOR.SYS"), sample[0])
        self.assertIn("Line 1", "\n".join(sample[6:]))

    def test_man_shows_the_page_from_the_prefix(self):
        env = dict(os.environ, MANPATH=str(self.prefix / "share" / "man"), MANWIDTH="80")
        shown = subprocess.run(["man", "-P", "cat", "vellumet"], env=env, check=True,
                               capture_output=True, text=True).stdout
        self.assertIn("vellumet - a business-card door", shown)
        for heading in ("SYNOPSIS", "OPTIONS", "CONFIGURATION FILE", "EXIT STATUS", "FILES"):
            self.assertIn(heading, shown)


if __name__ == "__main__":
    unittest.main()
