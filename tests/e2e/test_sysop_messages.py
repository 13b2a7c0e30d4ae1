"""What a sysop setting the door up reads on the terminal: the line on standard error after a
start-up failure names the file the door could not open, and --help names the switches and
the exit statuses as the door has them."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from dropfixtures import pcboard_session, write_lines
from harness import BIN, Door


class MissingFileIsNamed(unittest.TestCase):

    def lay_out(self, users_file):
        work = Path(os.path.realpath(tempfile.mkdtemp(prefix="vellumet-named-")))
        self.addCleanup(shutil.rmtree, work, True)
        drop = pcboard_session(work)
        dat = (work / "PCBOARD.DAT").read_bytes().split(b"\r\n")
        dat[28] = users_file.encode()
        (work / "PCBOARD.DAT").write_bytes(b"\r\n".join(dat))
        write_lines(work / "door.cfg", [str(drop), "The Grove BBS", "Ann", "Sysop"])
        return work

    def test_the_users_file_pcboard_dat_names_is_on_standard_error(self):
        for users_file, shown in (("C:\\PCB\\MAIN\\USERS", "{work}/C:/PCB/MAIN/USERS"),
                                  ("/nowhere/main/users", "/nowhere/main/users")):
            with self.subTest(users_file=users_file):
                work = self.lay_out(users_file)
                door = Door(args=["door.cfg"], workdir=work)
                self.addCleanup(door.close)
                door.type(" ")  # the error trap's wait ends at once
                self.assertEqual(door.wait_exit(timeout=15), 1, door.dump())
                self.assertEqual(door.stderr(), "vellumet: File not found (error 53, location 50): %s\n"
                                 % shown.format(work=work))
                self.assertIn(b"HallGrove: ERROR #  53  in Line 50 ", (work / "HGROVE.ERR").read_bytes())


class HelpText(unittest.TestCase):

    def help(self):
        done = subprocess.run([BIN, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(done.returncode, 0)
        return done.stdout

    def test_the_first_form_has_every_switch_of_a_callers_session(self):
        text = self.help()
        first = text[:text.index("a caller's session, as the BBS starts it")]
        for switch in ("CONFIGPATH", "/STDIO", "/CONNECT=PORT", "/RAW", "/UTF8", "/CP437", "/ESCAPE", "/FD",
                       "/n"):
            self.assertIn(switch, first)

    def test_every_option_form_and_variable_is_there(self):
        text = self.help()
        for word in ("LOCAL", "--attach N", "--list", "--version", "-h", "VELLUMET_COM<n>", "PCBDAT",
                     "SBBSNODE", "XDG_RUNTIME_DIR", "SHELL", "IRQ", "WWIV_INSTANCE"):
            self.assertIn(word, text)

    def test_each_exit_status_says_when(self):
        text = self.help()
        status = text[text.index("Exit status:"):]
        for n in range(5):
            self.assertIn("\n  %d  " % n, status)
        self.assertIn("DOOR32.SYS", status[status.index("  4  "):])

    def test_no_line_is_wider_than_a_terminal(self):
        for line in self.help().splitlines():
            self.assertLessEqual(len(line), 80, line)


if __name__ == "__main__":
    unittest.main()
