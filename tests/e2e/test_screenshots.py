"""make screenshots' program, run on the built door into a directory of its own: every
picture the README and the pages show comes out of real sessions as an IBM VGA rendering of
the screen it names, and no picture in doc/screens is left that the program no longer
makes."""

import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from harness import BIN, REPO, patient

TOOL = REPO / "tools" / "screenshots.py"
sys.path.insert(0, str(TOOL.parent))
from screenshots import PICTURES  # noqa: E402


def png_size(path):
    """Width and height from a PNG's header."""
    data = path.read_bytes()[:24]
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG: %s" % path
    return struct.unpack(">II", data[16:24])


@unittest.skipUnless(shutil.which("ansilove"), "ansilove is not installed (tools/install-deps)")
class Screenshots(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = Path(tempfile.mkdtemp(prefix="vellumet-shots-"))
        cls.made = subprocess.run(["/usr/bin/python3", str(TOOL), "--bin", BIN, "--out", str(cls.out),
                                   "--keep-ans"], capture_output=True, text=True, timeout=patient(60))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, True)

    def setUp(self):
        self.assertEqual(self.made.returncode, 0, self.made.stdout + self.made.stderr)

    def test_every_picture_is_a_full_vga_screen_of_what_it_names(self):
        for name, text in PICTURES.items():
            with self.subTest(picture=name):
                # 80 columns of 8 pixels; 25 rows of 16 when the screen reaches its last row.
                width, height = png_size(self.out / (name + ".png"))
                self.assertEqual(width, 640)
                self.assertGreaterEqual(height, 16 * 16)
                shown = (self.out / (name + ".ans")).read_bytes().decode("cp437")
                self.assertIn(text, shown)

    def test_the_sysops_screens_show_the_status_rows(self):
        for name in ("sysop", "attach-chat"):
            with self.subTest(picture=name):
                self.assertIn("HOME=Help", (self.out / (name + ".ans")).read_bytes().decode("cp437"))

    def test_the_committed_pictures_are_those_the_program_makes(self):
        committed = {p.stem for p in (REPO / "doc" / "screens").glob("*.png")}
        self.assertEqual(committed, set(PICTURES))


if __name__ == "__main__":
    unittest.main()
