"""The door run the way today's Linux BBS packages run it: on standard input and output (a
cooked pty with echo on, or pipes), or with a socket inherited and named in DOOR32.SYS. The
caller's side is read with pyte as CP437; on a telnet socket it goes through a small telnet
client of the test's own."""

import os
import select
import shutil
import socket
import subprocess
import tempfile
import termios
import time
from pathlib import Path

import pyte

from harness import BIN, PAUSE_PROMPT, PATIENCE, QUIET, TAG_LINE, own_runtime_dir, patient
from receivers import RECEIVERS, receive

COLOUR_PROMPT = "Turn Color On < Y/n >? "
MENU_PROMPT = "Press The Letter Of The Desired Menu Selection Listed Above < B-L-D-Q > :"
GOODBYE = "Thank You For Visiting The Business Card Door."
DOWNLOAD_PROMPT = "To Proceed With Download:"
LONG_AGO = 1_000_000_000  # an mtime in 2001: a written-back file is newer

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, NAWS = 0, 1, 3, 31


class TelnetClient:
    """The protocol side of a caller's telnet program: it agrees to binary both ways, to the
    door's echo and go-ahead suppression, reports an 80 x 25 window, and sends Enter as CR NUL
    the way a network virtual terminal does. With `answers` false it answers nothing: a
    client that agreed all this with the BBS before the door started stays silent to the
    door's offers (a request for a mode in effect is not answered), as does one that answers
    no negotiation at all."""

    def __init__(self, answers=True):
        self.state, self.verb, self.replies = "data", 0, bytearray()
        self.answers = answers

    def decode(self, data):
        out = bytearray()
        for b in data:
            if self.state == "data":
                if b == IAC:
                    self.state = "iac"
                else:
                    out.append(b)
            elif self.state == "iac":
                if b == IAC:
                    out.append(b)
                    self.state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    self.verb, self.state = b, "option"
                elif b == SB:
                    self.state = "sb"
                else:
                    self.state = "data"
            elif self.state == "option":
                self.answer(self.verb, b)
                self.state = "data"
            elif self.state == "sb":
                self.state = "sb-iac" if b == IAC else "sb"
            elif self.state == "sb-iac":
                self.state = "data" if b == SE else "sb"
        return bytes(out)

    def answer(self, verb, option):
        if not self.answers:
            return
        if verb == WILL:
            self.replies += bytes([IAC, DO if option in (BINARY, ECHO, SGA) else DONT, option])
        elif verb == DO and option == NAWS:
            self.replies += bytes([IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE])
        elif verb == DO:
            self.replies += bytes([IAC, WILL if option == BINARY else WONT, option])

    @staticmethod
    def encode(data, enter_as_cr_nul=False):
        out = data.replace(b"\xff", b"\xff\xff")
        return out.replace(b"\r", b"\r\0") if enter_as_cr_nul else out

    def take_replies(self):
        replies, self.replies = bytes(self.replies), bytearray()
        return replies


class Caller:
    """The caller's end of the line: `read_fd` carries what the door sends, `write_fd` what
    the caller types."""

    def __init__(self, read_fd, write_fd, telnet=False, answers=True):
        self.read_fd, self.write_fd = read_fd, write_fd
        self.telnet = TelnetClient(answers) if telnet else None
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.Stream(self.screen)
        self.output = bytearray()
        self.closers = []
        self.arrived = None

    def feed(self, data):
        self.feed_decoded(self.telnet_decode(data) if self.telnet else data)

    def feed_decoded(self, data):
        self.arrived = time.monotonic()
        self.output += data
        self.stream.feed(data.decode("cp437"))

    def type(self, keys):
        data = keys.encode("cp437")
        if self.telnet:
            data = TelnetClient.encode(data, enter_as_cr_nul=True)
        os.write(self.write_fd, data)

    def shows(self, text):
        return any(text in line for line in self.screen.display)

    def row(self, n):
        return self.screen.display[n - 1]

    def dump(self):
        return "\n".join("%2d|%s|" % (i + 1, line) for i, line in enumerate(self.screen.display))

    def hang_up(self):
        for close in self.closers:
            try:
                close()
            except OSError:
                pass
        self.closers = []

    def receive_file(self, into, timeout=30):
        """Runs lrzsz's rz behind the caller's end until it has received one file and ended,
        `timeout` seconds at most; what the door drew after the transfer, which rz read, goes
        to the screen."""
        reception = receive(RECEIVERS["3"], self.read_fd, self.write_fd, into, timeout=timeout,
                            decode=self.telnet_decode if self.telnet else None,
                            encode=TelnetClient.encode if self.telnet else None)
        tail = reception.after_transfer()
        if tail:
            self.feed_decoded(tail)
        return reception.status

    def telnet_decode(self, data):
        data = self.telnet.decode(data)
        replies = self.telnet.take_replies()
        if replies:
            os.write(self.write_fd, replies)
        return data


