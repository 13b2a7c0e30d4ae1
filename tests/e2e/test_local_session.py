"""A sysop's local test session (vellumet LOCAL) on a real pty, read back with pyte."""

import os
import signal
import time
import unittest

from harness import (BANNER_CHARS, BIN, PAUSE_PROMPT, TAG_LINE, Door, card_lines,
                     centred_row)

# A minute of the clock may begin between start-up and a check, leaving 998 minutes.
MINUTES_LEFT = ("999", "998")


def minutes_line(minutes):
    return "  <<<  Sysop, You Have %s Minutes Left To Enjoy Vellumet!  >>>  " % minutes


MENU_PROMPT = " Press The Letter Of The Desired Menu Selection Listed Above < B-L-D-Q > : "
INVALID = "That is an invalid response, please try again!"
GOODBYE = {8: "Sysop, Thank You For Visiting The Business Card Door.",
           10: "Come And Visit Again Real Soon!",
           12: "Returning To Local!"}

# pyte reports the bright PC colours as the base colour in bold; light grey is "white".
LIGHT_BLUE = ("blue", True)
LIGHT_RED = ("red", True)
WHITE = ("white", True)


def menu_box():
    """The eleven lines of the main menu box, rows 5 to 15."""
    def item(text):
        return "║" + text.ljust(76) + "║"
    blank = item("")
    return [
        "╔══[ Vellumet Main Selection Menu ]" + "═" * 42 + "╗",
        blank,
        item("  < B >  Browse Or Look Through The Cards Other Callers Have Listed."),
        blank,
        item("  < L >  List Your Business Card For Other Callers Online."),
        blank,
        item("  < D >  Download An ASCII Text File Of All The Cards Listed In This Door."),
        blank,
        item("  < Q >  Close The Door And Return To The BBS."),
        blank,
        "╚" + "═" * 76 + "╝",
    ]


def menu_drawn(door, width=80):
    """The complete main menu screen, as far as it is fixed text, cut to `width`."""
    return (door.row(2) in [centred_row(minutes_line(m), width) for m in MINUTES_LEFT]
            and [door.row(r) for r in range(5, 16)]
            == [line.ljust(80)[:width] for line in menu_box()]
            and door.row(18).startswith(MENU_PROMPT[:width]))


# The rows of the main menu's screen that stay blank.
MENU_BLANK_ROWS = (1, 3, 4, 16, 17, 19, 20, 21, 22, 23)


def whole(door):
    """No cell is left of what was on the terminal before (a prefilled screen's #) and the
    status bar is there."""
    return "#" not in "".join(door.screen.display) and "HOME=Help" in door.row(25)


def menu_screen(door):
    """The whole main menu screen: its text, the blank rows between, the status bar."""
    return (menu_drawn(door) and all(door.row(r).strip() == "" for r in MENU_BLANK_ROWS)
            and whole(door))


def title_screen(door):
    """The whole title screen, from the banner to the pause prompt and the status bar."""
    return (door.row(23) == centred_row(PAUSE_PROMPT)
            and door.row(20) == centred_row("Brought To You By Local.") and whole(door))


