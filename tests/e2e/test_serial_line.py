"""The serial line itself, on a pty pair standing in for COM1: the modes the door puts the
port in, the FOSSIL behaviour of "/FD", and a hang-up that comes while a transfer program
has the line."""

import os
import shutil
import signal
import tempfile
import termios
import time
import unittest
from pathlib import Path

from dropfixtures import pcboard_session, write_lines
from harness import BIN, PAUSE_PROMPT, TAG_LINE, CallerLine, Door, pump

COLOUR_PROMPT = "Turn Color On < Y/n >?"
MENU_PROMPT = "Press The Letter Of The Desired Menu Selection Listed Above < B-L-D-Q > :"
INVALID = "That is an invalid response, please try again!"
DOWNLOAD_PROMPT = "To Proceed With Download:"
LONG_AGO = 1_000_000_000  # an mtime in 2001: a written-back file is newer


def children_of(pid):
    """The processes whose parent is `pid`."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class SerialLine(unittest.TestCase):

    def start(self, args=("door.cfg",), modes=None):
        self.caller = CallerLine()
        self.addCleanup(self.caller.close)
        if modes:
            modes(self.caller.slave)
        self.work = Path(tempfile.mkdtemp(prefix="vellumet-line-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.drop = pcboard_session(self.work)
        os.utime(self.drop, (LONG_AGO, LONG_AGO))
        write_lines(self.work / "door.cfg", [str(self.drop), "The Grove BBS", "Ann", "Sysop"])
        door = Door(args=list(args), workdir=self.work, env=self.caller.env)
        self.addCleanup(door.close)
        return door

    def until(self, door, condition, what, timeout=10.0):
        pump(door, self.caller, condition, timeout, what)

    def to_menu(self, door):
        self.until(door, lambda: self.caller.shows(COLOUR_PROMPT) or self.caller.shows(TAG_LINE),
                   "the colour check or the title")
        if self.caller.shows(COLOUR_PROMPT):
            self.caller.type("Y")
        self.until(door, lambda: self.caller.shows(PAUSE_PROMPT.strip()), "the title's pause")
        self.caller.type("\r")
        self.until(door, lambda: self.caller.shows(MENU_PROMPT), "the menu")

    def quit(self, door):
        self.caller.type("Q")
        self.until(door, lambda: door.proc.poll() is not None, "the end of the door")
        self.assertEqual(door.wait_exit(5), 0, door.dump())

    # The BBS left the port at 9600 bit/s, cooked, with HUPCL: the door keeps the speed,
    # makes it raw 8-bit with RTS/CTS, and clears HUPCL so closing it never hangs up.
    def test_the_port_is_raw_at_the_bbs_speed_without_hupcl(self):
        def bbs_modes(fd):
            iflag, oflag, cflag, lflag, _, _, cc = termios.tcgetattr(fd)
            cflag = (cflag & ~termios.CSIZE) | termios.CS7 | termios.PARENB | termios.HUPCL
            termios.tcsetattr(fd, termios.TCSANOW,
                              [iflag | termios.ICRNL | termios.IXON, oflag | termios.OPOST, cflag,
                               lflag | termios.ICANON | termios.ECHO, termios.B9600,
                               termios.B9600, cc])
        door = self.start(modes=bbs_modes)
        self.to_menu(door)
        iflag, oflag, cflag, lflag, ispeed, ospeed, _ = termios.tcgetattr(self.caller.slave)
        self.assertEqual((ispeed, ospeed), (termios.B9600, termios.B9600))
        self.assertEqual(cflag & termios.HUPCL, 0)
        self.assertEqual(cflag & termios.CSIZE, termios.CS8)
        self.assertEqual(cflag & termios.PARENB, 0)
        self.assertNotEqual(cflag & termios.CRTSCTS, 0)
        self.assertEqual(lflag & (termios.ICANON | termios.ECHO | termios.ISIG), 0)
        self.assertEqual(iflag & (termios.ICRNL | termios.IXON), 0)
        self.assertEqual(oflag & termios.OPOST, 0)
        self.quit(door)
        _, _, cflag, _, _, ospeed, _ = termios.tcgetattr(self.caller.slave)
        self.assertEqual(cflag & termios.HUPCL, 0, "the port was given back with HUPCL")
        self.assertEqual(ospeed, termios.B9600)

    # A FOSSIL driver's "*" never reaches the door: at the menu it is no answer at all,
    # while without /FD it is a wrong one. The "Q" typed after it shows which: the door
    # answers keys in order, so the notice of a "*" it took comes before the Q ends it.
    def test_with_fd_a_star_from_the_caller_is_dropped(self):
        for args, dropped in ((["door.cfg", "/FD"], True), (["door.cfg"], False)):
            with self.subTest(args=args):
                door = self.start(args)
                self.to_menu(door)
                seen = len(self.caller.output)
                self.caller.type("*")
                if not dropped:
                    self.until(door, lambda: self.caller.shows(INVALID), "the invalid-response notice")
                self.quit(door)
                self.assertEqual(INVALID.encode() in self.caller.output[seen:], not dropped,
                                 self.caller.dump())

    # The BBS asks for the node back (SIGTERM) while the caller's download runs and the
    # sender waits for a receiver that never answers: the sender is ended, the door ends as
    # on a lost carrier with the drop file written back, and no process is left.
    @unittest.skipUnless(shutil.which("sz"), "lrzsz's sz is not on PATH")
    def test_a_stop_during_a_transfer_ends_the_sender_and_the_door(self):
        door = self.start()
        (self.work / "VELLUMET.DAT").write_bytes(b"A card\r\n" * 13)
        self.to_menu(door)
        self.caller.type("D")
        self.until(door, lambda: self.caller.shows(DOWNLOAD_PROMPT), "the download menu")
        self.caller.type("3")
        self.until(door, lambda: self.caller.shows("Preparing To Send VELLUMET.DAT Now!"),
                   "the announcement")
        self.caller.type("\r")
        self.until(door, lambda: children_of(door.proc.pid), "the sender started")
        sender = children_of(door.proc.pid)[0]
        os.kill(door.proc.pid, signal.SIGTERM)
        started = time.monotonic()
        self.until(door, lambda: door.proc.poll() is not None, "the end of the door", timeout=8)
        self.assertEqual(door.wait_exit(5), 0, door.dump())
        self.assertLess(time.monotonic() - started, 3.5)
        self.assertTrue(any("Carrier lost ..." in row for row in door.screen.display), door.dump())
        self.assertGreater(self.drop.stat().st_mtime, LONG_AGO, "the drop file was not written back")
        with self.assertRaises(ProcessLookupError):
            os.kill(sender, 0)


if __name__ == "__main__":
    unittest.main()
