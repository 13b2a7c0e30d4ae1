"""A real terminal for the end-to-end tests: a tmux server of the test's own, whose pane runs
a program (the sysop's console, a caller's telnet client) and is read back as text."""

import os
import subprocess
import time

from harness import patient


class TmuxTerminal:
    """Mixed into a test case that sets `self.socket` (the tmux server's socket path) before
    its first call. `tmux_env` is the environment tmux and its pane run in."""

    tmux_env = {"TERM": "xterm"}
    pane_name = "the pane"

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, *args], capture_output=True, text=True,
                              env=dict(os.environ, **self.tmux_env)).stdout

    def pane(self):
        return self.tmux("capture-pane", "-p").split("\n")

    def wait_pane(self, test, what, timeout=10):
        deadline = time.monotonic() + patient(timeout)
        while time.monotonic() < deadline:
            rows = self.pane()
            if test(rows):
                return rows
            time.sleep(0.05)
        self.fail("%s never showed %s:\n%s" % (self.pane_name, what, "\n".join(self.pane())))
