"""Downloads through a BBS whose layer is not 8-bit clean (ENiGMA½ decodes every door's output
from CP437, turns LF into CR LF and encodes it again), in both ways such a BBS runs a door:
on a pty as standard input and output (/STDIO), and by having the door connect to a port it
listens on (/CONNECT=PORT). The layer is cp437layer's stand-in; rz runs behind the caller's
end as a terminal program runs it. With /ESCAPE the card file arrives byte for byte; without
it, it does not. A connected door ends at once when the BBS drops the connection, and one
that cannot connect says so with status 4."""

import os
import shutil
import socket
import tempfile
import termios
import time
import unittest
from pathlib import Path

from cp437layer import Cp437Layer
from dropfixtures import door_sys_lines
from harness import BIN, card_lines
from linekinds import (GOODBYE, BbsDoor, Caller, back_to_the_main_menu, pump, start_download, to_menu,
                       write_lines)


def cards():
    """About 200 KB of cards: lines ended by CR LF, which the layer would make CR CR LF."""
    lines = card_lines("COPIERS", "sales", "Quorlan Services", "212 Oak Lane", "Linden", "Walter",
                       "(555) 201-7788", "We fix it", "Open daily")
    return ("\r\n".join(lines) + "\r\n").encode("cp437") * 190


def node_files(work):
    drop = work / "DOOR.SYS"
    write_lines(drop, door_sys_lines("COM0:"), "\n")
    write_lines(work / "node1.cfg", [str(drop), "Test BBS", "Ann", "Sysop"], "\n")
    (work / "VELLUMET.DAT").write_bytes(cards())


def on_a_pty(test, work, switches):
    """The door on a pty in cooked mode, as such a BBS spawns it; the layer holds the master."""
    master, slave = os.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[3] |= termios.ICANON | termios.ECHO | termios.ISIG
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    door = BbsDoor(["node1.cfg", "/STDIO", *switches], work, {"stdin": slave, "stdout": slave},
                   close_after=[slave])
    test.addCleanup(door.kill)
    return door, master, lambda: os.close(master)


def connected(test, work, switches):
    """The door connecting to the port the BBS listens on; the layer holds the connection."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(10)
    port = listener.getsockname()[1]
    devnull = os.open(os.devnull, os.O_RDWR)
    door = BbsDoor(["node1.cfg", "/CONNECT=%d" % port, *switches], work, {"stdin": devnull, "stdout": devnull},
                   close_after=[devnull])
    test.addCleanup(door.kill)
    connection, _ = listener.accept()
    listener.close()
    return door, connection.fileno(), connection.close


RIGS = (("/STDIO pty", on_a_pty), ("/CONNECT socket", connected))


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
@unittest.skipUnless(shutil.which("rz"), "lrzsz is not installed")
class ThroughALayerThatIsNot8BitClean(unittest.TestCase):

    def session(self, rig, switches):
        work = Path(tempfile.mkdtemp(prefix="vellumet-layer-"))
        self.addCleanup(shutil.rmtree, work, True)
        node_files(work)
        door, door_fd, close_door_side = rig(self, work, ["/CP437", *switches])
        layer = Cp437Layer(door_fd)
        self.addCleanup(close_door_side)
        self.addCleanup(layer.close)
        caller = Caller(layer.caller_fd, layer.caller_fd)
        to_menu(door, caller)
        return work, door, caller

    def download(self, rig, switches, timeout):
        work, door, caller = self.session(rig, switches)
        into = work / "received"
        into.mkdir()
        status = start_download(door, caller, into, timeout)
        received = into / "VELLUMET.DAT"
        return work, door, caller, status, received.read_bytes() if received.exists() else None

    def test_zmodem_with_escape_arrives_byte_for_byte(self):
        for name, rig in RIGS:
            with self.subTest(line=name):
                work, door, caller, status, received = self.download(rig, ["/ESCAPE"], 30)
                self.assertEqual(status, 0)
                self.assertTrue(received == (work / "VELLUMET.DAT").read_bytes(),
                                "%s bytes received of %d" % (received and len(received), len(cards())))
                back_to_the_main_menu(door, caller)
                caller.type("q")
                pump(door, caller, lambda: caller.shows(GOODBYE), "the good-bye")
                self.assertEqual(door.proc.wait(10), 0, door.stderr())

    # Without the switch sz sends LF as it is, and the layer turns it into CR LF.
    def test_plain_zmodem_does_not_arrive_whole(self):
        for name, rig in RIGS:
            with self.subTest(line=name):
                work, _, _, status, received = self.download(rig, [], 1.5)
                self.assertFalse(status == 0 and received == (work / "VELLUMET.DAT").read_bytes())

    def test_the_bbs_dropping_the_connection_ends_the_door_at_once(self):
        work = Path(tempfile.mkdtemp(prefix="vellumet-layer-"))
        self.addCleanup(shutil.rmtree, work, True)
        node_files(work)
        door, _, close_connection = connected(self, work, ["/CP437"])
        time.sleep(0.5)
        close_connection()
        started = time.monotonic()
        self.assertEqual(door.proc.wait(5), 0, door.stderr())
        self.assertLess(time.monotonic() - started, 1.5)
        self.assertEqual(door.left_running(), [])

    def test_no_one_listening_is_refused_with_status_4(self):
        work = Path(tempfile.mkdtemp(prefix="vellumet-layer-"))
        self.addCleanup(shutil.rmtree, work, True)
        node_files(work)
        unused = socket.socket()
        unused.bind(("127.0.0.1", 0))
        port = unused.getsockname()[1]
        unused.close()
        devnull = os.open(os.devnull, os.O_RDWR)
        door = BbsDoor(["node1.cfg", "/CONNECT=%d" % port], work, {"stdin": devnull, "stdout": devnull},
                       close_after=[devnull])
        self.addCleanup(door.kill)
        self.assertEqual(door.proc.wait(10), 4, door.stderr())
        self.assertIn("The caller's line cannot be used: no connection to 127.0.0.1:%d" % port, door.stderr())


if __name__ == "__main__":
    unittest.main()
