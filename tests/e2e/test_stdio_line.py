"""A caller on the door's standard input and output ("/STDIO"): a cooked pty with echo on,
as Synchronet, ENiGMA½, WWIV, Magicka and Mystic hand it over, and plain pipes. The visit
goes through title, menu, card entry, browse, a Zmodem download received by rz, and the
good-bye; a line cut at the menu ends with the drop file written back."""

import os
import shutil
import signal
import tempfile
import termios
import time
import unittest
from pathlib import Path

from dropfixtures import door_sys_lines
from harness import card_lines
from linekinds import (GOODBYE, LONG_AGO, BbsDoor, begin_download, browse, door32_lines, download,
                       list_card, pipe_caller, pty_caller, pump, start_download, to_menu,
                       write_lines)

# The drop files as the packages write them for a door on standard I/O: DOOR.SYS with LF
# (Synchronet, Mystic), with CR LF (ENiGMA½), and DOOR32.SYS "2" / "-1" (ENiGMA½) and "2" / "0"
# (Mystic), which /STDIO must override.
PACKAGES = {
    "Synchronet DOOR.SYS": ("DOOR.SYS", door_sys_lines("COM0:"), "\n"),
    "ENiGMA DOOR.SYS": ("DOOR.SYS", door_sys_lines("COM1:"), "\r\n"),
    "ENiGMA door32.sys": ("door32.sys", door32_lines(2, -1, "ENiGMA 0.0.14"), "\r\n"),
    "Mystic door32.sys": ("door32.sys", door32_lines(2, 0, "Mystic 1.12"), "\n"),
}


