#!/usr/bin/python3
"""Pictures of the door for the README and the pages (make screenshots).

Real sessions run through the built door with the end-to-end harness: a caller's session
as a BBS starts it (DOOR.SYS, the caller on a pty standing for COM1, the door's own
terminal being the sysop's) and a local test session with a second terminal attached to
it. Each screen is taken from the terminal that shows it (the caller's, read as CP437; the
sysop's; the attached console's), written as CP437 ANSI (an .ans file: what a BBS caller's
terminal would be sent to draw it) and rendered to PNG by ansilove in the IBM VGA font.
The pictures are made by this program only, never edited by hand.

    tools/screenshots.py [--bin build/vellumet] [--out doc/screens] [--keep-ans]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(REPO / "tests" / "e2e"))

from dropfixtures import door_sys_lines, write_lines  # noqa: E402
import harness  # noqa: E402
import pyte  # noqa: E402
from harness import PAUSE_PROMPT, TAG_LINE, CallerLine, Door, pump_screen  # noqa: E402

MENU_ASK = "< B-L-D-Q >"
COLOUR_PROMPT = "Turn Color On < Y/n >?"
F10 = "\x1b[21~"

# Every picture, in the order the sessions reach them, with a text it must show: the
# test of this program checks both.
PICTURES = {
    "title": TAG_LINE,
    "menu": "Vellumet Main Selection Menu",
    "card-entry": "Now Enter A Line Of Descriptive Text About Your Business Card.",
    "browse": "Press <Q> To Quit, <M> For More:",
    "download": "Business Card Download Menu",
    "sysop": "Press <Q> To Quit, <M> For More:",
    "attach-chat": "Sysop CHAT active at",
}

CARD = [("Enter Text For Upper Left Hand Corner: ", "copiers/computers"),
        ("Enter Text For Upper Right Hand Corner: ", "sales and service"),
        ("Enter Text For Center Text: ", "Quorlan Services"),
        ("Enter Your Address: ", "212 Oak Lane"),
        ("Enter City, State And Zip Code: ", "Linden, Ks. 67001"),
        ("Enter Person to Contact: ", "Walter J. Pimsby"),
        ("Enter The Phone Number: ", "(555) 201-7788")]
DESCRIPTION = ["we fix what others cannot", "open six days a week"]

# pyte's colour names in the order of the ANSI colour numbers 30 to 37.
ANSI_NAMES = ["black", "red", "green", "brown", "blue", "magenta", "cyan", "white"]
# The 16 VGA text colours in ANSI order (then their bright forms), for colours a terminal
# was sent as RGB or from the 256-colour palette.
VGA_RGB = [(0, 0, 0), (170, 0, 0), (0, 170, 0), (170, 85, 0), (0, 0, 170), (170, 0, 170),
           (0, 170, 170), (170, 170, 170), (85, 85, 85), (255, 85, 85), (85, 255, 85),
           (255, 255, 85), (85, 85, 255), (255, 85, 255), (85, 255, 255), (255, 255, 255)]


def colour_number(name, default):
    """A pyte colour as a VGA colour number 0..15 (bright colours 8..15)."""
    if name == "default":
        return default
    if name in ANSI_NAMES:
        return ANSI_NAMES.index(name)
    if name.startswith("bright") and name[6:] in ANSI_NAMES:
        return ANSI_NAMES.index(name[6:]) + 8
    if name == "brightbrown":
        return 11
    try:
        rgb = tuple(int(name[i:i + 2], 16) for i in (0, 2, 4))
    except ValueError:
        return default
    return min(range(16), key=lambda n: sum((a - b) ** 2 for a, b in zip(VGA_RGB[n], rgb)))


def cell_attributes(char):
    """The VGA foreground (0..15), background (0..7) and blink of a pyte cell."""
    fg = colour_number(char.fg, 7)
    bg = colour_number(char.bg, 0)
    if char.bold and fg < 8:
        fg += 8
    if char.reverse:
        fg, bg = bg, fg
    return fg, bg % 8, bool(getattr(char, "blink", False))


def ansi_of(screen, rows=None):
    """The screen as CP437 bytes with ANSI colours, one cursor placement per row, so that
    no row depends on where the one before it ended."""
    rows = rows or screen.lines
    out = bytearray(b"\x1b[0m\x1b[2J")
    for y in range(rows):
        line = screen.buffer[y]
        out += b"\x1b[%d;1H" % (y + 1)
        last = None
        for x in range(screen.columns):
            char = line[x]
            attrs = cell_attributes(char)
            if attrs != last:
                fg, bg, blink = attrs
                out += b"\x1b[0;%s%s3%d;4%dm" % (b"1;" if fg >= 8 else b"", b"5;" if blink else b"",
                                                fg % 8, bg)
                last = attrs
            out += (char.data or " ").encode("cp437", "replace")
    out += b"\x1b[0m"
    return bytes(out)


class BbsTerminalStream(pyte.Stream):
    """The caller's terminal as BBS terminal programs behave: a form feed clears the
    screen (the door sends one to a caller before ANSI is known), where pyte would only
    move down a line."""

    basic = dict(pyte.Stream.basic, **{"\x0c": "form_feed"})
    events = pyte.Stream.events | {"form_feed"}


class BbsScreen(pyte.Screen):
    def form_feed(self):
        self.erase_in_display(2)
        self.cursor_position()


def bbs_caller():
    """The caller's end of a serial line, read by a BBS caller's terminal."""
    caller = CallerLine()
    caller.screen = BbsScreen(caller.screen.columns, caller.screen.lines)
    caller.stream = BbsTerminalStream(caller.screen)
    return caller


def render(screen, name, out, keep_ans, rows=None):
    """Writes `name`.ans and renders it to `name`.png in the IBM VGA font (80x25)."""
    ans = Path(out) / (name + ".ans")
    ans.write_bytes(ansi_of(screen, rows))
    png = Path(out) / (name + ".png")
    subprocess.run(["ansilove", "-q", "-f", "80x25", "-c", "80", "-o", str(png), str(ans)],
                   check=True, stdout=subprocess.DEVNULL)
    if not keep_ans:
        ans.unlink()


def caller_session(out, keep_ans):
    """A caller's visit: title, menu, a card entered and browsed, the download menu; the
    sysop's terminal beside it."""
    work = Path(tempfile.mkdtemp(prefix="vellumet-shots-"))
    caller = bbs_caller()
    try:
        write_lines(work / "DOOR.SYS", door_sys_lines())
        write_lines(work / "node1.cfg", [str(work / "DOOR.SYS"), "The Grove BBS", "Ann", "Sysop"])
        with Door(args=("node1.cfg",), workdir=work, env=caller.env) as door:
            def until(condition, what):
                pump_screen(door, caller, condition, timeout=15, what=what)

            until(lambda: caller.shows(COLOUR_PROMPT) or caller.shows(TAG_LINE), "the colour check")
            if caller.shows(COLOUR_PROMPT):
                caller.type("Y")
            until(lambda: caller.shows(TAG_LINE) and caller.shows(PAUSE_PROMPT.strip()), "the title")
            render(caller.screen, "title", out, keep_ans)
            caller.type("\r")
            until(lambda: caller.shows(MENU_ASK) and caller.shows(PICTURES["menu"]), "the menu")
            render(caller.screen, "menu", out, keep_ans)
            caller.type("L")
            for prompt, answer in CARD:
                until(lambda p=prompt: caller.shows(p.strip()), prompt)
                caller.type(answer + "\r")
            until(lambda: caller.row(15).strip() == PICTURES["card-entry"], "the first description")
            caller.type(DESCRIPTION[0] + "\r")
            until(lambda: caller.row(16).strip() == PICTURES["card-entry"], "the second description")
            caller.type(DESCRIPTION[1][:12])
            until(lambda: caller.shows(DESCRIPTION[1][:12]), "the description being typed")
            render(caller.screen, "card-entry", out, keep_ans)
            caller.type(DESCRIPTION[1][12:] + "\r")
            until(lambda: caller.shows("Press <Q> To Quit, <S> To Save"), "the confirmation")
            caller.type("S\r")
            until(lambda: caller.shows(MENU_ASK), "the menu after the save")
            caller.type("B")
            until(lambda: caller.shows(PICTURES["browse"]) and door.shows(PICTURES["sysop"]), "the card")
            render(caller.screen, "browse", out, keep_ans)
            render(door.screen, "sysop", out, keep_ans)
            caller.type("Q")
            until(lambda: caller.shows(MENU_ASK), "the menu after browsing")
            caller.type("D")
            until(lambda: caller.shows(PICTURES["download"]) and caller.shows("<Q>"), "the download menu")
            render(caller.screen, "download", out, keep_ans)
            caller.type("Q")
            until(lambda: caller.shows(MENU_ASK), "the menu after the download menu")
            caller.type("Q")
            until(lambda: door.proc.poll() is not None, "the end of the session")
    finally:
        caller.close()
        shutil.rmtree(work, True)


