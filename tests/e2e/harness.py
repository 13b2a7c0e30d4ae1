"""Runs the built door on a pty, as a sysop's terminal would, and reads what it shows.

The door gets a fresh pty as its controlling terminal, standard input and standard
output, in a temporary working directory. Everything it writes is fed to a pyte screen
of the pty's size, so tests look at rows and cells the way the sysop sees them.

The same harness serves the end-to-end tests and the benchmarks (bench/ puts this
directory on its path): a Door can also run another program in the door's place, give
the door a second pty as the caller's serial line (`caller_line=True`, named to the door
by VELLUMET_COM<port>, read into its own pyte screen), run it headless (no terminal on
standard input and output), and read what the kernel keeps about the process (CPU time,
context switches, memory).
"""

import fcntl
import os
import select
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import tty
import time
from pathlib import Path

import pyte

REPO = Path(__file__).resolve().parents[2]
BIN = os.path.abspath(os.environ.get("VELLUMET_BIN") or REPO / "build" / "vellumet")

# What most sysops' terminals call themselves. Its terminfo entry uses REP (CSI b), which
# pyte 0.8 lacks; TerminalStream below adds it, so the test sees what xterm would show.
TERM = "xterm-256color"

TAG_LINE = "Where You Can List Your Business Or Profession Online!"
PAUSE_PROMPT = " Press (ENTER) to Continue "
BANNER_CHARS = set(" ▒█▄▀")

# Every wait of the harness is given this many times the time a test asks for. The time a
# wait allows is never what a test checks (it returns as soon as its condition holds), so a
# loaded machine, a sanitizer build or two cores only make a failing run slower to report.
PATIENCE = float(os.environ.get("VELLUMET_E2E_PATIENCE") or 4)

# How long a terminal's output must pause before its screen counts as complete: a redraw
# arrives in several writes, and a row read between them belongs to no frame.
QUIET = 0.3


def patient(timeout):
    """The time a wait asking for `timeout` seconds allows."""
    return timeout * PATIENCE


def own_runtime_dir():
    """A fresh directory for a door's attach socket ($XDG_RUNTIME_DIR/vellumet). Without
    one, every door of the user shares /tmp/vellumet-<uid>, so tests and checkouts running
    side by side would meet there as the same node."""
    return tempfile.mkdtemp(prefix="vellumet-run-")


# The private modes that switch to the alternate screen and back (xterm's 1049 also saves
# and restores the cursor); pyte keeps private modes shifted left by 5 bits.
ALTERNATE_SCREEN_MODES = {47 << 5, 1047 << 5, 1049 << 5}


class TerminalScreen(pyte.Screen):
    """A pyte screen that also repeats the last character (REP), answers queries and has
    xterm's alternate screen, so that what a program leaves after it gives the terminal
    back is what a sysop's terminal shows then."""

    def __init__(self, columns, lines, reply):
        super().__init__(columns, lines)
        self._reply = reply
        self._last = " "
        self._normal = None

    def set_mode(self, *modes, **kwargs):
        shifted = {m << 5 for m in modes} if kwargs.get("private") else set()
        if shifted & ALTERNATE_SCREEN_MODES and self._normal is None:
            self._normal = ([dict(self.buffer[y]) for y in range(self.lines)],
                            (self.cursor.x, self.cursor.y))
            self.erase_in_display(2)
        super().set_mode(*modes, **kwargs)

    def reset_mode(self, *modes, **kwargs):
        shifted = {m << 5 for m in modes} if kwargs.get("private") else set()
        super().reset_mode(*modes, **kwargs)
        if shifted & ALTERNATE_SCREEN_MODES and self._normal is not None:
            rows, (x, y) = self._normal
            self._normal = None
            for n, row in enumerate(rows):
                self.buffer[n].clear()
                self.buffer[n].update(row)
            self.dirty.update(range(self.lines))
            self.cursor_position(y + 1, x + 1)

    # Remembers the last printed character, which REP repeats.
    def draw(self, data):
        super().draw(data)
        if data:
            self._last = data[-1]

    # CSI n b: the last printed character n more times.
    def repeat_last_character(self, count=1, *args, **kwargs):
        self.draw(self._last * max(count, 1))

    # Answers for status and cursor-position reports go back to the program.
    def write_process_input(self, data):
        self._reply(data.encode())


