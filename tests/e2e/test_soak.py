"""The short form of the soak with cut lines (tests/soak/soak.py; `make soak` runs 1,000
sessions): 20 remote sessions over pty serial lines, each cut at a random point, with every
check of the long form after each session and on the card file at the end."""

import os
import subprocess
import unittest

from harness import BIN, REPO

SOAK = REPO / "tests" / "soak" / "soak.py"


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class ShortSoak(unittest.TestCase):

    def test_twenty_cut_sessions_lose_nothing_and_leave_nothing(self):
        run = subprocess.run(["/usr/bin/python3", str(SOAK), "--sessions", "20", "--jobs", "4", "--seed",
                              os.environ.get("SOAK_SEED", "20261223"), "--bin", BIN],
                             capture_output=True, text=True, timeout=280)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertIn("soak: failures: 0", run.stdout)


if __name__ == "__main__":
    unittest.main()
