"""The sysop's console in a real terminal: `vellumet --attach 1` runs inside tmux, which
sends the keys as a terminal sends them (its own F10, cursor keys and Ctrl+]) and draws what
the console writes through the terminal library; the node is a local session on its own pty."""

import os
import shutil
import tempfile
import time
import unittest

from harness import BIN, PAUSE_PROMPT, TAG_LINE, Door, patient
from tmuxterm import TmuxTerminal

MENU_ASK = "< B-L-D-Q >"


def minutes_left(row):
    text = row[69:73].strip()
    return int(text) if text.isdigit() else None


@unittest.skipUnless(shutil.which("tmux") and os.access(BIN, os.X_OK), "needs tmux and the built door")
class ConsoleInTmux(TmuxTerminal, unittest.TestCase):
    pane_name = "the console in tmux"
    tmux_env = {"TERM": "xterm", "LANG": "C.UTF-8"}

    def setUp(self):
        self.node = Door()
        self.addCleanup(self.node.close)
        self.node.wait_row(23, PAUSE_PROMPT)
        self.socket = os.path.join(tempfile.mkdtemp(prefix="vellumet-tmux-"), "tmux")
        self.addCleanup(shutil.rmtree, os.path.dirname(self.socket), True)
        self.addCleanup(self.tmux, "kill-server")
        command = "XDG_RUNTIME_DIR=%s exec %s --attach 1" % (self.node.runtime_dir, BIN)
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25", command)

    def keys(self, *names):
        self.tmux("send-keys", *names)

    def test_keys_from_tmux_act_as_the_sysops_and_detaching_leaves_the_node(self):
        self.wait_pane(lambda rows: any(TAG_LINE in r for r in rows), "the title")
        self.wait_pane(lambda rows: len(rows) > 23 and rows[23].startswith("1 (LOCAL) SysOp"), "the status rows")
        self.keys("Enter")
        self.node.wait_screen(lambda d: MENU_ASK in d.row(18) and minutes_left(d.row(25)) is not None,
                              what="the menu and the minutes left")

        before = minutes_left(self.node.row(25))
        self.keys("Up")
        self.node.wait_for(lambda d: (minutes_left(d.row(25)) or 0) >= before + 4, what="five more minutes")
        self.wait_pane(lambda rows: len(rows) > 24 and minutes_left(rows[24]) == minutes_left(self.node.row(25)),
                       "the node's minutes on the console's status row")

        self.keys("F10")
        self.node.wait_for("Sysop CHAT active at")
        self.keys("-l", "typed in tmux")
        self.node.wait_for("typed in tmux")
        self.keys("-l", " Café Owner")  # a UTF-8 terminal's accented letter, in CP437 at the node
        self.node.wait_for("typed in tmux Café Owner")
        self.keys("Escape")
        self.node.wait_for("Sysop CHAT ended at")

        self.keys("C-]")
        deadline = time.monotonic() + patient(10)
        while self.tmux("list-sessions") and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.tmux("list-sessions"), "", "the console did not detach")
        self.assertIsNone(self.node.proc.poll(), "detaching ended the node")


if __name__ == "__main__":
    unittest.main()
