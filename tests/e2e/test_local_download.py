"""A sysop's test download in a real terminal: `vellumet LOCAL` runs inside tmux, the sysop
starts a Zmodem download, which lrzsz's sz sends to the terminal itself, and cancels it. Once
the door has ended, the terminal's normal screen (what the sysop had before the door, and
the door's last words) holds nothing of what the sender wrote."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import BIN, PAUSE_PROMPT

MENU_ASK = "< B-L-D-Q >"
DOWNLOAD_ASK = "To Proceed With Download"
CANCEL = ["C-x"] * 10  # Zmodem's cancel: five or more CAN bytes in a row


@unittest.skipUnless(shutil.which("tmux") and shutil.which("sz") and os.access(BIN, os.X_OK),
                     "needs tmux, lrzsz and the built door")
class LocalDownloadInTmux(unittest.TestCase):

    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="vellumet-localdl-"))
        self.addCleanup(shutil.rmtree, self.dir, True)
        (self.dir / "VELLUMET.DAT").write_bytes(b"".join(b"line %d\r\n" % n for n in range(13)))
        (self.dir / "run").mkdir()
        self.socket = str(self.dir / "tmux")
        self.addCleanup(self.tmux, "kill-server")
        # What was on the terminal before the door: it must still be there afterwards.
        command = "echo before the door; XDG_RUNTIME_DIR=%s exec %s LOCAL" % (self.dir / "run", BIN)
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", "-c", str(self.dir),
                  "sh -c '%s'" % command)
        self.tmux("set-option", "-g", "remain-on-exit", "on")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, text=True,
                              env=dict(os.environ, TERM="xterm")).stdout

    def pane(self, history=False):
        return self.tmux("capture-pane", "-p", *(["-S", "-"] if history else []))

    def wait_pane(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if text in self.pane():
                return
            time.sleep(0.05)
        self.fail("the terminal never showed %r:\n%s" % (text, self.pane()))

    def pane_dead(self):
        return self.tmux("display-message", "-p", "#{pane_dead}").strip() == "1"

    def test_the_senders_output_is_gone_from_the_normal_screen_after_the_door(self):
        self.wait_pane(PAUSE_PROMPT.strip())
        self.tmux("send-keys", "Enter")
        self.wait_pane(MENU_ASK)
        self.tmux("send-keys", "D")
        self.wait_pane(DOWNLOAD_ASK)
        self.tmux("send-keys", "3")
        self.wait_pane(PAUSE_PROMPT.strip())
        self.tmux("send-keys", "Enter")
        self.wait_pane("**B0")
        self.tmux("send-keys", *CANCEL)
        self.wait_pane(DOWNLOAD_ASK)
        self.assertNotIn("**B0", self.pane(), "the redrawn menu kept the sender's output")
        self.tmux("send-keys", "Q")
        self.wait_pane(MENU_ASK)
        self.tmux("send-keys", "Q")
        deadline = time.monotonic() + 20
        while not self.pane_dead() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(self.pane_dead(), "the door did not end:\n" + self.pane())

        after = self.pane(history=True)
        self.assertIn("before the door", after)
        self.assertIn("Returning you to DOS", after)
        self.assertNotIn("**B", after)
        self.assertNotIn("B00000", after)


if __name__ == "__main__":
    unittest.main()
