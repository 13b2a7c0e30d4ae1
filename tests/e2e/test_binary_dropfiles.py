"""The binary drop files through the built door, as a BBS node leaves them on disk: a
144-byte PCBOARD.SYS whose connect rate is cut to "Telne", PCBOARD.DAT, a users file of three
callers and a USERS.SYS, all with lower-case names while the configuration names them in
upper case. The caller comes in on a pty standing in for the serial line and leaves at the
menu; every byte the write-back does not own must come back as it was."""

import re
import shutil
import struct
import tempfile
import unittest
from pathlib import Path

from dropfixtures import write_lines
from harness import REPO, CallerLine, Door, pump
import test_remote_session as remote

FIXTURES = REPO / "tests" / "dropfiles" / "fixtures" / "binary"
CALLER = 400  # the caller's record in the users file


def le16(n):
    return struct.pack("<H", n & 0xFFFF)


def differing(before, after):
    """The offsets at which two files of the same size differ."""
    return [i for i in range(len(before)) if before[i] != after[i]]


class BinaryDropFiles(remote.RemoteSession):

    def lay_out(self, users_sys=None):
        work = Path(tempfile.mkdtemp(prefix="vellumet-binary-"))
        self.addCleanup(shutil.rmtree, work, True)
        (work / "node1").mkdir()
        (work / "main").mkdir()
        shutil.copy(FIXTURES / "PCBOARD.SYS", work / "node1" / "pcboard.sys")
        shutil.copy(FIXTURES / "PCBOARD.DAT", work / "node1" / "pcboard.dat")
        shutil.copy(FIXTURES / "USERS", work / "main" / "users")  # PCBOARD.DAT says MAIN\USERS
        name = "PCBOARD.SYS"
        if users_sys:
            shutil.copy(FIXTURES / users_sys, work / "node1" / "users.sys")
            name = "USERS.SYS"
        write_lines(work / "door.cfg", [str(work / "NODE1" / name), "The Grove BBS", "Ann", "Sysop"])
        return work

    def visit(self, work):
        door = self.run_door(work, ["door.cfg"])
        self.to_menu(door)
        self.caller.type("Q")
        self.until(door, lambda: self.caller.shows(remote.GOODBYE), "the good-bye")
        self.assertEqual(self.until_exit(door), 0, door.dump())
        self.assertFalse((work / "HGROVE.ERR").exists(), door.dump())
        self.assertEqual(sorted(p.name for p in (work / "node1").iterdir()),
                         sorted(p.name for p in (work / "node1").iterdir() if p.name.islower()))
        return door

    def check_pcboard_sys(self, work):
        before = (FIXTURES / "PCBOARD.SYS").read_bytes()
        after = (work / "node1" / "pcboard.sys").read_bytes()
        self.assertEqual(len(after), 144)
        # Only the minutes used (54) and left (109) change when nobody touches the sysop keys.
        self.assertTrue(set(differing(before, after)) <= {54, 55, 109, 110}, differing(before, after))
        used, left = struct.unpack("<hh", after[54:56] + after[109:111])
        self.assertTrue(0 <= used < 1440 and 0 <= left <= 45, (used, left))

    def test_pcboard_sys_session(self):
        work = self.lay_out()
        self.visit(work)
        self.check_pcboard_sys(work)
        self.assertEqual((work / "main" / "users").read_bytes(), (FIXTURES / "USERS").read_bytes())

    def test_users_sys_sessions(self):
        for version in (1450, 1500):
            with self.subTest(version=version):
                self.caller = CallerLine()
                self.addCleanup(self.caller.close)
                fixture = "USERS%d.SYS" % version
                work = self.lay_out(fixture)
                self.visit(work)
                self.check_pcboard_sys(work)
                users = bytearray((FIXTURES / "USERS").read_bytes())
                users[CALLER + 73] = users[CALLER + 86] = 0  # USERS.SYS's phone numbers end in zero bytes
                self.assertEqual((work / "main" / "users").read_bytes(), bytes(users))

                expected = bytearray((FIXTURES / fixture).read_bytes())
                after = (work / "node1" / "users.sys").read_bytes()
                self.assertRegex(after[134:140].decode("ascii"), r"^\d\d:\d\d $")
                expected[134:140] = after[134:140]
                expected[39] = 1
                expected[222:224] = le16(34698)  # 31 December 1994
                if version >= 1500:
                    expected[259:285] = b"NIGHT OWL".ljust(26)
                self.assertEqual(after, bytes(expected), differing(bytes(expected), after))


# The caller's-line helpers come from the remote-session tests; their own tests run there.
for _name in dir(remote.RemoteSession):
    if _name.startswith("test_"):
        setattr(BinaryDropFiles, _name, None)


if __name__ == "__main__":
    unittest.main()
