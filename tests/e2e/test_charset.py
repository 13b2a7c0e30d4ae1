"""Callers whose terminals speak UTF-8 or CP437, on each line kind: the door asks the terminal
where one UTF-8 character left its cursor, and a UTF-8 caller then sees boxes, blocks and
accented letters as they are meant while the card file stays CP437. A CP437 terminal, and
one that never answers, get exactly the bytes they always got once the question is over.

Each caller's terminal is a pyte screen fed the caller's bytes in its own character set and
answering the cursor-position request from its own cursor, as a terminal program does."""

import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import pyte

import harness
from dropfixtures import door_sys_lines, pcboard_session
from harness import BANNER_CHARS, BIN, PAUSE_PROMPT, TAG_LINE, Door
from tmuxterm import TmuxTerminal
from linekinds import (COLOUR_PROMPT, GOODBYE, MENU_PROMPT, BbsDoor, TelnetClient, door32_lines, pty_caller,
                       socket_caller, write_lines)
import linekinds

# The question, asked at the home position: where the cursor is, one box-drawing line in
# UTF-8, where it is now; then the door blanks what that character left and homes the cursor.
QUESTION = b"\x1b[6n\xe2\x94\x80\x1b[6n"
QUESTION_AND_ERASE = re.compile(rb"\x1b\[H\x1b\[6n\xe2\x94\x80\x1b\[6n\x1b\[H {1,3}\x1b\[H")
MENU_TOP = "╔══[ Vellumet Main Selection Menu ]" + "═" * 42 + "╗"

# A card typed with accented letters, and what the card file must hold for it. The door's
# capitals count CP437's accented letters as letters; à has no capital in CP437 and stays.
CARD = [("Enter Text For Upper Left Hand Corner: ", "Café Olé"),
        ("Enter Text For Upper Right Hand Corner: ", "André"),
        ("Enter Text For Center Text: ", "Frappé Soufflé"),
        ("Enter Your Address: ", "7 Via Caffè"),
        ("Enter City, State And Zip Code: ", "Paris € 75001"),  # the euro sign has no CP437 form
        ("Enter Person to Contact: ", "José"),
        ("Enter The Phone Number: ", "555-0199")]
DESCRIPTION = "à la carte"
STORED = ["Café Olé", "André", "Frappé Soufflé", "7 Via Caffè", "Paris  75001", "José", "555-0199",
          "à La Carte"]


class Terminal(pyte.Screen):
    """A caller's screen that answers the cursor-position request, or stays silent."""

    def __init__(self, reply, answers):
        super().__init__(80, 25)
        self._reply, self._answers = reply, answers

    def write_process_input(self, data):
        if self._answers:
            self._reply(data.encode())


def make_terminal(caller, charset, answers, write):
    """Makes a test's caller (either harness's kind) a terminal of `charset` ("utf-8" or
    "cp437") that types in it and, when `answers`, reports its cursor."""
    screen = Terminal(write, answers)
    stream = pyte.ByteStream(screen) if charset == "utf-8" else pyte.Stream(screen)
    telnet = getattr(caller, "telnet", None)
    caller.question_at = None

    def feed(data):
        if telnet:
            data = telnet.decode(data)
            replies = telnet.take_replies()
            if replies:
                write(replies)
        caller.output += data
        if caller.question_at is None and QUESTION in caller.output:
            caller.question_at = time.monotonic()
        stream.feed(data if charset == "utf-8" else data.decode("cp437"))

    def type_keys(keys):
        data = keys.encode(charset, "replace") if isinstance(keys, str) else keys
        write(TelnetClient.encode(data, enter_as_cr_nul=True) if telnet else data)

    caller.screen, caller.stream, caller.feed, caller.type = screen, stream, feed, type_keys
    return caller


