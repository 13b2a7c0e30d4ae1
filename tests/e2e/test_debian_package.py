"""The Debian package as a sysop's machine (or CI, as root) takes it: tools/make-deb builds it
once from the tree the tests ran on, lintian finds nothing to warn of, dpkg -i installs it,
the installed door answers --version and --help and runs a local test session and a caller's
session on a pty line, and dpkg --purge leaves nothing of it behind."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from dropfixtures import door_sys_lines, write_lines
from harness import BIN, PAUSE_PROMPT, REPO, TAG_LINE, CallerLine, Door, pump, patient
from test_install import section_names

INSTALLED = "/usr/bin/vellumet"
DOC = Path("/usr/share/doc/vellumet")
MENU_ASK = "< B-L-D-Q >"
COLOUR_PROMPT = "Turn Color On < Y/n >?"
SYSOP_PAGES = ["README.md", "bbs-setup.md", "line.md", "cards.md", "dropfiles.md", "exit-status.md",
               "sysop.md", "machines.md"]


def why_not():
    """Why this machine cannot take the package for the test, or None."""
    if os.geteuid() != 0:
        return "installing a package needs root (CI runs as root)"
    for tool in ("dpkg-buildpackage", "dh", "lintian"):
        if not shutil.which(tool):
            return "%s is missing (tools/install-deps deb)" % tool
    cache = Path(BIN).parent / "CMakeCache.txt"
    if cache.exists() and any(line in cache.read_text().splitlines()
                              for line in ("VELLUMET_FUZZ:BOOL=ON", "VELLUMET_SANITIZE:BOOL=ON")):
        return "the package is built from the plain build, not the sanitizer one"
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", "vellumet"], capture_output=True, text=True)
    if "installed" in status.stdout.split():
        return "a vellumet package is installed on this machine already: it is left alone"
    return None


WHY_NOT = why_not()


@unittest.skipIf(WHY_NOT, WHY_NOT)
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = Path(tempfile.mkdtemp(prefix="vellumet-deb-"))
        cls.made = subprocess.run(["sh", str(REPO / "tools" / "make-deb"), str(cls.out), str(Path(BIN).parent)],
                                  capture_output=True, text=True, timeout=patient(60))
        cls.deb = cls.made.stdout.strip().split("\n")[-1]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, True)

    def setUp(self):
        self.assertEqual(self.made.returncode, 0, self.made.stdout + self.made.stderr)

    def dpkg(self, *args):
        return subprocess.run(["dpkg", *args], capture_output=True, text=True, timeout=patient(30))

    def test_lintian_finds_no_error_or_warning(self):
        # make-deb runs lintian on the package and shows what it found before the package's path.
        shown = self.made.stdout.splitlines()
        self.assertEqual([line for line in shown if line[:2] in ("E:", "W:")], [], self.made.stdout)

    def test_the_package_declares_what_the_door_needs(self):
        fields = subprocess.run(["dpkg-deb", "-f", self.deb, "Depends", "Recommends"], check=True,
                                capture_output=True, text=True).stdout
        self.assertIn("libncursesw6", fields)
        self.assertIn("Recommends: lrzsz", fields)

    def test_installed_the_door_runs_and_removed_nothing_stays(self):
        installed = self.dpkg("-i", self.deb)
        self.addCleanup(self.dpkg, "--purge", "vellumet")
        self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
        files = [f for f in self.dpkg("-L", "vellumet").stdout.splitlines() if f.startswith("/")]
        with self.subTest("contents"):
            self.assertFalse({".symtab", ".debug_info"} & section_names(INSTALLED))
            self.assertTrue(Path("/usr/share/man/man1/vellumet.1.gz").exists())
            for page in SYSOP_PAGES + ["vellumet.cfg.sample", "magicka.sh", "run.sh", "screens/menu.png"]:
                self.assertTrue((DOC / page).exists(), page)
            for page in ("architecture.md", "testing.md"):
                self.assertFalse((DOC / page).exists(), page)
            self.assertIn("exec /usr/bin/vellumet", (DOC / "magicka.sh").read_text())
        with self.subTest("--version and --help"):
            version = subprocess.run([INSTALLED, "--version"], capture_output=True, text=True, timeout=10)
            self.assertEqual(version.stdout, "vellumet 1.0\n")
            shown = subprocess.run([INSTALLED, "--help"], capture_output=True, text=True, timeout=10)
            self.assertEqual(shown.returncode, 0)
            self.assertIn("usage: vellumet CONFIGPATH", shown.stdout)
        with self.subTest("a local test session"):
            self.local_session()
        with self.subTest("a caller's session on a pty line"):
            self.remote_session()

        removed = self.dpkg("--purge", "vellumet")
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        owned_dirs = {"/", "/usr", "/usr/bin", "/usr/share", "/usr/share/doc", "/usr/share/man",
                      "/usr/share/man/man1", "/."}
        left = [f for f in files if f not in owned_dirs and os.path.lexists(f)]
        self.assertEqual(left, [])
        self.assertNotIn("installed", self.dpkg("-s", "vellumet").stdout)

    def local_session(self):
        with Door(program=INSTALLED, args=("LOCAL",)) as door:
            door.wait_row(23, PAUSE_PROMPT)
            door.type("\r")
            door.wait_for(MENU_ASK)
            door.type("q")
            self.assertEqual(door.wait_exit(), 0, door.dump())

    def remote_session(self):
        work = Path(tempfile.mkdtemp(prefix="vellumet-deb-remote-"))
        self.addCleanup(shutil.rmtree, work, True)
        write_lines(work / "DOOR.SYS", door_sys_lines())
        write_lines(work / "node1.cfg", [str(work / "DOOR.SYS"), "The Grove BBS", "Ann", "Sysop"])
        with CallerLine() as caller, Door(program=INSTALLED, args=("node1.cfg",), workdir=work,
                                          env=caller.env) as door:
            pump(door, caller, lambda: caller.shows(COLOUR_PROMPT), what="the colour check")
            caller.type("Y")
            pump(door, caller, lambda: caller.shows(TAG_LINE), what="the title")
            caller.type("\r")
            pump(door, caller, lambda: caller.shows(MENU_ASK), what="the menu")
            caller.type("Q")
            pump(door, caller, lambda: door.proc.poll() is not None, what="the end of the session")
            self.assertEqual(door.wait_exit(), 0, door.dump())
        self.assertFalse((work / "HGROVE.ERR").exists())


if __name__ == "__main__":
    unittest.main()
