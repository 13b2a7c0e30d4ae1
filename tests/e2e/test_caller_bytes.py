"""Bytes from the caller's side that are not keys, on the serial line (a pty pair standing in
for COM1) and on the door's standard input and output (a cooked pty, "/STDIO").

NULs (Ctrl+@) are bytes like any other: the keys after them come at once.

Downloads one after another with lrzsz's real receivers, run behind pipes as a caller's
terminal program runs them: each receiver is left to end by itself, and whatever it still
sends after the door's sender has ended (rz repeats its closing frame, seconds apart, when
the sender's "OO" went by unread) reaches the door's download menu. The menu must come back
each time without taking those bytes as answers: no "Invalid Input!", no transfer that the
caller did not ask for."""

import os
import select
import shutil
import tempfile
import time
import unittest
from pathlib import Path

import harness
from dropfixtures import door_sys_lines, pcboard_session, write_lines
from harness import BIN, CallerLine, Door, card_lines
from linekinds import DOWNLOAD_PROMPT, GOODBYE, MENU_PROMPT, BbsDoor, pty_caller, pump, to_menu
from receivers import RECEIVERS, receive

ANNOUNCEMENT = b"Preparing To Send VELLUMET.DAT Now!"
INVALID = b"Invalid Input!"


def cards():
    lines = card_lines("COPIERS", "sales", "Quorlan Services", "212 Oak Lane", "Linden", "Walter",
                       "(555) 201-7788", "We fix it", "Open daily")
    return ("\r\n".join(lines) + "\r\n").encode("cp437") * 3


class SerialRig:
    """The door on COM1 (a pty pair), its own terminal being the sysop's."""

    def __init__(self, test, work):
        self.caller = CallerLine()
        test.addCleanup(self.caller.close)
        drop = pcboard_session(work)
        write_lines(work / "door.cfg", [str(drop), "The Grove BBS", "Ann", "Sysop"])
        self.door = Door(args=["door.cfg"], workdir=work, env=self.caller.env)
        test.addCleanup(self.door.close)
        self.line_fd, self.keep_read = self.caller.master, [self.door.master]

    def until(self, condition, what):
        harness.pump(self.door, self.caller, condition, 10.0, what)

    def read(self, fd, data):
        if fd == self.door.master:
            self.door.stream.feed(data)
        else:
            self.caller.feed(data)


class StdioRig:
    """The door on standard input and output, a pty in cooked mode as most packages give it."""

    def __init__(self, test, work):
        drop = work / "DOOR.SYS"
        write_lines(drop, door_sys_lines("COM0:"), "\n")
        write_lines(work / "node1.cfg", [str(drop), "Test BBS", "Ann", "Sysop"], "\n")
        self.caller, stdio, door_fds, _ = pty_caller()
        test.addCleanup(self.caller.hang_up)
        self.door = BbsDoor(["node1.cfg", "/STDIO"], work, stdio)
        test.addCleanup(self.door.kill)
        for fd in door_fds:
            test.addCleanup(os.close, fd)
        self.line_fd, self.keep_read = self.caller.read_fd, []

    def until(self, condition, what):
        pump(self.door, self.caller, condition, what)

    def read(self, fd, data):
        self.caller.feed(data)


def settle(rig, seconds):
    """Reads everything the door sends for `seconds`; returns what came on the line."""
    end, got = time.monotonic() + seconds, bytearray()
    fds = [rig.line_fd, *rig.keep_read]
    while (left := end - time.monotonic()) > 0:
        for fd in select.select(fds, [], [], left)[0]:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if data:
                rig.read(fd, data)
                if fd == rig.line_fd:
                    got += data
    return bytes(got)


RIGS = (("serial line", SerialRig), ("standard I/O pty", StdioRig))


def new_rig(test, make_rig):
    work = Path(tempfile.mkdtemp(prefix="vellumet-bytes-"))
    test.addCleanup(shutil.rmtree, work, True)
    rig = make_rig(test, work)
    to_menu(rig.door, rig.caller, rig.until)
    return work, rig


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class Nuls(unittest.TestCase):

    # Each NUL used to leave the keys behind it unread until the next status refresh, up
    # to 30 s away.
    def test_the_keys_after_nuls_come_at_once(self):
        for kind, make_rig in RIGS:
            with self.subTest(kind=kind):
                _, rig = new_rig(self, make_rig)
                started = time.monotonic()
                rig.caller.type("\0\0d")
                rig.until(lambda: rig.caller.shows(DOWNLOAD_PROMPT), "the download menu")
                self.assertLess(time.monotonic() - started, 2.0)
                rig.caller.type("q\0\0q")
                rig.until(lambda: rig.caller.shows(GOODBYE), "the good-bye")
                self.assertLess(time.monotonic() - started, 4.0)


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
@unittest.skipUnless(all(shutil.which(argv[0]) for argv in RECEIVERS.values()), "lrzsz is not installed")
class DownloadsInARow(unittest.TestCase):

    def test_xmodem_ymodem_and_zmodem_each_come_back_to_the_menu_untouched(self):
        for kind, make_rig in RIGS:
            with self.subTest(kind=kind):
                self.downloads_in_a_row(make_rig)

    def downloads_in_a_row(self, make_rig):
        work, rig = new_rig(self, make_rig)
        sent = cards()
        (work / "VELLUMET.DAT").write_bytes(sent)
        until = rig.until
        rig.caller.type("d")
        until(lambda: rig.caller.shows(DOWNLOAD_PROMPT), "the download menu")
        # The last Zmodem download loses the sender's "OO" on its way to rz, so that rz sends
        # its closing frame again; a plain relay does not always show that.
        steps = [(key, argv, False) for key, argv in RECEIVERS.items()]
        steps.append(("3", RECEIVERS["3"], True))
        for n, (key, argv, lose) in enumerate(steps):
            into = work / ("received-%d" % n)
            into.mkdir()
            # What the door drew while a receiver still ran went to the receiver, as in a
            # terminal program; the caller's screen is wiped so that only a fresh
            # announcement counts.
            rig.caller.stream.feed("\x1b[H\x1b[2J")
            rig.caller.type(key)
            until(lambda: rig.caller.shows(ANNOUNCEMENT.decode()), "the announcement for " + key)
            rig.caller.type("\r")
            reception = receive(argv, rig.line_fd, rig.line_fd, into, keep_read=rig.keep_read,
                                lose_over_and_out=lose)
            after = reception.sent + settle(rig, 2.5)
            with self.subTest(receiver=argv[0], over_and_out_lost=lose):
                self.assertEqual(reception.status, 0, argv)
                received = (into / "VELLUMET.DAT").read_bytes()
                # Xmodem pads the last block with Ctrl-Z.
                self.assertEqual(received.rstrip(b"\x1a") if key == "1" else received, sent)
                # The file itself is on the line too; the menu's own texts are not in it.
                tail = after[after.rfind(b"**\x18B08"):]
                self.assertNotIn(INVALID, after, "leftovers taken as answers: %r" % tail)
                self.assertNotIn(ANNOUNCEMENT, after, "a transfer nobody asked for: %r" % tail)
                self.assertIn(DOWNLOAD_PROMPT.encode(), after, "no download menu again: %r" % tail)
        rig.caller.type("q")
        until(lambda: rig.caller.shows(MENU_PROMPT), "the main menu")


if __name__ == "__main__":
    unittest.main()