class Visit:
    """One session on a line kind, with the same few steps whatever the line."""

    def __init__(self, test, kind, charset="utf-8", answers=True, switches=()):
        self.work = Path(tempfile.mkdtemp(prefix="vellumet-charset-"))
        test.addCleanup(shutil.rmtree, self.work, True)
        if kind == "serial pty":
            write_lines(self.work / "door.cfg", [str(pcboard_session(self.work)), "Test BBS", "Ann", "Sysop"], "\n")
            self.door = Door(args=["door.cfg", *switches], workdir=self.work, caller_line=True)
            test.addCleanup(self.door.close)
            line = self.door.line
            self.caller = make_terminal(line, charset, answers, lambda d: os.write(line.master, d))
            self._pump = lambda cond, what, timeout: harness.pump(self.door, self.caller, cond, timeout, what)
            return
        if kind == "stdio pty":
            drop, lines, args = self.work / "DOOR.SYS", door_sys_lines("COM1:"), ["/STDIO"]
            caller, stdio, door_fds, _ = pty_caller()
        else:
            drop, lines, args = self.work / "door32.sys", door32_lines(2, 5, "Magicka 0.14"), []
            caller, stdio, door_fds, _ = socket_caller(True, 5)
        write_lines(drop, lines, "\r\n")
        write_lines(self.work / "node1.cfg", [str(drop), "Test BBS", "Ann", "Sysop"], "\n")
        test.addCleanup(caller.hang_up)
        self.door = BbsDoor(["node1.cfg", *args, *switches], self.work, stdio,
                            close_after=door_fds if kind == "telnet socket" else [])
        test.addCleanup(self.door.kill)
        self.caller = make_terminal(caller, charset, answers, lambda d: os.write(caller.write_fd, d))
        self._pump = lambda cond, what, timeout: linekinds.pump(self.door, self.caller, cond, what, timeout)

    def until(self, condition, what, timeout=10.0):
        self._pump(condition, what, timeout)

    def row(self, n):
        return self.caller.screen.display[n - 1]

    def shows(self, text):
        return any(text in line for line in self.caller.screen.display)

    def to_title(self):
        self.until(lambda: self.shows(COLOUR_PROMPT.strip()) or self.shows(TAG_LINE), "the colour check or the title")
        if self.shows(COLOUR_PROMPT.strip()):
            self.caller.type("Y")
        self.until(lambda: self.shows(TAG_LINE) and self.shows(PAUSE_PROMPT.strip()), "the title")

    def to_menu(self):
        self.to_title()
        self.caller.type("\r")
        self.until(lambda: self.shows(MENU_PROMPT), "the menu")

    def list_card(self, card=CARD, description=DESCRIPTION):
        self.caller.type("L")
        for prompt, answer in card:
            self.until(lambda p=prompt: self.row(14).startswith(" " + p), prompt)
            self.caller.type(answer + "\r")
        for n in range(2):
            self.until(lambda r=15 + n: "Now Enter A Line Of Descriptive Text" in self.row(r), "a description line")
            self.caller.type(description + "\r")
        self.until(lambda: self.row(16).startswith(" Press <Q> To Quit, <S> To Save"), "the save prompt")
        self.caller.type("s\r")
        self.until(lambda: self.shows(MENU_PROMPT), "the menu after saving")

    def browse(self):
        self.caller.type("b")
        self.until(lambda: self.row(16).startswith(" Press <Q> To Quit, <M> For More: "), "the browse prompt")
        card = [self.row(k) for k in range(1, 14)]
        self.caller.type("q")
        self.until(lambda: self.shows(MENU_PROMPT), "the menu after browsing")
        return card

    def quit(self):
        self.caller.type("q")
        self.until(lambda: self.shows(GOODBYE), "the good-bye")
        return self.door.proc.wait(10)


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class Utf8Caller(unittest.TestCase):

    def test_a_utf8_terminal_sees_the_boxes_and_types_a_card_stored_in_cp437(self):
        for kind in ("stdio pty", "serial pty", "telnet socket"):
            with self.subTest(kind=kind):
                visit = Visit(self, kind)
                visit.to_title()
                banner = "".join(visit.row(r)[6:] for r in range(2, 8))
                self.assertTrue(set(banner) <= BANNER_CHARS and "█" in banner, visit.caller.dump())
                screen = "".join(visit.caller.screen.display)
                self.assertFalse(set(screen) & set("\ufffd─â"), "a character went out unconverted")
                visit.caller.type("\r")
                visit.until(lambda: visit.shows(MENU_PROMPT), "the menu")
                self.assertTrue(visit.shows(MENU_TOP), visit.caller.dump())
                self.assertTrue(any(r.startswith("║  < B >  Browse") for r in visit.caller.screen.display))

                visit.list_card()
                card = visit.browse()
                self.assertTrue(card[0].startswith(" ╔═══") and card[10].startswith(" ╚═══"), card)
                self.assertTrue(card[1].startswith(" ║  Café Olé ") and card[1].endswith("André  ║ "), card)
                self.assertIn("Frappé Soufflé", card[4])
                self.assertIn("Paris  75001", card[6])
                self.assertTrue(card[9].startswith(" ║  José "), card)
                self.assertEqual(card[11].strip(), "à La Carte")
                stored = (visit.work / "VELLUMET.DAT").read_bytes()
                for text in STORED:
                    self.assertIn(text.encode("cp437"), stored)
                self.assertNotIn(b"\xc3", stored, "UTF-8 reached the card file")
                self.assertEqual(visit.quit(), 0)


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class Cp437Callers(unittest.TestCase):
    """What today's callers get: /CP437 asks nothing and is the reference."""

    def title_of(self, visit):
        visit.to_title()
        return bytes(visit.caller.output), list(visit.caller.screen.display)

    def test_a_cp437_and_a_silent_terminal_get_todays_bytes_after_the_question(self):
        today, today_screen = self.title_of(Visit(self, "serial pty", "cp437", switches=["/CP437"]))
        self.assertNotIn(b"\x1b[6n", today)
        for answers in (True, False):
            with self.subTest(answers=answers):
                visit = Visit(self, "serial pty", "cp437", answers=answers)
                output, screen = self.title_of(visit)
                seen = QUESTION_AND_ERASE.search(output)
                self.assertIsNotNone(seen, output[:200])
                self.assertEqual(output[:seen.start()] + output[seen.end():], today)
                self.assertEqual(screen, today_screen)
                waited = time.monotonic() - visit.caller.question_at
                self.assertLess(waited, 2.5 if not answers else 1.0)
                visit.door.wait_for(lambda d: d.row(25).startswith("G ("), what="G without U")

    def test_a_cp437_callers_letters_are_stored_and_box_pieces_are_not(self):
        # A BBS that hands the door CP437: the caller's accented letters are its own bytes.
        visit = Visit(self, "serial pty", "cp437", switches=["/CP437"])
        visit.to_menu()
        card = [(prompt, answer) for prompt, answer in CARD]
        card[5] = ("Enter Person to Contact: ", "señor müller")
        card[4] = ("Enter City, State And Zip Code: ", "Paris 75001")
        visit.list_card(card, "╔═══╗ niño ░▒▓█")
        stored = (visit.work / "VELLUMET.DAT").read_bytes()
        self.assertIn("Señor Müller".encode("cp437"), stored)
        self.assertIn("Niño".encode("cp437"), stored)
        self.assertNotIn("╔═══╗".encode("cp437"), stored)
        self.assertNotIn("░▒▓".encode("cp437"), stored)
        self.assertEqual(visit.quit(), 0)

    def test_the_switches_decide_without_asking(self):
        visit = Visit(self, "serial pty", "utf-8", answers=False, switches=["/UTF8"])
        visit.to_menu()
        self.assertNotIn(b"\x1b[6n", visit.caller.output)
        self.assertTrue(visit.shows(MENU_TOP), visit.caller.dump())
        # A BBS that translates itself: the door must send CP437 even to a terminal that
        # would answer as UTF-8.
        visit = Visit(self, "stdio pty", "cp437", answers=True, switches=["/CP437"])
        visit.to_menu()
        self.assertNotIn(b"\x1b[6n", visit.caller.output)
        self.assertIn(MENU_TOP.encode("cp437"), visit.caller.output)


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class SysopsView(unittest.TestCase):

    def test_the_attached_console_shows_a_utf8_callers_session(self):
        visit = Visit(self, "serial pty")
        visit.to_menu()
        console = Door(args=("--attach", "1"), env={"XDG_RUNTIME_DIR": visit.door.runtime_dir})
        self.addCleanup(console.close)
        console.wait_for(MENU_PROMPT)
        console.wait_for(lambda c: c.row(25).startswith("GU("), what="the UTF-8 mark on the status row")
        visit.list_card()
        visit.caller.type("b")
        visit.until(lambda: visit.row(16).startswith(" Press <Q> To Quit, <M> For More: "), "the browse prompt")
        console.wait_for("Frappé Soufflé", what="the card on the console")
        console.wait_for(lambda c: c.row(1).startswith(" ╔═══"), what="the card's box on the console")
        listed = subprocess.run([BIN, "--list"], capture_output=True, text=True, timeout=10,
                                env=dict(os.environ, XDG_RUNTIME_DIR=visit.door.runtime_dir))
        rows = listed.stdout.splitlines()
        self.assertEqual(rows[0].split()[-1], "Characters")
        self.assertEqual(rows[1].split()[-1], "UTF-8", listed.stdout)