class TerminalStream(pyte.ByteStream):
    """pyte's UTF-8 byte stream with REP added to its control sequences."""

    csi = dict(pyte.ByteStream.csi, b="repeat_last_character")
    events = pyte.ByteStream.events | {"repeat_last_character"}


def ready(fds, timeout):
    """The descriptors of `fds` that have input (or a hang-up) within `timeout` seconds.
    poll() rather than select(): a benchmark with hundreds of doors has descriptors above
    select's limit of 1024."""
    poller = select.poll()
    for fd in fds:
        poller.register(fd, select.POLLIN)
    return [fd for fd, _ in poller.poll(max(timeout, 0) * 1000)]


def read_within(fd, timeout):
    """What arrives on `fd` within `timeout` seconds; nothing when the other side is gone."""
    if not ready([fd], timeout):
        return b""
    try:
        return os.read(fd, 65536)
    except OSError:
        return b""


def set_window_size(fd, rows, cols):
    """Sets the pty's window size (what TIOCGWINSZ reports to the program)."""
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))


def _take_terminal():
    # Runs in the child after setsid(): the pty on fd 0 becomes its controlling terminal.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


class CallerLine:
    """The caller's end of a serial line: a pty pair whose slave the door opens as its COM
    port (named to it by VELLUMET_COM<port>). What the door sends is read into a pyte screen
    as CP437, the way a caller's terminal program shows it. The harness keeps the slave
    open too, so that nothing the door sent is lost when it closes its side."""

    def __init__(self, port=1, cols=80, rows=25):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.device = os.ttyname(self.slave)
        self.env = {"VELLUMET_COM%d" % port: self.device}
        self.screen = pyte.Screen(cols, rows)
        self.stream = pyte.Stream(self.screen)
        self.output = bytearray()
        self.arrived = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def feed(self, data):
        self.arrived = time.monotonic()
        self.output += data
        self.stream.feed(data.decode("cp437"))

    @property
    def cut(self):
        return self.master is None

    def read(self, timeout):
        """Reads what arrives within `timeout` seconds into the screen; returns the bytes."""
        if self.cut:
            return b""
        data = read_within(self.master, timeout)
        if data:
            self.feed(data)
        return data

    def type(self, keys):
        """Sends keys from the caller's terminal; nothing once the line is cut."""
        if not self.cut:
            os.write(self.master, keys.encode("cp437") if isinstance(keys, str) else keys)

    def hang_up(self):
        """Cuts the line: the door's side sees the hang-up a modem reports."""
        for name in ("master", "slave"):
            fd = getattr(self, name)
            if fd is not None:
                os.close(fd)
                setattr(self, name, None)

    close = hang_up

    def row(self, n):
        return self.screen.display[n - 1]

    def shows(self, text):
        return any(text in line for line in self.screen.display)

    def dump(self):
        return "\n".join("%2d|%s|" % (i + 1, line) for i, line in enumerate(self.screen.display))


