"""A disk that fills while the door writes, on a real remote session over a pty serial line:
the door runs under a file-size limit (RLIMIT_FSIZE, through prlimit) that the next write
crosses. The card file or the drop file stays exactly as it was, no temporary file is left,
and the door ends through the error trap with the disk-full error (61) in HGROVE.ERR."""

import os
import random
import re
import shutil
import sys
import tempfile
import unittest
from pathlib import Path

from harness import BIN, REPO, card_lines

sys.path.insert(0, str(REPO / "tests" / "soak"))
import soak  # noqa: E402  (the soak's layouts and caller script)

PRLIMIT = shutil.which("prlimit")
DISK_FULL_LOGGED = re.compile(r"ERROR # +61 +in Line")
ERROR_TRAP_EXIT = 1


def stored_cards(count):
    """`count` cards as the door stores them: 13 CR LF lines each."""
    lines = []
    for n in range(count):
        lines += card_lines("Stored", "Card", "Stored Card %d" % n, "1 Street", "City", "Someone", "555-0100",
                            "Description", "More")
    return "".join(line + "\r\n" for line in lines).encode("cp437")


@unittest.skipUnless(os.access(BIN, os.X_OK) and PRLIMIT, "the door is not built, or there is no prlimit")
class DiskFull(unittest.TestCase):

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="vellumet-diskfull-"))
        self.addCleanup(shutil.rmtree, self.root, True)
        self.door_dir = self.root / "door"
        self.door_dir.mkdir()

    def session(self, kind, limit, steps, name="node"):
        """Runs a session of `kind` under a file-size limit of `limit` bytes with the
        caller's `steps`; returns the node directory's files before, after, and the exit code."""
        node = soak.node_layout(self.root, name, kind)
        before = soak.snapshot(node)
        plan = {"index": 1, "seed": 1, "kind": kind, "headless": True, "steps": steps, "cut": "none",
                "cut_step": None, "cut_delay": 0, "rng": random.Random(1)}
        session = soak.Session(plan, self.door_dir, node, PRLIMIT, ["--fsize=%d" % limit, BIN])
        self.addCleanup(session.door.close)
        try:
            session.run()
        except AssertionError:
            pass  # the error trap ends the door in the middle of the script
        code, _ = session.finish()
        return before, soak.snapshot(node), code

    def assert_trapped(self, code):
        self.assertEqual(code, ERROR_TRAP_EXIT)
        log = (self.door_dir / "HGROVE.ERR").read_text("cp437")
        self.assertRegex(log, DISK_FULL_LOGGED)

    def test_a_card_save_that_fills_the_disk_leaves_the_card_file_as_it_was(self):
        cards = stored_cards(3)
        (self.door_dir / "VELLUMET.DAT").write_bytes(cards)
        # Room for part of the new card, not all of it.
        _, _, code = self.session("PCBOARD.SYS", len(cards) + 500, ["list"])
        self.assert_trapped(code)
        self.assertEqual((self.door_dir / "VELLUMET.DAT").read_bytes(), cards)
        self.assertEqual(sorted(os.listdir(self.door_dir)), ["HGROVE.ERR", "VELLUMET.DAT"])

    def test_a_drop_file_write_back_that_fills_the_disk_leaves_the_drop_file_as_it_was(self):
        for kind, name, limit in (("DOOR.SYS 52 lines LF", "door.sys", 200),
                                  ("TRIBBS.SYS", "TRIBBS.SYS", 100),
                                  ("PCBOARD.SYS", "PCBOARD.SYS", 100)):
            with self.subTest(kind=kind):
                log = self.door_dir / "HGROVE.ERR"
                if log.exists():
                    log.unlink()
                before, after, code = self.session(kind, limit, [], "node-" + name)
                self.assert_trapped(code)
                self.assertEqual(after, before, "the drop files changed or a file was left")


if __name__ == "__main__":
    unittest.main()
