"""Browsing a damaged card file on the sysop's real terminal (a pty read with pyte): stray
bytes and a cut-short card hide no card, stored control bytes act on nothing, and the
damage is logged once."""

import os
import shutil
import signal
import tempfile
import unittest
from pathlib import Path

from harness import BIN, PAUSE_PROMPT, Door, card_lines

MORE_PROMPT = " Press <Q> To Quit, <M> For More: "


def stored(lines):
    return b"".join(line.encode("cp437") + b"\r\n" for line in lines)


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class DamagedCardFile(unittest.TestCase):

    def door_at_the_menu(self, data):
        """A local session in a fresh directory whose card file holds `data`, at its menu."""
        workdir = Path(tempfile.mkdtemp(prefix="vellumet-e2e-"))
        self.addCleanup(shutil.rmtree, workdir, True)
        (workdir / "VELLUMET.DAT").write_bytes(data)
        door = Door(workdir=workdir)
        self.addCleanup(door.close)
        door.wait_row(23, PAUSE_PROMPT)
        door.type("\r")
        door.wait_screen(lambda d: d.row(18).startswith(" Press The Letter"), what="the main menu")
        return workdir, door

    def test_control_bytes_stray_bytes_and_a_torn_card(self):
        hostile = card_lines("Hostile", "Card", description1="\x1b[2J\x1b]0;Owned\x07 plain",
                             description2="\x1b[25;1Hgone\x7f\x08\x0c")
        second = card_lines("Second", "Card", description1="still here")
        stray = bytes((i * 37 + 11) % 256 for i in range(300)) + b"\x1b[2J\x1b]2;stray\x07"
        data = stored(hostile) + stray + stored(second) + stored(card_lines("Torn"))[:600]
        workdir, door = self.door_at_the_menu(data)
        door.wait_screen(lambda d: "HOME=Help" in d.row(25), what="the status rows")
        status = (door.row(24), door.row(25)[:60])
        door.type("b")
        door.wait_screen(lambda d: d.row(16).startswith(MORE_PROMPT), what="the browse prompt")
        shown = list(hostile)
        shown[11] = " [2J ]0;Owned  plain"
        shown[12] = " [25;1Hgone   "
        for k, line in enumerate(shown, start=1):
            self.assertEqual(door.row(k), (" " + line).ljust(80), "row %d\n%s" % (k, door.dump()))
        self.assertEqual((door.row(24), door.row(25)[:60]), status, door.dump())
        self.assertEqual(door.screen.title, "", door.dump())

        door.type("m")
        # The terminal is updated row by row, so the whole card is waited for, not one row.
        door.wait_for(lambda d: all(d.row(k) == (" " + line).ljust(80)
                                    for k, line in enumerate(second, start=1)),
                      what="the second card, rows 1 to 13")
        door.type("m")
        door.wait_row(12, "That is the last card in the data base!")
        door.wait_for(lambda d: d.row(18).startswith(" Press The Letter"), what="the main menu")
        door.type("b")
        door.wait_for(lambda d: d.row(16).startswith(MORE_PROMPT), what="the browse prompt again")
        door.type("q")
        os.kill(door.proc.pid, signal.SIGTERM)
        self.assertEqual(door.wait_exit(5), 0, door.dump())

        log = (workdir / "HGROVE.ERR").read_bytes()
        self.assertEqual(log.count(b"\r\n"), 1, log)
        self.assertTrue(log.startswith(b"HallGrove: ERROR #  62  in Line 140  ON "), log)
        self.assertEqual((workdir / "VELLUMET.DAT").read_bytes(), data)

    def test_descriptions_like_the_box_lines_are_text_of_their_cards(self):
        top, bottom = "\u2554" + "\u2550" * 76 + "\u2557", "\u255a" + "\u2550" * 76 + "\u255d"
        cards = [card_lines("First", "Card", description1="plain"),
                 card_lines("Second", "Card", description1=top, description2=bottom),
                 card_lines("Third", "Card", description1=bottom, description2=top)]
        data = b"".join(stored(card) for card in cards)
        workdir, door = self.door_at_the_menu(data)
        door.type("b")
        for number, card in enumerate(cards, start=1):
            if number > 1:
                door.type("m")
            door.wait_for(lambda d: d.row(16).startswith(MORE_PROMPT) and all(
                d.row(k) == (" " + line).ljust(80) for k, line in enumerate(card, start=1)),
                what="card %d, rows 1 to 13, and the prompt" % number)
        door.type("m")
        door.wait_row(12, "That is the last card in the data base!")
        os.kill(door.proc.pid, signal.SIGTERM)
        self.assertEqual(door.wait_exit(5), 0, door.dump())
        self.assertFalse((workdir / "HGROVE.ERR").exists())
        self.assertEqual((workdir / "VELLUMET.DAT").read_bytes(), data)


if __name__ == "__main__":
    unittest.main()