class Door:
    """One run of the door on its own pty; use it as a context manager."""

    def __init__(self, args=("LOCAL",), cols=80, rows=25, workdir=None, env=None,
                 prefill=False, program=None, caller_line=False, port=1, headless=False):
        """`program` runs in the door's place (argv[0]; `args` follow it). `caller_line`
        gives the door a serial line on COM `port` (self.line), on every COM port 1..15
        when `port` is None. `headless` leaves the
        door without a terminal: standard input and output are /dev/null."""
        self._own_workdir = workdir is None
        self.workdir = Path(workdir or tempfile.mkdtemp(prefix="vellumet-e2e-"))
        self.line = CallerLine(port or 1) if caller_line else None
        self.headless = headless
        self.master, self.slave = os.openpty()
        set_window_size(self.master, rows, cols)
        self.termios_before = termios.tcgetattr(self.slave)
        self.screen = TerminalScreen(cols, rows, self._reply)
        self.stream = TerminalStream(self.screen)
        if prefill:
            self.scramble()
        self.output = bytearray()
        self.returncode = None
        self._errlog = tempfile.TemporaryFile()
        # Each door gets its own directory for its attach socket, so doors of tests that
        # run side by side never meet as the same node.
        self.runtime_dir = own_runtime_dir()
        environment = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.workdir),
            "TERM": TERM,
            "LANG": "C.UTF-8",
            "XDG_RUNTIME_DIR": self.runtime_dir,
        }
        # A sanitizer build is told how to report through these; pass them on.
        for name in ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                environment[name] = os.environ[name]
        if self.line:
            environment.update(self.line.env)
            if port is None:
                environment.update({"VELLUMET_COM%d" % n: self.line.device for n in range(1, 16)})
        environment.update(env or {})
        terminal = open(os.devnull, "r+b") if headless else self.slave
        self.started = time.monotonic()
        self.arrived = None
        try:
            self.proc = subprocess.Popen(
                [program or BIN, *args], stdin=terminal, stdout=terminal, stderr=self._errlog,
                cwd=self.workdir, env=environment, start_new_session=True,
                preexec_fn=None if headless else _take_terminal, close_fds=True)
        except BaseException:
            self.proc = None
            self.close()
            raise
        finally:
            if headless:
                terminal.close()
        self.pid = self.proc.pid

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Stops the door if it still runs, closes the pty and removes the temporary
        working directory."""
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.hang_up()
        if self.line:
            self.line.close()
        self._errlog.close()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)
        if self._own_workdir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def _reply(self, data):
        os.write(self.master, data)

    # Fills the emulated screen with junk, so that only what the door draws afterwards
    # can leave a cell blank.
    def scramble(self):
        self.stream.feed(b"\x1b[H" + b"#" * (self.screen.columns * self.screen.lines)
                         + b"\x1b[H")

    def read(self, timeout):
        """Reads what arrives within `timeout` seconds into the screen; returns the bytes."""
        data = read_within(self.master, timeout)
        if data:
            self.arrived = time.monotonic()
            self.output += data
            self.stream.feed(data)
        return data

    def record_until_quiet(self, quiet, timeout=10.0):
        """Reads raw chunks with their arrival times (time.monotonic), without drawing
        them, until the program has been silent for `quiet` seconds; for timings that
        pyte's own work must not delay."""
        chunks = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not ready([self.master], quiet):
                break
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                break
            if not chunk:
                break
            chunks.append((time.monotonic(), chunk))
        return chunks

    def drain(self, seconds):
        """Keeps reading both ptys for `seconds`, so the program never blocks on a full one."""
        drain_all([self], seconds)

    def type(self, keys):
        """Sends keys to the door as the sysop's keyboard."""
        os.write(self.master, keys.encode("utf-8") if isinstance(keys, str) else keys)

    def shows(self, text):
        """Whether `text` is anywhere on the door's own terminal."""
        return any(text in line for line in self.screen.display)

    def hang_up(self):
        """Closes the harness's side of the door's own pty: for a door whose caller is on
        standard input and output, the caller hangs up."""
        for name in ("master", "slave"):
            fd = getattr(self, name)
            if fd is not None:
                os.close(fd)
                setattr(self, name, None)

    def sources(self):
        """The (fd, reader) pairs this door's output can be read from."""
        found = [] if self.headless or self.master is None else [(self.master, self.read)]
        if self.line and not self.line.cut:
            found.append((self.line.master, self.line.read))
        return found

    def wait_for(self, condition, timeout=5.0, what=None):
        """Keeps reading until `condition` holds: a text anywhere on the screen, or a
        predicate of this Door. Fails with a dump of the screen when time runs out."""
        if isinstance(condition, str):
            text = condition
            test = lambda door: any(text in line for line in door.screen.display)
            what = what or repr(text)
        else:
            test = condition
        timeout = patient(timeout)
        deadline = time.monotonic() + timeout
        while True:
            if test(self):
                return
            left = deadline - time.monotonic()
            if left <= 0:
                break
            if not self._read_any(min(left, 0.25)) and self.proc.poll() is not None:
                self._read_any(0)
                if test(self):
                    return
                raise AssertionError("the door ended (code %s) before %s appeared\n%s"
                                     % (self.proc.returncode, what or "the condition",
                                        self.dump()))
        raise AssertionError("%s did not appear within %.1f s\n%s"
                             % (what or "the condition", timeout, self.dump()))

    def wait_row(self, row, text, timeout=5.0, strip=True):
        """Waits until row `row` (1-based) reads `text` (compared without the blanks
        around it unless `strip` is False)."""
        want = text.strip() if strip else text
        self.wait_for(lambda d: (d.row(row).strip() if strip else d.row(row)) == want,
                      timeout, "row %d reading %r" % (row, text))

    def wait_quiet(self, quiet=QUIET, timeout=10.0):
        """Reads until nothing has arrived on any of the door's terminals for `quiet`
        seconds, so that what they show is a whole frame; fails if the output never pauses."""
        deadline = time.monotonic() + patient(timeout)
        while self._read_any(quiet):
            if time.monotonic() > deadline:
                raise AssertionError("the output did not pause for %.1f s within %.1f s\n%s"
                                     % (quiet, patient(timeout), self.dump()))

    def wait_screen(self, condition, timeout=5.0, what=None, quiet=QUIET):
        """Waits until `condition` (as for wait_for) holds on a complete screen: it holds
        once the output has paused for `quiet` seconds. Read rows after this, never after a
        wait for one part of a screen that is still being drawn."""
        deadline = time.monotonic() + patient(timeout)
        while True:
            self.wait_for(condition, max(deadline - time.monotonic(), 0) / PATIENCE, what)
            self.wait_quiet(quiet, timeout)
            if condition(self) if callable(condition) else self.shows(condition):
                return
            if time.monotonic() > deadline:
                raise AssertionError("%s did not stay once the screen was complete\n%s"
                                     % (what or repr(condition), self.dump()))

    def wait_exit(self, timeout=10.0):
        """Reads until the door ends; returns its exit code."""
        timeout = patient(timeout)
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("the door did not end within %.1f s\n%s"
                                     % (timeout, self.dump()))
            self._read_any(min(left, 0.05))
        while self._read_any(0):
            pass
        self.returncode = self.proc.returncode
        return self.returncode

    def _read_any(self, timeout):
        """Reads whichever of the door's ptys has output within `timeout`; returns the bytes."""
        found = self.sources()
        if not found:
            time.sleep(timeout)  # nothing to read: a headless door with no line
            return b""
        have = ready([fd for fd, _ in found], timeout)
        got = b""
        for fd, reader in found:
            if fd in have:
                got += reader(0)
        return got

    def wait_caller(self, text, timeout=5.0):
        """Waits until `text` shows on the caller's screen."""
        self.wait_for(lambda d: d.line.shows(text), timeout, "%r on the caller's screen" % text)

    # What the kernel keeps about the process, from /proc.
    def _proc(self, name):
        with open("/proc/%d/%s" % (self.pid, name)) as f:
            return f.read()

    def cpu_seconds(self):
        """utime + stime, in whole clock ticks."""
        fields = self._proc("stat").rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS

    def run_seconds(self):
        """CPU time from the scheduler's own account, in nanoseconds rather than ticks."""
        return int(self._proc("schedstat").split()[0]) / 1e9

    def status(self, key):
        """A number from /proc/PID/status (kB for the memory lines)."""
        for line in self._proc("status").splitlines():
            if line.startswith(key + ":"):
                return int(line.split()[1])
        raise KeyError(key)

    def context_switches(self):
        """Every time the process left the CPU: a wake-up follows each."""
        return self.status("voluntary_ctxt_switches") + self.status("nonvoluntary_ctxt_switches")

    def pss_kb(self):
        """Proportional set size: private pages plus a share of each shared page."""
        for line in self._proc("smaps_rollup").splitlines():
            if line.startswith("Pss:"):
                return int(line.split()[1])
        raise KeyError("Pss")

    def termios_now(self):
        return termios.tcgetattr(self.slave)

    def resize(self, rows, cols):
        """Changes the window size as a terminal emulator does: TIOCSWINSZ, then SIGWINCH."""
        self.screen.resize(rows, cols)
        set_window_size(self.master, rows, cols)
        os.kill(self.proc.pid, signal.SIGWINCH)

    def row(self, n):
        """Row n (1-based) as text, full width."""
        return self.screen.display[n - 1]

    def cell(self, row, col):
        """The pyte character (data, fg, bg, bold, ...) at 1-based row and column."""
        return self.screen.buffer[row - 1][col - 1]

    def stderr(self):
        self._errlog.seek(0)
        return self._errlog.read().decode("utf-8", "replace")

    def dump(self):
        lines = ["%2d|%s|" % (i + 1, line) for i, line in enumerate(self.screen.display)]
        err = self.stderr()
        if err:
            lines.append("stderr: " + err)
        return "\n".join(lines)


