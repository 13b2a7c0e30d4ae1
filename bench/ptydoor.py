"""Runs a program on a fresh pseudo-terminal, the way a sysop's terminal would run the door,
and reads what the kernel keeps about it (CPU ticks, context switches, peak memory)."""
import fcntl
import os
import pty
import select
import signal
import struct
import tempfile
import termios
import time

import pyte

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
ROWS, COLS = 25, 80


class PtyProcess:
    """A child on the slave side of a pty; the parent holds the master."""

    def __init__(self, argv, cwd=None, env=None):
        self.cwd = cwd or tempfile.mkdtemp(prefix="vellumet-bench-")
        self.extra_env = env or {}
        self.arrived = None
        self.screen = pyte.Screen(COLS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.started = time.perf_counter()
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            self._exec_child(argv)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))

    def _exec_child(self, argv):
        try:
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
            os.chdir(self.cwd)
            env = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8", **self.extra_env)
            os.execve(argv[0], argv, env)
        finally:
            os._exit(127)

    def read_some(self, timeout):
        """Takes what the child has written within `timeout` seconds into `output`."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:
            return False
        self.arrived = time.perf_counter()
        self.stream.feed(chunk)
        return bool(chunk)

    def screen_text(self):
        return "\n".join(self.screen.display)

    def wait_for(self, text, timeout=10.0):
        """Reads until `text` shows on the screen; returns the time the last byte came."""
        deadline = time.perf_counter() + timeout
        while text not in self.screen_text():
            left = deadline - time.perf_counter()
            if left <= 0:
                raise TimeoutError(f"{text!r} not seen; screen:\n{self.screen_text()}")
            self.read_some(left)
        return self.arrived

    def record_until_quiet(self, quiet, timeout=10.0):
        """Reads raw chunks with their arrival times, without drawing them, until the child
        has been silent for `quiet` seconds; for timings that pyte's own work must not delay."""
        chunks = []
        deadline = time.perf_counter() + timeout
        while time.perf_counter() < deadline:
            ready, _, _ = select.select([self.fd], [], [], quiet)
            if not ready:
                break
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                break
            if not chunk:
                break
            chunks.append((time.perf_counter(), chunk))
        return chunks

    def send(self, keys):
        os.write(self.fd, keys.encode("latin-1"))

    def drain(self, seconds):
        """Keeps reading for `seconds`, so the child never blocks on a full pty."""
        end = time.perf_counter() + seconds
        while (left := end - time.perf_counter()) > 0:
            self.read_some(left)

    def cpu_seconds(self):
        fields = open(f"/proc/{self.pid}/stat").read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime

    def run_seconds(self):
        """CPU time from the scheduler's own account, in nanoseconds rather than ticks."""
        return int(open(f"/proc/{self.pid}/schedstat").read().split()[0]) / 1e9

    def status(self, key):
        for line in open(f"/proc/{self.pid}/status"):
            if line.startswith(key + ":"):
                return int(line.split()[1])
        raise KeyError(key)

    def context_switches(self):
        return self.status("voluntary_ctxt_switches") + self.status("nonvoluntary_ctxt_switches")

    def wait_exit(self, timeout=10.0):
        """Reads until the child exits; returns its exit status."""
        deadline = time.perf_counter() + timeout
        while time.perf_counter() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                os.close(self.fd)
                self.pid = None
                return status
            self.read_some(0.05)
        raise TimeoutError("child did not exit")

    def stop(self):
        if self.pid is None:
            return
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def first_showing(chunks, text):
    """The arrival time of the chunk after which `text` first shows on the screen, or None."""
    screen = pyte.Screen(COLS, ROWS)
    stream = pyte.ByteStream(screen)
    for arrived, chunk in chunks:
        stream.feed(chunk)
        if text in "\n".join(screen.display):
            return arrived
    return None


def idle_figures(proc, seconds):
    """Over `seconds` of real time: the CPU share of one core in per cent from utime+stime
    (whole clock ticks, so 1/(seconds*CLK_TCK) is the resolution) and from schedstat
    (nanoseconds), and the wake-ups a second."""
    proc.drain(0.5)
    cpu0, run0, cs0, t0 = proc.cpu_seconds(), proc.run_seconds(), proc.context_switches(), time.perf_counter()
    proc.drain(seconds)
    cpu1, run1, cs1, t1 = proc.cpu_seconds(), proc.run_seconds(), proc.context_switches(), time.perf_counter()
    took = t1 - t0
    return 100.0 * (cpu1 - cpu0) / took, 100.0 * (run1 - run0) / took, (cs1 - cs0) / took
