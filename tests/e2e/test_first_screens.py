"""The first screens as a caller's terminal shows them when the BBS has left its own screen
behind: a shell prompt, the BBS's last menu, a terminal program's banner. The caller's side
is a pyte screen, which like tmux, picocom and xterm-style telnet clients takes a form feed
for a line feed and never answers the cursor-position request (a silent terminal)."""

import os
import shutil
import tempfile
import unittest
from pathlib import Path

import pyte

from dropfixtures import door_sys_lines, write_lines
from harness import BIN, PAUSE_PROMPT, TAG_LINE, CallerLine, Door, pump

COLOUR_PROMPT = "Turn Color On < Y/n >?"
LEFT_BEHIND = "bbs$ what the BBS left on the screen"
# The title's rows, with the tracked cursor: the banners, the tag line, the credit, the BBS
# line (the press-ENTER prompt is found by its text).
TITLE_ROWS = set(range(2, 8)) | set(range(9, 15)) | {16, 18, 20}
# The question's box-drawing character as a CP437 terminal shows its three UTF-8 bytes.
QUESTION_MARKS = set("ΓöÇ")


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class FirstScreens(unittest.TestCase):

    def setUp(self):
        self.assertEqual(pyte.Stream.basic["\x0c"], "linefeed", "this pyte clears on a form feed")
        self.work = Path(tempfile.mkdtemp(prefix="vellumet-first-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        self.caller = CallerLine()
        self.addCleanup(self.caller.close)
        # The screen the BBS leaves: text on every row, the cursor at row 24, column 79.
        self.caller.stream.feed("\r\n".join("%s %d" % (LEFT_BEHIND, n) for n in range(1, 25)))
        self.caller.stream.feed("\x1b[24;79H")

    def run_door(self, drop_name, lines):
        write_lines(self.work / drop_name, lines)
        write_lines(self.work / "node1.cfg", [str(self.work / drop_name), "Test BBS", "Ann", "Sysop"])
        door = Door(args=["node1.cfg"], workdir=self.work, env=dict(self.caller.env))
        self.addCleanup(door.close)
        return door

    def until(self, door, condition, what):
        pump(door, self.caller, condition, 10.0, what)

    def until_title(self, door):
        self.until(door, lambda: self.caller.shows(TAG_LINE) and self.caller.shows(PAUSE_PROMPT.strip()),
                   "the title")

    def rows_outside_the_title(self):
        return {n: self.caller.row(n).rstrip() for n in range(1, 26)
                if n not in TITLE_ROWS and PAUSE_PROMPT.strip() not in self.caller.row(n)}

    def test_after_turning_colour_on_the_title_stands_on_a_cleared_screen(self):
        door = self.run_door("DOOR.SYS", door_sys_lines())
        self.until(door, lambda: self.caller.shows(COLOUR_PROMPT), "the colour check")
        self.caller.type("Y")
        self.until_title(door)
        screen = "\n".join(self.caller.screen.display)
        self.assertNotIn(LEFT_BEHIND, screen)
        self.assertNotIn(COLOUR_PROMPT, screen)
        self.assertEqual(set(self.rows_outside_the_title().values()), {""}, screen)

    def test_a_silent_terminal_keeps_no_mark_of_the_character_set_question(self):
        # An ANSI caller from the drop file: asked straight after the first clear, with the
        # cursor where the BBS left it.
        tribbs = ["42", "John Caller", "Secret", "50", "N", "Y", "90", "217-555-0100", "Springfield, IL",
                  "01/15/70", "1", "1", "38400", "38400", "N", "Y", "Test BBS", "Sam Sysop"]
        door = self.run_door("TRIBBS.SYS", tribbs)
        self.until_title(door)
        screen = "\n".join(self.caller.screen.display)
        self.assertFalse(set(screen) & QUESTION_MARKS, screen)
        self.assertNotIn(LEFT_BEHIND, screen)
        self.assertEqual(set(self.rows_outside_the_title().values()), {""}, screen)
        self.caller.type("\r")
        self.until(door, lambda: self.caller.shows("Main Selection Menu"), "the menu")
        self.assertFalse(set("\n".join(self.caller.screen.display)) & QUESTION_MARKS)


if __name__ == "__main__":
    unittest.main()