@unittest.skipUnless(shutil.which("tmux") and shutil.which("telnet") and os.access(BIN, os.X_OK),
                     "needs tmux, a telnet client and the built door")
class TelnetInTmux(TmuxTerminal, unittest.TestCase):
    """A real telnet client in tmux under a UTF-8 locale, connected to a socket the test
    hands the door as a BBS would."""

    tmux_env = {"TERM": "xterm", "LANG": "C.UTF-8", "LC_ALL": "C.UTF-8"}
    pane_name = "telnet in tmux"

    def test_a_telnet_client_in_a_utf8_terminal(self):
        work = Path(tempfile.mkdtemp(prefix="vellumet-tmux-telnet-"))
        self.addCleanup(shutil.rmtree, work, True)
        self.socket = str(work / "tmux")
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.addCleanup(listener.close)
        self.addCleanup(self.tmux, "kill-server")
        self.tmux("-f", "/dev/null", "-u", "new-session", "-d", "-x", "80", "-y", "25",
                  "telnet 127.0.0.1 %d" % listener.getsockname()[1])
        listener.settimeout(10)
        conn, _ = listener.accept()
        self.addCleanup(conn.close)
        write_lines(work / "door32.sys", door32_lines(2, 5, "Magicka 0.14"), "\r\n")
        write_lines(work / "node1.cfg", [str(work / "door32.sys"), "Test BBS", "Ann", "Sysop"], "\n")
        devnull = os.open(os.devnull, os.O_RDWR)

        def give(fd=conn.fileno()):
            os.dup2(fd, 5)
            os.set_inheritable(5, True)

        door = BbsDoor(["node1.cfg"], work, {"stdin": devnull, "stdout": devnull, "preexec_fn": give,
                                             "pass_fds": (5,)}, close_after=[devnull])
        self.addCleanup(door.kill)
        conn.close()
        self.wait_pane(lambda rows: any(TAG_LINE in r for r in rows), "the title")
        self.wait_pane(lambda rows: any("█" in r for r in rows[1:8]), "the block letters")
        self.tmux("send-keys", "Enter")
        self.wait_pane(lambda rows: any(MENU_TOP in r for r in rows), "the menu's box")
        self.tmux("send-keys", "L")
        self.wait_pane(lambda rows: len(rows) > 13 and rows[13].startswith(" " + CARD[0][0].rstrip()), "the first field")
        self.tmux("send-keys", "-l", "Café")
        self.wait_pane(lambda rows: "Café" in rows[13], "the accented letter echoed")
        door.proc.terminate()
        door.proc.wait(10)


if __name__ == "__main__":
    unittest.main()
