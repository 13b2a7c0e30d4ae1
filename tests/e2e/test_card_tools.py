"""The sysop's card commands on a card a caller has just saved in a remote session (a caller
on the door's standard I/O, as a Linux BBS hands it over): list, show, export --json and
remove from another terminal while the caller is still on, then a browse that no longer
shows the removed card."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from dropfixtures import door_sys_lines
from harness import BIN, card_lines
from linekinds import (GOODBYE, MENU_PROMPT, BbsDoor, list_card, pipe_caller, pump, to_menu,
                       write_lines)

SEED = card_lines("Est. 1987", "Caf\u00e9 & Bar", "Chez Andr\u00e9", "4 Rue Haute", "Li\u00e8ge",
                  "Andr\u00e9 L\u00e9vy", "555-0123", "Cr\u00eapes and more", "")
SAVED = dict(upperLeft="Copiers/Computers", upperRight="Sales And Service",
             centerText="Quorlan Services", address="212 Oak Lane", cityStateZip="Linden, Ks. 67001",
             contact="Walter J. Pimsby", phone="(555) 201-7788",
             description1="We Fix What Others Cannot", description2="Open Six Days A Week")


def stored(lines):
    return b"".join(line.encode("cp437") + b"\r\n" for line in lines)


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class CardTools(unittest.TestCase):

    def cards(self, *words, answer=None):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LANG": "C.UTF-8"}
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        return subprocess.run([BIN, "--cards", *words], cwd=self.work, env=env, input=answer,
                              capture_output=True, text=True, timeout=20)

    def test_a_card_saved_by_a_caller_is_listed_shown_exported_and_removed(self):
        self.work = Path(tempfile.mkdtemp(prefix="vellumet-cardtools-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        (self.work / "VELLUMET.DAT").write_bytes(stored(SEED))
        drop = self.work / "node1" / "DOOR.SYS"
        drop.parent.mkdir()
        write_lines(drop, door_sys_lines("COM0:"), "\r\n")
        write_lines(self.work / "node1.cfg", [str(drop), "Test BBS", "Ann", "Sysop"], "\n")
        caller, stdio, door_fds, _ = pipe_caller()
        self.addCleanup(caller.hang_up)
        door = BbsDoor(["node1.cfg", "/STDIO"], self.work, stdio, close_after=door_fds)
        self.addCleanup(door.kill)
        to_menu(door, caller)
        list_card(door, caller)

        listed = self.cards("list")
        self.assertEqual(listed.returncode, 0, listed.stderr)
        self.assertEqual(listed.stdout.splitlines(), [
            "   1  %-26s  %-26s  %s" % ("Chez Andr\u00e9", "Andr\u00e9 L\u00e9vy", "555-0123"),
            "   2  %-26s  %-26s  %s" % ("Quorlan Services", "Walter J. Pimsby", "(555) 201-7788"),
            "2 cards; no damage"])

        shown = self.cards("show", "2")
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stdout.splitlines(), card_lines(*SAVED.values()))

        exported = self.cards("export", "--json")
        self.assertEqual(exported.returncode, 0, exported.stderr)
        cards = json.loads(exported.stdout)
        self.assertEqual(cards[1], dict(number=2, **SAVED))
        self.assertEqual((cards[0]["centerText"], cards[0]["upperRight"], cards[0]["description1"]),
                         ("Chez Andr\u00e9", "Caf\u00e9 & Bar", "Cr\u00eapes and more"))

        declined = self.cards("remove", "2", answer="n\n")
        self.assertEqual(declined.returncode, 1)
        self.assertIn("Remove this card? [y/N]", declined.stdout)
        self.assertEqual(declined.stderr, "vellumet --cards: nothing was removed\n")
        before = (self.work / "VELLUMET.DAT").read_bytes()
        removed = self.cards("remove", "2", answer="y\n")
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertEqual((self.work / "VELLUMET.DAT").read_bytes(), stored(SEED))
        self.assertEqual((self.work / "VELLUMET.BAK").read_bytes(), before)
        self.assertEqual(self.cards("check").returncode, 0)

        # The caller, still on, browses: only the seed card is left.
        caller.type("b")
        pump(door, caller, lambda: caller.row(16).startswith(" Press <Q> To Quit, <M> For More: "),
             "the browse prompt")
        self.assertEqual([caller.row(k) for k in range(1, 14)], [(" " + l).ljust(80) for l in SEED],
                         caller.dump())
        caller.type("m")
        pump(door, caller, lambda: caller.shows("That is the last card in the data base!"),
             "the last-card message")
        pump(door, caller, lambda: caller.shows(MENU_PROMPT), "the menu after browsing", 6)
        caller.type("q")
        pump(door, caller, lambda: caller.shows(GOODBYE), "the good-bye")
        self.assertEqual(door.proc.wait(10), 0, door.stderr())

    def test_usage_errors_and_a_missing_file(self):
        self.work = Path(tempfile.mkdtemp(prefix="vellumet-cardtools-"))
        self.addCleanup(shutil.rmtree, self.work, True)
        wrong = self.cards("frobnicate")
        self.assertEqual(wrong.returncode, 2)
        self.assertIn("\n  vellumet --cards [--file PATH] list ", wrong.stderr)
        missing = self.cards("list")
        self.assertEqual(missing.returncode, 1)
        self.assertEqual(missing.stderr, "vellumet --cards: VELLUMET.DAT: File not found (error 53)\n")
        helped = subprocess.run([BIN, "--help"], capture_output=True, text=True, timeout=10)
        self.assertIn("vellumet --cards [--file PATH] remove N... [--yes] [--no-backup]", helped.stdout)


if __name__ == "__main__":
    unittest.main()