def drain_all(doors, seconds):
    """Reads every pty of `doors` for `seconds`, so that none of them blocks on a full
    pty; one select over all of them, so a benchmark's harness itself wakes rarely."""
    end = time.monotonic() + seconds
    while (left := end - time.monotonic()) > 0:
        readers = {fd: reader for door in doors for fd, reader in door.sources()}
        if not readers:
            time.sleep(left)
            return
        for fd in ready(list(readers), left):
            readers[fd](0)


def first_showing(chunks, text, cols=80, rows=25):
    """The arrival time of the chunk after which `text` first shows on a screen, or None."""
    screen = TerminalScreen(cols, rows, lambda data: None)
    stream = TerminalStream(screen)
    for arrived, chunk in chunks:
        stream.feed(chunk)
        if any(text in line for line in screen.display):
            return arrived
    return None


def centred_row(text, width=80):
    """The 80-column row a centred text makes: it starts in column (80 - length) // 2,
    at least 1, so an even spare width leaves one blank more on the right. The row is
    cut to `width`, which is what a narrower terminal shows of it."""
    column = max((80 - len(text)) // 2, 1)
    return (" " * (column - 1) + text).ljust(80)[:width]


def card_lines(upper_left="", upper_right="", center="", address="", city="", contact="",
               phone="", description1="", description2=""):
    """The 13 lines a card is stored and shown as, built here independently of the door."""
    top = "╔" + "═" * 76 + "╗"
    bottom = "╚" + "═" * 76 + "╝"
    blank = "║" + " " * 76 + "║"

    def corners(left, right):
        return "║  " + left + " " * (72 - len(left) - len(right)) + right + "  ║"

    def middle(text):
        pad = " " * ((26 - len(text)) // 2)
        return ("║" + " " * 25 + pad + text + pad + " " * 25
                + (" " if len(text) % 2 else "") + "║")

    return [top, corners(upper_left, upper_right), blank, blank, middle(center),
            middle(address), middle(city), blank, blank, corners(contact, phone), bottom,
            description1, description2]


def _read_both(door, caller, timeout):
    """Reads whatever the sysop's terminal and the caller's line have within `timeout`
    into their screens; whether anything arrived."""
    fds = [fd for fd in (door.master, caller.master) if fd is not None]
    got = False
    for fd in ready(fds, timeout):
        try:
            data = os.read(fd, 65536)
        except OSError:
            data = b""
        if not data:
            continue
        got = True
        if fd == door.master:
            door.arrived = time.monotonic()
            door.output += data
            door.stream.feed(data)
        else:
            caller.feed(data)
    return got


def pump(door, caller, condition, timeout=10.0, what="the condition"):
    """Reads the sysop's terminal and the caller's line until `condition()` holds. Both are
    drained all the time, so the door never blocks writing to either."""
    timeout = patient(timeout)
    deadline = time.monotonic() + timeout
    while not condition():
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("%s did not happen within %.1f s\ncaller:\n%s\nsysop:\n%s"
                                 % (what, timeout, caller.dump(), door.dump()))
        got = _read_both(door, caller, min(left, 0.1))
        if door.proc.poll() is not None and not got and not condition():
            raise AssertionError("the door ended (code %s) before %s\ncaller:\n%s\nsysop:\n%s"
                                 % (door.proc.returncode, what, caller.dump(), door.dump()))


def settle(door, caller, quiet=QUIET, timeout=10.0):
    """Reads both terminals until neither has had output for `quiet` seconds."""
    deadline = time.monotonic() + patient(timeout)
    while _read_both(door, caller, quiet):
        if time.monotonic() > deadline:
            raise AssertionError("the output did not pause for %.1f s within %.1f s\ncaller:\n%s\nsysop:\n%s"
                                 % (quiet, patient(timeout), caller.dump(), door.dump()))


def pump_screen(door, caller, condition, timeout=10.0, what="the condition", quiet=QUIET):
    """pump() until `condition()` holds on complete screens: once both terminals have been
    quiet for `quiet` seconds."""
    deadline = time.monotonic() + patient(timeout)
    while True:
        pump(door, caller, condition, max(deadline - time.monotonic(), 0) / PATIENCE, what)
        settle(door, caller, quiet, timeout)
        if condition():
            return
        if time.monotonic() > deadline:
            raise AssertionError("%s did not stay once the screens were complete\ncaller:\n%s\nsysop:\n%s"
                                 % (what, caller.dump(), door.dump()))
