"""make install's part, as a sysop or a package build runs it: `make install PREFIX=/srv/vellumet
DESTDIR=...` puts the stripped door, its manual page, the sample configuration, the README, the
sysop's pages and the wrappers under the prefix; the pages, the wrappers and the manual page
name the door where it went and the prefix as the door's directory, man shows the page from
there, and only the packages building needs are looked for."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import BIN, REPO

PREFIX = "/srv/vellumet"
SYSOP_PAGES = ["bbs-setup", "line", "cards", "dropfiles", "exit-status", "sysop", "machines"]
DEVELOPER_PAGES = ["architecture", "testing"]
WRAPPERS = ["run.sh", "magicka.sh"]
BUILD_PACKAGES = {"cmake", "ninja-build", "g++", "pkgconf", "libncurses-dev", "libtelnet-dev", "zlib1g-dev"}
TEST_PACKAGES = {"libgtest-dev", "clang", "python3-pyte", "tmux", "strace", "lrzsz"}

# Stand-ins for the package tools: every package counts as installed, and each one asked
# about is noted, so that a test can tell which set the installer looked for. apt-get must
# never be reached.
FAKE_DPKG_QUERY = """#!/bin/sh
for last; do :; done
echo "$last" >> "$PACKAGES_ASKED"
printf 'install ok installed'
"""
FAKE_APT_GET = """#!/bin/sh
echo "apt-get $*" >> "$PACKAGES_ASKED"
exit 1
"""


def section_names(binary):
    out = subprocess.run(["readelf", "-S", "-W", str(binary)], check=True, capture_output=True,
                         text=True).stdout
    return {word for line in out.splitlines() for word in line.split() if word.startswith(".")}


def prefixed(text):
    """A page as it is installed under PREFIX, which is also the door's directory there. The
    manual page is installed where man finds it, so a link to it becomes the words alone."""
    text = (text.replace("/usr/local/bin/vellumet", PREFIX + "/bin/vellumet")
            .replace("/usr/local/share/doc/vellumet", PREFIX + "/share/doc/vellumet")
            .replace("/opt/vellumet", PREFIX))
    return re.sub(r"\[([^]]*)\]\((?:doc/)?vellumet\.1\)", r"\1", text)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(tempfile.mkdtemp(prefix="vellumet-install-"))
        tools = cls.work / "tools"
        tools.mkdir()
        for name, text in (("dpkg-query", FAKE_DPKG_QUERY), ("apt-get", FAKE_APT_GET)):
            (tools / name).write_text(text)
            (tools / name).chmod(0o755)
        cls.asked = cls.work / "asked"
        env = {k: v for k, v in os.environ.items() if k not in ("MAKEFLAGS", "MFLAGS", "MAKELEVEL")}
        cls.env = dict(env, PATH="%s:%s" % (tools, env.get("PATH", "/usr/bin:/bin")),
                       PACKAGES_ASKED=str(cls.asked))
        cls.destdir = cls.work / "stage"
        cls.made = subprocess.run(
            ["make", "-C", str(REPO), "install", "BUILD=%s" % Path(BIN).parent, "PREFIX=" + PREFIX,
             "DESTDIR=%s" % cls.destdir, "JOBS=2"],
            env=cls.env, capture_output=True, text=True, timeout=600)
        cls.prefix = cls.destdir / PREFIX.lstrip("/")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    def setUp(self):
        self.assertEqual(self.made.returncode, 0, self.made.stdout + self.made.stderr)

    def packages_asked(self):
        return set(self.asked.read_text().split("\n")) - {""} if self.asked.exists() else set()

    def test_the_door_is_installed_stripped_and_runs(self):
        door = self.prefix / "bin" / "vellumet"
        self.assertTrue(os.access(door, os.X_OK))
        sections = section_names(door)
        self.assertIn(".text", sections)
        self.assertFalse({".symtab", ".debug_info", ".debug_line"} & sections, sections)
        self.assertLess(door.stat().st_size, Path(BIN).stat().st_size)
        done = subprocess.run([str(door), "--version"], capture_output=True, text=True, timeout=10)
        self.assertEqual(done.stdout, "vellumet 1.0\n")

    def doc(self):
        return self.prefix / "share" / "doc" / "vellumet"

    def test_the_readme_and_the_sample_land_under_the_prefix(self):
        readme = (self.doc() / "README.md").read_text()
        source = (REPO / "README.md").read_text()
        # The developers' part points into the source tree, which a sysop does not have.
        for_sysops = source[:source.index("\n\n## For developers") + 1].replace("- [For developers](#for-developers)\n", "")
        self.assertEqual(readme, prefixed(for_sysops).replace("](doc/", "]("))
        for link in re.findall(r"\]\(([^)#:]+)\)", readme):
            self.assertTrue((self.doc() / link).exists(), "the installed README links to %s" % link)
        self.assertNotIn("/usr/local/bin/vellumet", readme)
        sample = (self.doc() / "vellumet.cfg.sample").read_text().splitlines()
        self.assertTrue(sample[0].upper().endswith("DOOR.SYS"), sample[0])
        self.assertIn("Line 1", "\n".join(sample[6:]))

    def test_the_sysop_pages_name_this_installation_and_the_developer_pages_stay_out(self):
        for page in SYSOP_PAGES:
            text = (self.doc() / (page + ".md")).read_text()
            self.assertEqual(text, prefixed((REPO / "doc" / (page + ".md")).read_text()), page)
            self.assertNotIn("/opt/vellumet", text, page)
        for page in DEVELOPER_PAGES:
            self.assertFalse((self.doc() / (page + ".md")).exists(), page)
        shown = {p.name for p in (self.doc() / "screens").glob("*.png")}
        self.assertEqual(shown, {p.name for p in (REPO / "doc" / "screens").glob("*.png")})

    def test_the_wrappers_change_to_the_prefix_and_start_the_door_there(self):
        for name in WRAPPERS:
            wrapper = self.doc() / name
            self.assertTrue(os.access(wrapper, os.X_OK), name)
            text = wrapper.read_text()
            self.assertIn("\ncd %s || exit 3\n" % PREFIX, text)
            self.assertIn("exec %s/bin/vellumet" % PREFIX, text)

    def test_man_shows_the_whole_page_from_the_prefix(self):
        env = dict(os.environ, MANPATH=str(self.prefix / "share" / "man"), MANWIDTH="80")
        shown = subprocess.run(["man", "-P", "cat", "vellumet"], env=env, check=True,
                               capture_output=True, text=True).stdout
        self.assertIn("vellumet - a business-card door", shown)
        for heading in ("SYNOPSIS", "OPTIONS", "CONFIGURATION FILE", "SYSOP KEYS", "EXIT STATUS",
                        "ENVIRONMENT", "FILES"):
            self.assertIn(heading, shown)
        for word in ("--list", "--version", "--attach", "/STDIO", "/RAW", "PCBDAT", "F5", "F10",
                     "Ctrl+]", PREFIX + "/share/doc/vellumet/vellumet.cfg.sample"):
            self.assertIn(word, shown)

    def test_only_the_packages_building_needs_are_looked_for(self):
        asked = self.packages_asked()
        self.assertTrue(BUILD_PACKAGES <= asked, asked)
        self.assertFalse(TEST_PACKAGES & asked, asked)
        self.assertFalse(any(a.startswith("apt-get") for a in asked), asked)

    def test_the_full_set_still_has_the_test_packages(self):
        asked = self.work / "asked-all"
        subprocess.run(["sh", str(REPO / "tools" / "install-deps")], check=True,
                       env=dict(self.env, PACKAGES_ASKED=str(asked)), capture_output=True)
        names = set(asked.read_text().split())
        self.assertTrue((BUILD_PACKAGES | TEST_PACKAGES) <= names, names)



# A package tool whose every package stands as $PACKAGE_STATUS says, and an apt-get that
# notes how it was run.
STATUS_DPKG_QUERY = """#!/bin/sh
printf '%s' "$PACKAGE_STATUS"
"""
NOTING_APT_GET = """#!/bin/sh
echo "apt-get $*" >> "$PACKAGES_ASKED"
case "$* $(wc -l < "$PACKAGES_ASKED")" in
  *update*" 1")
    echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
    exit 100 ;;
