"""A BBS runs the built door for a caller on a serial line (a pty pair), with a text drop
file written the way today's packages write them; the caller hangs up, and the door writes
the drop file back into the file it read."""

import os
import select
import shutil
import tempfile
import time
import unittest
from pathlib import Path

from harness import Door, patient

FIXTURES = Path(__file__).resolve().parents[1] / "dropfiles" / "fixtures" / "text"


def crlf(lines):
    return b"".join(line + b"\r\n" for line in lines)


class CallerLine:
    """The caller's side of the serial line: the master of a pty whose slave is COM1."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.name = os.ttyname(self.slave)
        self.received = bytearray()

    def read_until(self, part, timeout=10.0):
        deadline = time.monotonic() + patient(timeout)
        while part not in self.received and time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0.1)
            if ready:
                try:
                    self.received += os.read(self.master, 4096)
                except OSError:
                    break
        return part in self.received

    def hang_up(self):
        for fd in (self.master, self.slave):
            os.close(fd)


class TextDropFileSession(unittest.TestCase):
    def run_session(self, fixture, on_disk, configured):
        """Runs the door on `fixture`'s drop file until the caller is asked the first
        question, then hangs up; returns the lines read and the drop file's bytes afterwards."""
        work = Path(tempfile.mkdtemp(prefix="vellumet-e2e-drop-"))
        self.addCleanup(shutil.rmtree, work, True)
        node = work / "node1"
        node.mkdir()
        shutil.copy(FIXTURES / fixture / on_disk, node / on_disk)
        before = (node / on_disk).read_bytes()
        # What an earlier write-back of this node, killed before its rename, left behind:
        # this session removes it.
        (node / (".%s.2147483646.3" % on_disk)).write_bytes(before[:10])
        # The configuration names the file in upper case, as a sysop types it.
        (work / "VELLUMET.CFG").write_bytes(
            crlf([str(work / "NODE1" / configured).encode(), b"Test BBS", b"Sam", b"Sysop"]))
        line = CallerLine()
        with Door(args=("VELLUMET.CFG",), workdir=work, env={"VELLUMET_COM1": line.name}) as door:
            self.assertTrue(line.read_until(b"Turn Color On"), bytes(line.received[-200:]))
            line.hang_up()
            self.assertEqual(door.wait_exit(5), 0, door.dump())
        self.assertEqual(sorted(p.name for p in node.iterdir()), [on_disk])
        self.assertFalse((work / "HGROVE.ERR").exists())
        return before.replace(b"\r", b"").split(b"\n")[:-1], (node / on_disk).read_bytes()

    def test_lf_only_door_sys_comes_back_with_cr_lf(self):
        lines, after = self.run_session("lf52", "door.sys", "DOOR.SYS")
        lines[16] = b"12-21-26"
        back = after.split(b"\r\n")
        minutes = back[18]
        self.assertIn(minutes, (b"90", b"89"))
        lines[18] = minutes
        self.assertEqual(after, crlf(lines))

    def test_dorinfo1_def_comes_back_with_padded_numbers(self):
        lines, after = self.run_session("dorinfo", "dorinfo1.def", "DORINFO1.DEF")
        back = after.split(b"\r\n")
        self.assertIn(back[11], (b" 45", b" 44"))
        lines[0] = lines[0].strip()
        self.assertIn(back[6], (b"JOHN", b"John"))  # name case, once the door has greeted
        lines[6] = back[6]
        lines[10] = b" 30"
        lines[11] = back[11]
        self.assertEqual(after, crlf(lines))


if __name__ == "__main__":
    unittest.main()
