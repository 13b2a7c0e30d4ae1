"""Files a session is read from that are not plain files of a sane size: a FIFO left where
the drop file goes, a link to a device, a huge sparse file. The door refuses each at once
with its file error (status 1, one HGROVE.ERR line) and stays deaf to none of the signals a
BBS sends meanwhile."""

import fcntl
import os
import signal
import tempfile
import shutil
import time
import unittest
from pathlib import Path

from dropfixtures import door_sys_lines, pcboard_session, write_lines
from harness import BIN, Door


def fifo(path):
    os.mkfifo(path)


def zero_link(path):
    os.symlink("/dev/zero", path)


def sparse(path):
    with open(path, "wb") as f:
        f.truncate(20 << 30)


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class OddSessionFiles(unittest.TestCase):

    def workdir(self):
        work = Path(tempfile.mkdtemp(prefix="vellumet-e2e-odd-"))
        self.addCleanup(shutil.rmtree, work, True)
        return work

    def configure(self, work, drop):
        write_lines(work / "VELLUMET.CFG", [str(drop), "Test BBS", "Sam", "Sysop"])

    def refuses(self, work, seconds=8):
        """Runs the door on VELLUMET.CFG in `work`; it must end within `seconds` through the
        error trap. Returns the log line and what the door said on standard error."""
        with Door(args=("VELLUMET.CFG",), workdir=work) as door:
            self.assertEqual(door.wait_exit(seconds), 1, door.dump())
            log = (work / "HGROVE.ERR").read_bytes().split(b"\r\n")
            self.assertEqual(len(log), 2, log)
            self.assertIn(b"HallGrove: ERROR #", log[0])
            return log[0], door.stderr()

    def test_a_drop_file_that_is_no_plain_file_is_refused_at_once(self):
        for name, make in (("fifo", fifo), ("link to /dev/zero", zero_link), ("20 GB sparse", sparse)):
            with self.subTest(drop_file=name):
                work = self.workdir()
                make(work / "DOOR.SYS")
                self.configure(work, work / "DOOR.SYS")
                self.refuses(work)

    def test_a_configuration_file_that_is_a_fifo_is_refused(self):
        work = self.workdir()
        fifo(work / "VELLUMET.CFG")
        self.refuses(work)

    def test_pcboard_dat_and_the_users_file_must_be_plain_files(self):
        for which in ("PCBOARD.DAT", "USERS"):
            with self.subTest(file=which):
                work = self.workdir()
                drop = pcboard_session(work)
                (work / which).unlink()
                make = fifo if which == "USERS" else zero_link
                make(work / which)
                self.configure(work, drop)
                self.refuses(work)

    def test_sigterm_ends_a_start_up_held_by_a_fifo_within_a_second(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                work = self.workdir()
                fifo(work / "DOOR.SYS")
                self.configure(work, work / "DOOR.SYS")
                with Door(args=("VELLUMET.CFG",), workdir=work) as door:
                    time.sleep(0.3)
                    os.kill(door.proc.pid, sig)
                    sent = time.monotonic()
                    door.wait_exit(5)
                    self.assertLess(time.monotonic() - sent, 1.0, door.dump())

    def test_sigterm_ends_a_start_up_waiting_for_a_locked_pcboard_sys_within_two_seconds(self):
        work = self.workdir()
        drop = pcboard_session(work)
        self.configure(work, drop)
        holder = os.open(drop, os.O_RDWR)
        self.addCleanup(os.close, holder)
        fcntl.lockf(holder, fcntl.LOCK_EX)
        with Door(args=("VELLUMET.CFG",), workdir=work) as door:
            time.sleep(0.5)
            self.assertIsNone(door.proc.poll(), door.dump())
            os.kill(door.proc.pid, signal.SIGTERM)
            sent = time.monotonic()
            self.assertEqual(door.wait_exit(5), 1, door.dump())
            self.assertLess(time.monotonic() - sent, 2.0, door.dump())
            self.assertIn("%s, locked by another program" % drop, door.stderr())
            self.assertIn(b"ERROR #  70  in Line 50 ", (work / "HGROVE.ERR").read_bytes())

    def test_a_large_drop_file_is_refused_and_left_as_it_was(self):
        work = self.workdir()
        lines = door_sys_lines() + ["x" * 1000] * 1100
        write_lines(work / "DOOR.SYS", lines)
        before = (work / "DOOR.SYS").read_bytes()
        self.configure(work, work / "DOOR.SYS")
        self.refuses(work)
        self.assertEqual((work / "DOOR.SYS").read_bytes(), before)

    def test_a_drop_file_cut_before_the_callers_name_is_refused_and_left_as_it_was(self):
        for count in (0, 1, 10):
            with self.subTest(lines=count):
                work = self.workdir()
                write_lines(work / "DOOR.SYS", door_sys_lines()[:count])
                before = (work / "DOOR.SYS").read_bytes()
                self.configure(work, work / "DOOR.SYS")
                log, stderr = self.refuses(work)
                self.assertIn(b"ERROR #  62  in Line 30 ", log)
                self.assertIn("Input Past End", stderr)
                self.assertIn(str(work / "DOOR.SYS"), stderr)
                self.assertEqual((work / "DOOR.SYS").read_bytes(), before)


if __name__ == "__main__":
    unittest.main()
