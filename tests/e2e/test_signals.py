"""Signals a BBS or the system may send the door, on a real pty: whatever ends the program
gives the sysop's terminal back first, and SIGXFSZ ends nothing."""

import os
import signal
import unittest

from harness import BIN, PAUSE_PROMPT, Door

# What xterm's terminfo entry sends to leave the alternate screen (rmcup).
LEAVE_ALTERNATE_SCREEN = b"\x1b[?1049l"


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class Signals(unittest.TestCase):

    def start(self):
        door = Door()
        self.addCleanup(door.close)
        door.wait_row(23, PAUSE_PROMPT)
        self.assertNotEqual(door.termios_now(), door.termios_before,
                            "the door never took the terminal, so its restoring proves nothing")
        return door

    def test_a_signal_that_ends_the_program_restores_the_terminal_first(self):
        for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
                    signal.SIGINT, signal.SIGRTMIN + 3):
            with self.subTest(signal=sig):
                door = self.start()
                shown = len(door.output)
                os.kill(door.proc.pid, sig)
                self.assertEqual(door.wait_exit(5), -sig, door.dump())
                self.assertEqual(door.termios_now(), door.termios_before,
                                 "the terminal modes were not restored")
                self.assertIn(LEAVE_ALTERNATE_SCREEN, door.output[shown:])

    def test_sigxfsz_is_ignored(self):
        door = self.start()
        os.kill(door.proc.pid, signal.SIGXFSZ)
        door.type("\r")
        door.wait_for("Press The Letter Of The Desired Menu Selection", what="the main menu")
        door.type("q")
        self.assertEqual(door.wait_exit(10), 0, door.dump())
        self.assertEqual(door.termios_now(), door.termios_before)


if __name__ == "__main__":
    unittest.main()