def pty_caller():
    """A pty in cooked mode with echo on, as most packages hand it over: the door gets the
    slave as standard input and output."""
    master, slave = os.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[0] |= termios.ICRNL
    attrs[1] |= termios.OPOST | termios.ONLCR
    attrs[3] |= termios.ICANON | termios.ECHO | termios.ISIG
    attrs[6][termios.VERASE] = 127
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    caller = Caller(master, master)
    caller.closers = [lambda: os.close(master)]
    return caller, {"stdin": slave, "stdout": slave}, [slave], termios.tcgetattr(slave)


def pipe_caller():
    """Two pipes: the door reads one and writes the other."""
    to_door_r, to_door_w = os.pipe()
    from_door_r, from_door_w = os.pipe()
    caller = Caller(from_door_r, to_door_w)
    caller.closers = [lambda: os.close(to_door_w), lambda: os.close(from_door_r)]
    return caller, {"stdin": to_door_r, "stdout": from_door_w}, [to_door_r, from_door_w], None


def socket_caller(telnet, descriptor=5, answers=True):
    """A socketpair standing for the TCP connection; the door inherits its end as
    `descriptor`, with /dev/null on standard input and output as Synchronet gives it."""
    door_end, caller_end = socket.socketpair()
    caller = Caller(caller_end.fileno(), caller_end.fileno(), telnet=telnet, answers=answers)
    caller.closers = [lambda: caller_end.shutdown(socket.SHUT_RDWR), caller_end.close]
    caller.keep = caller_end
    devnull = os.open(os.devnull, os.O_RDWR)

    def give(fd=door_end.fileno()):
        os.dup2(fd, descriptor)
        os.set_inheritable(descriptor, True)

    return caller, {"stdin": devnull, "stdout": devnull, "preexec_fn": give,
                    "pass_fds": (descriptor,)}, [devnull, door_end.detach()], None


def door32_lines(comm_type, descriptor, bbs="Test BBS 1.0", minutes="60"):
    return [str(comm_type), str(descriptor), "38400", bbs, "7", "Ann Lee", "Annie", "100",
            minutes, "1", "1"]


def write_lines(path, lines, end):
    Path(path).write_bytes(b"".join(l.encode("cp437") + end.encode() for l in lines))