def look(cell):
    """A cell's foreground as (colour, bright)."""
    return (cell.fg, cell.bold)


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class LocalSession(unittest.TestCase):

    def start(self, **kwargs):
        door = Door(**kwargs)
        self.addCleanup(door.close)
        return door

    def at_menu(self, **kwargs):
        door = self.start(**kwargs)
        door.wait_row(23, PAUSE_PROMPT)
        door.type("\r")
        door.wait_screen(menu_drawn, what="the main menu")
        return door

    def assert_ended_cleanly(self, door, timeout=10.0, files=()):
        self.assertEqual(door.wait_exit(timeout), 0, door.dump())
        self.assertEqual(door.termios_now(), door.termios_before,
                         "the terminal modes were not restored")
        # A local test session writes no drop file and logs no error.
        self.assertEqual(sorted(os.listdir(door.workdir)), sorted(files), door.dump())

    def assert_blank(self, door, rows):
        for r in rows:
            self.assertEqual(door.row(r).strip(), "", "row %d\n%s" % (r, door.dump()))

    # Each banner row keeps to the columns its centred width gives it, in light blue.
    def assert_banner(self, door, rows, width):
        first = (80 - width) // 2
        used = set()
        for r in rows:
            line = door.row(r)
            self.assertTrue(line.strip(), "banner row %d is empty\n%s" % (r, door.dump()))
            self.assertEqual(line[:first - 1] + line[first - 1 + width:], " " * (80 - width),
                             "banner row %d outside columns %d-%d\n%s"
                             % (r, first, first + width - 1, door.dump()))
            self.assertLessEqual(set(line), BANNER_CHARS, "banner row %d: %r" % (r, line))
            for c, ch in enumerate(line, start=1):
                if ch != " ":
                    self.assertEqual(look(door.cell(r, c)), LIGHT_BLUE, "row %d col %d" % (r, c))
            used |= set(line)
        self.assertEqual(used, BANNER_CHARS, "the banner's block characters")

    def test_title_screen_rows(self):
        door = self.start(prefill=True)
        door.wait_screen(title_screen, what="the whole title screen")
        self.assert_banner(door, range(2, 8), 65)
        self.assert_banner(door, range(9, 15), 32)
        rows = {16: (TAG_LINE, WHITE), 20: ("Brought To You By Local.", WHITE),
                23: (PAUSE_PROMPT, LIGHT_RED)}
        for r, (text, colour) in rows.items():
            self.assertEqual(door.row(r), centred_row(text), "row %d\n%s" % (r, door.dump()))
            self.assertEqual(look(door.cell(r, door.row(r).find(text.strip()) + 1)), colour,
                             "row %d colour" % r)
        credit = door.row(18).strip()
        self.assertTrue(credit, "no credit line on row 18\n" + door.dump())
        self.assertEqual(door.row(18), centred_row(credit))
        self.assertEqual(look(door.cell(18, door.row(18).find(credit) + 1)), LIGHT_BLUE)
        self.assertEqual(look(door.cell(23, door.row(23).find("ENTER") + 1)), WHITE)
        self.assert_blank(door, (1, 8, 15, 17, 19, 21, 22))
        self.assert_status_rows(door)

    # The sysop's status bar: node in yellow on red, the rest black on light grey.
    def assert_status_rows(self, door):
        # The bar is drawn last, and its bytes may still be on their way.
        door.wait_for(lambda d: d.row(25)[74:79].strip() != "", what="the status rows")
        self.assertEqual(door.row(24)[31:45], "Vellumet V 1.0", door.dump())
        self.assertEqual(door.row(25)[59:68], "HOME=Help", door.dump())
        self.assertIn(door.row(25)[70:73], MINUTES_LEFT, door.dump())
        node = door.cell(24, 1)
        self.assertEqual((node.data, node.fg, node.bold, node.bg), ("1", "brown", True, "red"))
        for r, c in ((24, 3), (24, 80), (25, 1), (25, 60), (25, 80)):
            cell = door.cell(r, c)
            self.assertEqual((cell.fg, cell.bg), ("black", "white"), "row %d col %d" % (r, c))

    def test_menu_rows_and_colours(self):
        door = self.at_menu(prefill=True)
        # The menu is drawn row by row over the title's rows: read it once the whole of it is.
        door.wait_screen(menu_screen, what="the whole main menu screen")
        self.assertTrue(menu_drawn(door), door.dump())
        line = minutes_line(door.row(2)[29:32])
        at = door.row(2).find(line)
        for c in (at + 1, at + len(line)):
            cell = door.cell(2, c)
            self.assertEqual((cell.fg, cell.bold, cell.bg), ("red", False, "white"),
                             "minutes line col %d" % c)
        for r in range(5, 16):
            for c in (1, 40, 78):
                cell = door.cell(r, c)
                self.assertEqual((look(cell), cell.bg), (WHITE, "blue"),
                                 "row %d col %d: %s" % (r, c, cell))
        self.assertEqual(look(door.cell(18, 2)), WHITE)
        self.assert_blank(door, (1, 3, 4, 16, 17, 19, 20, 21, 22, 23))
        self.assert_status_rows(door)

    def test_wrong_key_shows_invalid_response_then_the_menu(self):
        door = self.at_menu()
        door.type("x")
        door.wait_for(lambda d: d.row(21) == centred_row(INVALID),
                      what="the invalid-response line")
        shown = time.monotonic()
        self.assertEqual(look(door.cell(21, door.row(21).find(INVALID) + 1)), LIGHT_RED)
        door.wait_for(lambda d: d.row(21).strip() == "" and menu_drawn(d), timeout=6,
                      what="the menu drawn again")
        gone = time.monotonic() - shown
        # Its two seconds are the unit tests' (on the fake clock); on the real one, with both
        # ends seen by a harness that a loaded machine may hold back, the line goes by
        # itself, neither at once nor only on a key.
        self.assertTrue(1.0 <= gone <= 8.0, "the line stayed %.2f s" % gone)
        door.wait_screen(menu_screen, what="the whole menu screen again")
        self.assert_blank(door, (19, 20, 22, 23))

    def test_quit_says_goodbye_and_restores_the_terminal(self):
        door = self.at_menu()
        self.assertNotEqual(door.termios_now(), door.termios_before,
                            "the door never took the terminal, so its restoring proves nothing")
        door.type("q")
        for r, text in GOODBYE.items():
            door.wait_row(r, centred_row(text), strip=False)
        self.assert_ended_cleanly(door)
        self.assertEqual(door.row(14).rstrip(), "Returning you to DOS", door.dump())

    def test_a_terminal_type_that_cannot_be_driven_falls_back_to_plain_ansi(self):
        # TERM=dumb (a cron job, an editor's shell) or a type with no terminfo entry: the
        # session is drawn with plain ANSI and the keys act, rather than running blind.
        for term in ("dumb", "no-such-terminal"):
            with self.subTest(TERM=term):
                door = Door(env={"TERM": term})
                self.addCleanup(door.close)
                door.wait_row(23, PAUSE_PROMPT)
                self.assertTrue(door.shows(TAG_LINE), door.dump())
                door.type("\r")
                door.wait_for("Press The Letter Of The Desired Menu Selection", what="the menu")
                door.type("q")
                self.assertEqual(door.wait_exit(10), 0, door.dump())
                self.assertEqual(door.termios_now(), door.termios_before)
                self.assertIn("the terminal type %s cannot place the cursor; the screen was drawn as ansi"
                              % term, door.stderr())

    def test_signals_end_the_session(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                door = self.at_menu()
                os.kill(door.proc.pid, sig)
                self.assert_ended_cleanly(door, timeout=5)

    def test_small_terminal_shows_what_fits(self):
        door = self.start(cols=60, rows=20)
        door.wait_for(lambda d: d.row(16) == centred_row(TAG_LINE, 60)
                      and d.row(20) == centred_row("Brought To You By Local.", 60),
                      what="the title cut at 60 x 20")
        door.type("\r")
        door.wait_screen(lambda d: menu_drawn(d, 60), what="the menu cut at 60 x 20")
        self.assertEqual(door.row(1).strip(), "", "the screen scrolled\n" + door.dump())
        # The invalid-response line goes to row 21, below this terminal; the q typed
        # ahead answers the menu drawn again after it.
        door.type("x")
        door.type("q")
        door.wait_row(10, centred_row(GOODBYE[10], 60), timeout=8, strip=False)
        self.assert_ended_cleanly(door)

    def test_resize_redraws(self):
        door = self.start(cols=60, rows=20)
        # Scrambled only once the title is whole, so that no late byte of it clears a cell.
        door.wait_screen(lambda d: d.row(20) == centred_row("Brought To You By Local.", 60),
                         what="the title at 60 x 20")
        door.scramble()
        door.resize(25, 80)
        door.wait_for(lambda d: d.row(23).strip() == PAUSE_PROMPT.strip()
                      and d.row(16) == centred_row(TAG_LINE) and "HOME=Help" in d.row(25)
                      and "#" not in "".join(d.screen.display),
                      timeout=3, what="the title redrawn at 80 x 25")
        door.type("\r")
        door.wait_for(menu_drawn, what="the main menu")
        door.resize(20, 60)
        door.wait_screen(lambda d: "#" not in "".join(d.screen.display)
                         and d.row(5) == menu_box()[0][:60], what="the menu at 60 x 20")
        door.scramble()
        door.resize(25, 80)
        door.wait_for(lambda d: menu_drawn(d) and "#" not in "".join(d.screen.display),
                      what="the menu redrawn at 80 x 25")
        os.kill(door.proc.pid, signal.SIGTERM)
        self.assert_ended_cleanly(door, timeout=5)

    def test_listed_card_is_browsed_and_stored(self):
        door = self.at_menu()
        door.type("L")
        answers = [("Enter Text For Upper Left Hand Corner: ", "COPIERS/COMPUTERS"),
                   ("Enter Text For Upper Right Hand Corner: ", "sales and service"),
                   ("Enter Text For Center Text: ", "Quorlan Services"),
                   ("Enter Your Address: ", "212 Oak Lane"),
                   ("Enter City, State And Zip Code: ", "Linden, Ks. 67001"),
                   ("Enter Person to Contact: ", "Walter J. Pimsby"),
                   ("Enter The Phone Number: ", "  (555) 201-7788  ")]
        for prompt, answer in answers:
            door.wait_for(lambda d, p=prompt: d.row(14).startswith(" " + p), what=prompt)
            door.type(answer + "\r")
        instruction = "Now Enter A Line Of Descriptive Text About Your Business Card."
        door.wait_row(15, instruction)
        door.type("we fix what others cannot\r")
        door.wait_row(16, instruction)
        door.type("open six days a week\r")
        door.wait_for(lambda d: d.row(16).startswith(" Press <Q> To Quit, <S> To Save"),
                      what="the confirmation prompt")
        door.type("s\r")
        door.wait_for(menu_drawn, what="the main menu after saving")

        expected = card_lines("Copiers/Computers", "Sales And Service", "Quorlan Services",
                              "212 Oak Lane", "Linden, Ks. 67001", "Walter J. Pimsby",
                              "(555) 201-7788", "We Fix What Others Cannot",
                              "Open Six Days A Week")
        stored = (door.workdir / "VELLUMET.DAT").read_bytes()
        self.assertEqual(stored.count(b"\r\n"), 13)
        self.assertEqual(stored, b"".join(line.encode("cp437") + b"\r\n" for line in expected))

        door.type("b")
        door.wait_screen(lambda d: d.row(16).startswith(" Press <Q> To Quit, <M> For More: "),
                         what="the browse prompt")
        for k, line in enumerate(expected, start=1):
            self.assertEqual(door.row(k), (" " + line).ljust(80), "row %d\n%s" % (k, door.dump()))
        door.type("m")
        door.wait_row(12, "That is the last card in the data base!")
        door.wait_for(menu_drawn, what="the main menu after the last card")
        os.kill(door.proc.pid, signal.SIGTERM)
        self.assert_ended_cleanly(door, timeout=5, files=["VELLUMET.DAT"])


    def test_the_sysops_accented_letters_are_typed_from_a_utf8_terminal(self):
        # The sysop's terminal speaks UTF-8 (LANG=C.UTF-8): its characters are read as the
        # CP437 letters they are, and one CP437 lacks is refused.
        door = self.at_menu()
        door.type("L")
        door.wait_for(lambda d: d.row(14).startswith(" Enter Text For Upper Left Hand Corner: "),
                      what="the first card prompt")
        door.type("café owner €\r")
        door.wait_for(lambda d: d.row(14).startswith(" Enter Text For Upper Right Hand Corner: "),
                      what="the second card prompt")
        self.assertTrue(door.shows("Café Owner "), door.dump())
        self.assertFalse(door.shows("€"), door.dump())
        os.kill(door.proc.pid, signal.SIGTERM)
        self.assert_ended_cleanly(door, timeout=5)

if __name__ == "__main__":
    unittest.main()