class StdioLine(unittest.TestCase):

    def session(self, package, make_caller, stderr_on_line=False, env=None):
        work = Path(tempfile.mkdtemp(prefix="vellumet-stdio-"))
        self.addCleanup(shutil.rmtree, work, True)
        name, lines, end = PACKAGES[package]
        drop = work / "node1" / name
        drop.parent.mkdir()
        write_lines(drop, lines, end)
        os.utime(drop, (LONG_AGO, LONG_AGO))
        write_lines(work / "node1.cfg", [str(drop.parent / name.upper()), "Test BBS", "Ann", "Sysop"], "\n")
        caller, stdio, door_fds, cooked = make_caller()
        if stderr_on_line:
            stdio = dict(stdio, stderr=stdio["stdout"])
        self.addCleanup(caller.hang_up)
        door = BbsDoor(["node1.cfg", "/STDIO"], work, stdio, env=env, close_after=[])
        self.addCleanup(door.kill)
        return work, drop, caller, door, door_fds, cooked

    def test_a_whole_visit_on_each_kind_of_standard_io(self):
        for kind, make_caller in (("cooked pty", pty_caller), ("pipes", pipe_caller)):
            for package in PACKAGES:
                with self.subTest(kind=kind, package=package):
                    self.visit(kind, package, make_caller)

    def visit(self, kind, package, make_caller):
        work, drop, caller, door, door_fds, cooked = self.session(package, make_caller)
        to_menu(door, caller)
        list_card(door, caller)
        expected = card_lines("Copiers/Computers", "Sales And Service", "Quorlan Services",
                              "212 Oak Lane", "Linden, Ks. 67001", "Walter J. Pimsby",
                              "(555) 201-7788", "We Fix What Others Cannot", "Open Six Days A Week")
        self.assertEqual(browse(door, caller), [(" " + l).ljust(80) for l in expected], caller.dump())
        if kind == "pipes":
            # On the pty the download is its own test below: lrzsz's rz, when it clears its
            # input just as the sender's closing "OO" arrives, sends its closing frame twice
            # more seconds later, and the download menu takes those bytes as answers.
            received = work / "received"
            received.mkdir()
            self.assertEqual(download(door, caller, received), 0)
            self.assertEqual((received / "VELLUMET.DAT").read_bytes(), (work / "VELLUMET.DAT").read_bytes())
        caller.type("q")
        pump(door, caller, lambda: caller.shows(GOODBYE), "the good-bye")
        self.assertEqual(door.proc.wait(10), 0, door.stderr())
        if drop.name.upper() == "DOOR.SYS":
            self.assertGreater(drop.stat().st_mtime, LONG_AGO, "DOOR.SYS was not written back")
        else:
            self.assertEqual(drop.stat().st_mtime, LONG_AGO, "DOOR32.SYS is never written back")
        if cooked is not None:
            self.assertEqual(termios.tcgetattr(door_fds[0]), cooked, "the pty's mode was not given back")
        self.assertFalse((work / "HGROVE.ERR").exists())
        for fd in door_fds:
            os.close(fd)

    def test_a_refused_socket_directory_is_never_told_on_the_callers_screen(self):
        # Most packages hand the door the pty as its standard error too; a note meant for the
        # sysop there would land on the caller's screen.
        runtime = Path(tempfile.mkdtemp(prefix="vellumet-runtime-"))
        self.addCleanup(shutil.rmtree, runtime, True)
        (runtime / "vellumet").mkdir(mode=0o755)
        os.chmod(runtime / "vellumet", 0o777)
        work, drop, caller, door, door_fds, _ = self.session(
            "Synchronet DOOR.SYS", pty_caller, stderr_on_line=True, env={"XDG_RUNTIME_DIR": str(runtime)})
        to_menu(door, caller)
        caller.type("q")
        pump(door, caller, lambda: caller.shows(GOODBYE), "the good-bye")
        self.assertEqual(door.proc.wait(10), 0)
        self.assertNotIn(b"attaching to this node is off", bytes(caller.output))
        for fd in door_fds:
            os.close(fd)

    def test_standard_input_at_its_end_from_the_start_ends_the_door_within_a_second(self):
        # </dev/null (a BBS in socket mode with /STDIO left on), or a pipe its writer has
        # already closed: the caller is gone before the first byte, as on any cut line.
        def devnull():
            fd = os.open(os.devnull, os.O_RDWR)
            return {"stdin": fd, "stdout": fd}, [fd]

        def closed_pipe():
            r, w = os.pipe()
            os.close(w)
            out = os.open(os.devnull, os.O_WRONLY)
            return {"stdin": r, "stdout": out}, [r, out]

        for kind, make in (("/dev/null", devnull), ("closed pipe", closed_pipe)):
            with self.subTest(kind=kind):
                work = Path(tempfile.mkdtemp(prefix="vellumet-stdio-"))
                self.addCleanup(shutil.rmtree, work, True)
                write_lines(work / "DOOR.SYS", door_sys_lines("COM0:"), "\n")
                os.utime(work / "DOOR.SYS", (LONG_AGO, LONG_AGO))
                write_lines(work / "node1.cfg", [str(work / "DOOR.SYS"), "Test BBS", "Ann", "Sysop"], "\n")
                stdio, fds = make()
                started = time.monotonic()
                door = BbsDoor(["node1.cfg", "/STDIO"], work, stdio, close_after=fds)
                self.addCleanup(door.kill)
                self.assertEqual(door.proc.wait(10), 0, door.stderr())
                self.assertLess(time.monotonic() - started, 1.0)
                self.assertGreater((work / "DOOR.SYS").stat().st_mtime, LONG_AGO)

    def test_a_cut_line_ends_the_session_with_the_drop_file_written_back(self):
        for kind, make_caller in (("cooked pty", pty_caller), ("pipes", pipe_caller)):
            with self.subTest(kind=kind):
                work, drop, caller, door, door_fds, _ = self.session("Synchronet DOOR.SYS", make_caller)
                to_menu(door, caller)
                caller.hang_up()
                if kind == "cooked pty":
                    os.close(door_fds[0])  # a BBS's pty: only the door holds the slave
                    door_fds = []
                started = time.monotonic()
                self.assertEqual(door.proc.wait(5), 0, door.stderr())
                self.assertLess(time.monotonic() - started, 1.5)
                self.assertGreater(drop.stat().st_mtime, LONG_AGO, "DOOR.SYS was not written back")
                self.assertEqual(door.left_running(), [])
                for fd in door_fds:
                    os.close(fd)

    def test_a_download_on_the_cooked_pty_arrives_whole_and_a_cut_line_then_ends_the_door(self):
        for package in ("Synchronet DOOR.SYS", "Mystic door32.sys"):
            with self.subTest(package=package):
                work, drop, caller, door, door_fds, _ = self.session(package, pty_caller)
                sent = bytes(range(256)) * 64 + b"\xff" * 500 + b"\r\0" * 300 + b"\r\n"
                (work / "VELLUMET.DAT").write_bytes(sent)
                to_menu(door, caller)
                received = work / "received"
                received.mkdir()
                self.assertEqual(start_download(door, caller, received), 0)
                self.assertEqual((received / "VELLUMET.DAT").read_bytes(), sent)
                caller.hang_up()
                os.close(door_fds[0])
                self.assertEqual(door.proc.wait(5), 0, door.stderr())
                self.assertEqual(door.left_running(), [])
                if drop.name.upper() == "DOOR.SYS":
                    self.assertGreater(drop.stat().st_mtime, LONG_AGO, "DOOR.SYS was not written back")

    def test_a_hang_up_signal_in_the_middle_of_a_download_leaves_nothing_running(self):
        work, drop, caller, door, door_fds, _ = self.session("Synchronet DOOR.SYS", pty_caller)
        (work / "VELLUMET.DAT").write_bytes(os.urandom(4 << 20))
        to_menu(door, caller)
        begin_download(door, caller)
        # sz is sending now, and nobody receives.
        pump(door, caller, lambda: len(door.left_running()) > 1, "the sender started")
        started = time.monotonic()
        os.kill(door.proc.pid, signal.SIGHUP)
        self.assertEqual(door.proc.wait(5), 0, door.stderr())
        self.assertLess(time.monotonic() - started, 3.0)
        self.assertGreater(drop.stat().st_mtime, LONG_AGO, "DOOR.SYS was not written back")
        self.assertEqual(door.left_running(), [])
        for fd in door_fds:
            os.close(fd)


if __name__ == "__main__":
    unittest.main()