class BbsDoor:
    """One run of the door as a BBS starts it, in its own session."""

    def __init__(self, args, workdir, stdio, env=None, close_after=()):
        self.errlog = tempfile.TemporaryFile()
        # Its own directory for the attach socket, so that doors of tests running side by
        # side are never the same node 1.
        self.runtime_dir = own_runtime_dir()
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(workdir),
                       "TERM": "ansi", "LANG": "C.UTF-8", "XDG_RUNTIME_DIR": self.runtime_dir}
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                environment[name] = os.environ[name]
        environment.update(env or {})
        kwargs = dict(stdio)
        pass_fds = kwargs.pop("pass_fds", ())
        stderr = kwargs.pop("stderr", self.errlog)
        self.proc = subprocess.Popen([BIN, *args], cwd=workdir, env=environment,
                                     stderr=stderr, start_new_session=True,
                                     close_fds=True, pass_fds=pass_fds, **kwargs)
        for fd in close_after:
            os.close(fd)

    def stderr(self):
        self.errlog.seek(0)
        return self.errlog.read().decode("utf-8", "replace")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.errlog.close()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)

    def left_running(self):
        """Processes still in the door's session (a transfer program left behind)."""
        sid, found = self.proc.pid, []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                fields = Path("/proc", entry, "stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[3]) == sid:
                found.append(int(entry))
        return found


def _read_caller(caller, timeout):
    """Reads what the door sends within `timeout` into the caller's screen; whether anything came."""
    ready, _, _ = select.select([caller.read_fd], [], [], timeout)
    if not ready:
        return False
    try:
        data = os.read(caller.read_fd, 65536)
    except OSError:
        data = b""
    if data:
        caller.feed(data)
    return bool(data)


def pump(door, caller, condition, what, timeout=10.0):
    """Reads the caller's line until `condition()` holds."""
    timeout = patient(timeout)
    deadline = time.monotonic() + timeout
    while not condition():
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("%s did not happen within %.1f s\ncaller:\n%s\nstderr: %s"
                                 % (what, timeout, caller.dump(), door.stderr()))
        if _read_caller(caller, min(left, 0.1)):
            continue
        if door.proc.poll() is not None and not condition():
            raise AssertionError("the door ended (code %s) before %s\ncaller:\n%s\nstderr: %s"
                                 % (door.proc.returncode, what, caller.dump(), door.stderr()))


def settle(door, caller, quiet=QUIET, timeout=10.0):
    """Reads the caller's line until the door has sent nothing for `quiet` seconds."""
    deadline = time.monotonic() + patient(timeout)
    while _read_caller(caller, quiet):
        if time.monotonic() > deadline:
            raise AssertionError("the line did not pause for %.1f s within %.1f s\ncaller:\n%s"
                                 % (quiet, patient(timeout), caller.dump()))


def pump_screen(door, caller, condition, what, timeout=10.0, quiet=QUIET):
    """pump() until `condition()` holds on a complete screen: once the line has been quiet
    for `quiet` seconds. Rows are read after this, never in the middle of a redraw."""
    deadline = time.monotonic() + patient(timeout)
    while True:
        pump(door, caller, condition, what, max(deadline - time.monotonic(), 0) / PATIENCE)
        settle(door, caller, quiet, timeout)
        if condition():
            return
        if time.monotonic() > deadline:
            raise AssertionError("%s did not stay once the screen was complete\ncaller:\n%s"
                                 % (what, caller.dump()))


CARD = [("Enter Text For Upper Left Hand Corner: ", "COPIERS/COMPUTERS"),
        ("Enter Text For Upper Right Hand Corner: ", "sales and service"),
        ("Enter Text For Center Text: ", "Quorlan Services"),
        ("Enter Your Address: ", "212 Oak Lane"),
        ("Enter City, State And Zip Code: ", "Linden, Ks. 67001"),
        ("Enter Person to Contact: ", "Walter J. Pimsbyy\x7f"),
        ("Enter The Phone Number: ", "(555) 201-7788")]
DESCRIPTION = ["we fix what others cannot", "open six days a week"]


def to_menu(door, caller, until=None):
    """From the start to the main menu; `until(condition, what)` reads the door's output
    (by default the caller's line alone)."""
    until = until or (lambda condition, what: pump(door, caller, condition, what))
    until(lambda: caller.shows(COLOUR_PROMPT.strip()) or caller.shows(TAG_LINE),
          "the colour check or the title")
    if caller.shows(COLOUR_PROMPT.strip()):
        caller.type("Y")
    until(lambda: caller.shows(TAG_LINE) and caller.shows(PAUSE_PROMPT.strip()), "the title")
    caller.type("\r")
    until(lambda: caller.shows(MENU_PROMPT), "the menu")


def list_card(door, caller):
    caller.type("L")
    for prompt, answer in CARD:
        pump(door, caller, lambda p=prompt: caller.row(14).startswith(" " + p), prompt)
        caller.type(answer + "\r")
    for n, text in enumerate(DESCRIPTION):
        pump(door, caller, lambda r=15 + n: "Now Enter A Line Of Descriptive Text" in caller.row(r),
             "description line %d" % (n + 1))
        caller.type(text + "\r")
    pump(door, caller, lambda: caller.row(16).startswith(" Press <Q> To Quit, <S> To Save"),
         "the save prompt")
    caller.type("s\r")
    pump(door, caller, lambda: caller.shows(MENU_PROMPT), "the menu after saving")


def browse(door, caller):
    caller.type("b")
    pump_screen(door, caller, lambda: caller.row(16).startswith(" Press <Q> To Quit, <M> For More: "),
                "the browse prompt")
    shown = [caller.row(k) for k in range(1, 14)]
    caller.type("m")
    pump(door, caller, lambda: caller.shows("That is the last card in the data base!"),
         "the last-card message")
    pump(door, caller, lambda: caller.shows(MENU_PROMPT), "the menu after browsing", 6)
    return shown


def begin_download(door, caller):
    """Zmodem from the download menu, up to the transfer program's start."""
    caller.type("d")
    pump(door, caller, lambda: caller.shows(DOWNLOAD_PROMPT), "the download menu")
    caller.type("3")
    pump(door, caller, lambda: caller.shows(PAUSE_PROMPT.strip()), "the announcement")
    caller.type("\r")


def start_download(door, caller, into, timeout=30):
    """Zmodem from the download menu; rz's status once the file is in, or once `timeout`
    seconds have passed."""
    begin_download(door, caller)
    return caller.receive_file(into, timeout=timeout)


def download(door, caller, into):
    """Zmodem from the download menu and back to the main menu; rz's status."""
    status = start_download(door, caller, into)
    back_to_the_main_menu(door, caller)
    return status


def back_to_the_main_menu(door, caller):
    """From the download menu drawn after a transfer to the main menu. rz reads in blocks,
    and the block that ends the transfer may also hold the start of the download menu drawn
    after it, and the door drops what the caller sends until the line has been quiet for half
    a second. So the "q" waits for the menu's prompt on a complete screen, or, if rz took the
    prompt too, for a line quiet far longer than that."""
    pump_screen(door, caller, lambda: caller.shows(DOWNLOAD_PROMPT)
                or time.monotonic() - caller.arrived > 3, "the download menu again", 20)
    caller.type("q")
    pump(door, caller, lambda: caller.shows(MENU_PROMPT), "the menu after the download", 10)