def attached_chat(out, keep_ans):
    """A local test session with a console attached from a second terminal, in a chat."""
    with Door() as door:
        door.wait_screen(lambda d: d.shows(PAUSE_PROMPT.strip()), what="the title")
        with Door(args=("--attach", "1"), env={"XDG_RUNTIME_DIR": door.runtime_dir}) as console:
            console.wait_for(TAG_LINE)
            console.type("\r")
            console.wait_screen(lambda c: c.shows(MENU_ASK), what="the menu on the console")
            console.type(F10)
            console.wait_for(PICTURES["attach-chat"])
            console.type("Hello Ann, the sysop here. ")
            door.wait_for("the sysop here.")
            door.type("Hi! Is my card listed?")
            console.wait_screen(lambda c: c.shows("Is my card listed?"), what="the caller's reply")
            render(console.screen, "attach-chat", out, keep_ans)
            console.type("\x1b")
            console.wait_for("Sysop CHAT ended at")
            console.type("\r")
            console.wait_for(MENU_ASK)
            console.type("\x1d")
            console.wait_exit()
        door.type("q")
        door.wait_exit()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", default=str(REPO / "build" / "vellumet"))
    parser.add_argument("--out", default=str(REPO / "doc" / "screens"))
    parser.add_argument("--keep-ans", action="store_true", help="keep the .ans files beside the pictures")
    options = parser.parse_args()
    harness.BIN = os.path.abspath(options.bin)
    Path(options.out).mkdir(parents=True, exist_ok=True)
    caller_session(options.out, options.keep_ans)
    attached_chat(options.out, options.keep_ans)
    for name in PICTURES:
        print(Path(options.out) / (name + ".png"))


if __name__ == "__main__":
    main()