esac
"""


class InstallDepsTest(unittest.TestCase):
    """tools/install-deps as a new sysop meets it: on a machine where apt has just run."""

    def run_install_deps(self, status):
        work = Path(tempfile.mkdtemp(prefix="vellumet-deps-"))
        self.addCleanup(shutil.rmtree, work, True)
        for name, text in (("dpkg-query", STATUS_DPKG_QUERY), ("apt-get", NOTING_APT_GET)):
            (work / name).write_text(text)
            (work / name).chmod(0o755)
        asked = work / "asked"
        done = subprocess.run(["sh", str(REPO / "tools" / "install-deps"), "build"], capture_output=True, text=True,
                              timeout=60, env=dict(os.environ, PATH="%s:%s" % (work, os.environ.get("PATH", "")),
                                                   PACKAGE_STATUS=status, PACKAGES_ASKED=str(asked)))
        return done, asked.read_text().splitlines() if asked.exists() else []

    def test_a_package_with_triggers_still_to_run_counts_as_installed(self):
        for status in ("install ok triggers-pending", "install ok triggers-awaited", "hold ok installed"):
            with self.subTest(status):
                done, runs = self.run_install_deps(status)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(runs, [])

    @unittest.skipUnless(os.geteuid() == 0, "only root installs")
    def test_a_held_package_lock_is_waited_for_with_a_message(self):
        done, runs = self.run_install_deps("deinstall ok config-files")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        # The lists' lock held at first: update is tried again, install waits by itself.
        self.assertEqual([run.split()[3] for run in runs], ["update", "update", "install"], runs)
        for run in runs:
            self.assertIn("-o DPkg::Lock::Timeout=600", run)
        self.assertIn("waits for it", done.stdout)
        self.assertIn("Waiting: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)",
                      done.stdout)

if __name__ == "__main__":
    unittest.main()
