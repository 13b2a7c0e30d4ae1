"""Signals a BBS or the system may send the door, on a real pty: whatever ends the program
gives the sysop's terminal back first, and the caller's pty on standard input and output
("/STDIO"), and ends a transfer program it is running; SIGXFSZ ends nothing."""

import fcntl
import os
import resource
import shutil
import signal
import tempfile
import termios
import time
import unittest
from pathlib import Path

from dropfixtures import door_sys_lines
from harness import BIN, PAUSE_PROMPT, Door
from linekinds import (BbsDoor, begin_download, door32_lines, pty_caller, pump, socket_caller,
                       to_menu, write_lines)

# What xterm's terminfo entry sends to leave the alternate screen (rmcup).
LEAVE_ALTERNATE_SCREEN = b"\x1b[?1049l"
ENTER_ALTERNATE_SCREEN = b"\x1b[?1049h"


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class Signals(unittest.TestCase):

    def start(self):
        door = Door()
        self.addCleanup(door.close)
        door.wait_row(23, PAUSE_PROMPT)
        self.assertNotEqual(door.termios_now(), door.termios_before,
                            "the door never took the terminal, so its restoring proves nothing")
        return door

    def test_a_signal_that_ends_the_program_restores_the_terminal_first(self):
        for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
                    signal.SIGINT, signal.SIGRTMIN + 3):
            with self.subTest(signal=sig):
                door = self.start()
                shown = len(door.output)
                os.kill(door.proc.pid, sig)
                self.assertEqual(door.wait_exit(5), -sig, door.dump())
                self.assertEqual(door.termios_now(), door.termios_before,
                                 "the terminal modes were not restored")
                self.assertIn(LEAVE_ALTERNATE_SCREEN, door.output[shown:])

    def test_a_stop_gives_the_terminal_back_and_the_screen_returns(self):
        # The harness's door leads a session of its own, an orphaned process group, which
        # the kernel does not stop: the terminal is given back and taken again at once.
        door = self.start()
        shown = len(door.output)
        os.kill(door.proc.pid, signal.SIGTSTP)
        def given_back_and_taken(d):
            after = bytes(d.output[shown:])
            return LEAVE_ALTERNATE_SCREEN in after and ENTER_ALTERNATE_SCREEN in after.split(LEAVE_ALTERNATE_SCREEN, 1)[1]
        door.wait_for(given_back_and_taken, what="the terminal given back and taken again")
        door.wait_row(23, PAUSE_PROMPT)
        door.type("\r")
        door.wait_for("Press The Letter Of The Desired Menu Selection", what="the main menu")
        door.type("q")
        self.assertEqual(door.wait_exit(10), 0, door.dump())
        self.assertEqual(door.termios_now(), door.termios_before)

    def test_sigxfsz_is_ignored(self):
        door = self.start()
        os.kill(door.proc.pid, signal.SIGXFSZ)
        door.type("\r")
        door.wait_for("Press The Letter Of The Desired Menu Selection", what="the main menu")
        door.type("q")
        self.assertEqual(door.wait_exit(10), 0, door.dump())
        self.assertEqual(door.termios_now(), door.termios_before)


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class SignalsOnTheCallersLine(unittest.TestCase):
    """A BBS runs the door on a cooked pty with "/STDIO", which the door makes raw, or hands
    it a telnet socket, on which a transfer program is relayed through pipes."""

    def setUp(self):
        # SIGQUIT and SIGABRT would leave a core file each; none is wanted here.
        limits = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (0, limits[1]))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, limits)

    def start(self, on_socket=False):
        work = Path(tempfile.mkdtemp(prefix="vellumet-signals-"))
        self.addCleanup(shutil.rmtree, work, True)
        if on_socket:
            drop, caller_and_line = "DOOR32.SYS", socket_caller(True, 5)
            write_lines(work / drop, door32_lines(2, 5), "\r\n")
        else:
            drop, caller_and_line = "DOOR.SYS", pty_caller()
            write_lines(work / drop, door_sys_lines("COM0:"), "\n")
        write_lines(work / "node1.cfg", [str(work / drop), "Test BBS", "Ann", "Sysop"], "\n")
        caller, stdio, door_fds, cooked = caller_and_line
        self.addCleanup(caller.hang_up)
        door = BbsDoor(["node1.cfg"] if on_socket else ["node1.cfg", "/STDIO"], work, stdio,
                       close_after=door_fds if on_socket else [])
        self.addCleanup(door.kill)
        if on_socket:
            to_menu(door, caller)
            return work, caller, door, None, None
        for fd in door_fds:
            self.addCleanup(os.close, fd)
        to_menu(door, caller)
        self.assertNotEqual(termios.tcgetattr(door_fds[0]), cooked,
                            "the door never made the pty raw, so its restoring proves nothing")
        return work, caller, door, door_fds[0], cooked

    def test_a_signal_that_ends_the_program_gives_the_pty_back_cooked(self):
        for sig in (signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1, signal.SIGABRT, signal.SIGALRM):
            with self.subTest(signal=sig):
                _, _, door, pty, cooked = self.start()
                os.kill(door.proc.pid, sig)
                self.assertEqual(door.proc.wait(5), -sig, door.stderr())
                self.assertEqual(termios.tcgetattr(pty), cooked, "the pty was left raw")

    def test_a_signal_in_the_middle_of_a_download_ends_the_transfer_program_too(self):
        # SIGINT and SIGQUIT were ignored while a child ran, as for the sysop's shell: the
        # sender went on, the pty stayed raw, and the signal was lost once it ended.
        for sig, on_socket in ((signal.SIGUSR1, False), (signal.SIGALRM, False), (signal.SIGUSR1, True),
                               (signal.SIGINT, False), (signal.SIGQUIT, False), (signal.SIGINT, True)):
            with self.subTest(signal=sig, line="telnet socket" if on_socket else "pty"):
                work, caller, door, pty, cooked = self.start(on_socket)
                (work / "VELLUMET.DAT").write_bytes(os.urandom(4 << 20))
                begin_download(door, caller)
                # sz is sending now, and nobody receives.
                pump(door, caller, lambda: len(door.left_running()) > 1, "the transfer program started")
                os.kill(door.proc.pid, sig)
                self.assertEqual(door.proc.wait(5), -sig, door.stderr())
                self.assertEqual(door.left_running(), [], "the transfer program was left running")
                if pty is not None:
                    self.assertEqual(termios.tcgetattr(pty), cooked, "the pty was left raw")

    def test_a_lock_another_program_holds_never_makes_the_door_deaf(self):
        for how in ("SIGTERM", "SIGHUP", "hang-up"):
            with self.subTest(how=how):
                work, caller, door, pty, cooked = self.start()
                drop_before = (work / "DOOR.SYS").read_bytes()
                holder = os.open(work / "VELLUMET.DAT", os.O_RDWR | os.O_CREAT)
                self.addCleanup(os.close, holder)
                fcntl.lockf(holder, fcntl.LOCK_EX)
                caller.type("b")
                time.sleep(0.5)
                self.assertIsNone(door.proc.poll(), door.stderr())
                sent = time.monotonic()
                if how == "hang-up":
                    caller.hang_up()
                else:
                    os.kill(door.proc.pid, getattr(signal, how))
                self.assertEqual(door.proc.wait(5), 0, door.stderr())
                self.assertLess(time.monotonic() - sent, 2.0, "the door heard nothing while it waited")
                self.assertNotEqual((work / "DOOR.SYS").read_bytes(), drop_before,
                                    "the drop file was not written back")
                fcntl.lockf(holder, fcntl.LOCK_UN)


if __name__ == "__main__":
    unittest.main()
