"""Zmodem downloads one after another, on the serial line (a pty pair standing in for COM1)
and on the door's standard input and output (a cooked pty, "/STDIO"), rz run behind pipes as
a caller's terminal program runs it.

A download ends when its bytes end: rz gets the sender's closing "OO" every time and exits
at once, the file whole, and the download menu comes back with nothing started that the
caller did not choose. A sender given the pty itself flushed its line as it ended and now
and then threw its own "OO" away; rz then waited out its repeats, 20 s, and its late
closing frames reached the menu."""

import os
import shutil
import time
import unittest

from harness import BIN
from linekinds import DOWNLOAD_PROMPT, MENU_PROMPT
from receivers import RECEIVERS, ZFIN, receive
from test_caller_bytes import ANNOUNCEMENT, INVALID, RIGS, cards, new_rig, settle

DOWNLOADS = 20
# From the Enter that starts the sender to rz's exit, the file being a few kilobytes: the
# transfer itself takes a few milliseconds, a missed "OO" costs rz ten seconds or more.
ENDS_WITHIN = 2.0


def menu_again(rig, within=5.0):
    """What the door sends until its download prompt is in, and then for a moment more."""
    got, deadline = b"", time.monotonic() + within
    while DOWNLOAD_PROMPT.encode() not in got and time.monotonic() < deadline:
        got += settle(rig, 0.1)
    return got + settle(rig, 0.3)


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
@unittest.skipUnless(shutil.which("rz") and shutil.which("sz"), "lrzsz is not installed")
class DownloadEnds(unittest.TestCase):

    def test_twenty_zmodem_downloads_each_end_with_their_bytes(self):
        for kind, make_rig in RIGS:
            with self.subTest(kind=kind):
                self.downloads(make_rig)

    def downloads(self, make_rig):
        work, rig = new_rig(self, make_rig)
        sent = cards()
        (work / "VELLUMET.DAT").write_bytes(sent)
        rig.caller.type("d")
        rig.until(lambda: rig.caller.shows(DOWNLOAD_PROMPT), "the download menu")
        for n in range(DOWNLOADS):
            into = work / ("received-%d" % n)
            into.mkdir()
            rig.caller.stream.feed("\x1b[H\x1b[2J")
            rig.caller.type("3")
            rig.until(lambda: rig.caller.shows(ANNOUNCEMENT.decode()), "announcement %d" % n)
            rig.caller.type("\r")
            started = time.monotonic()
            got = receive(RECEIVERS["3"], rig.line_fd, rig.line_fd, into, keep_read=rig.keep_read)
            status, during = got.status, got.sent
            took = time.monotonic() - started
            # The door drops what the caller sends until the line has been quiet for a
            # second; the menu comes after that.
            after = during + menu_again(rig)
            with self.subTest(download=n):
                self.assertEqual(status, 0)
                self.assertEqual((into / "VELLUMET.DAT").read_bytes(), sent)
                self.assertLess(took, ENDS_WITHIN, "rz waited for the sender's last bytes")
                tail = after[after.rfind(ZFIN):]
                self.assertNotIn(INVALID, after, "leftovers taken as answers: %r" % tail)
                self.assertNotIn(ANNOUNCEMENT, after, "a transfer nobody asked for: %r" % tail)
                self.assertIn(DOWNLOAD_PROMPT.encode(), after, "no download menu again: %r" % tail)
        rig.caller.type("q")
        rig.until(lambda: rig.caller.shows(MENU_PROMPT), "the main menu")


if __name__ == "__main__":
    unittest.main()
