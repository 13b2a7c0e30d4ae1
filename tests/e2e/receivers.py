"""lrzsz's receivers as a caller's terminal program runs them: behind pipes that the test
pumps between the receiver and the caller's end of the line. A receiver on the line itself
(the pty master) would change the line's modes and flush it, and on a pty those act on the
door's side too; behind pipes its tcsetattr and tcflush find no terminal and do nothing, as
under a terminal program.

Every download of the end-to-end tests runs its receiver through receive() below."""

import os
import select
import signal
import subprocess
import time
from dataclasses import dataclass

from harness import patient

# One per protocol of the download menu.
RECEIVERS = {"1": ["rx", "-q", "VELLUMET.DAT"], "2": ["rb", "-q", "-y"], "3": ["rz", "-q", "-y"]}

# A Zmodem ZFIN header as both ends send it (hex header, type 8), and the sender's "over and
# out" that answers the receiver's.
ZFIN = b"**\x18B08"
OVER_AND_OUT = b"OO"

# How long the receiver waits for the sender's "OO" before it sends its closing frame again.
# rz's own wait is 10 s, three times, and it is fixed (-t does not reach it); the wait ends
# on SIGALRM, so the test sends that sooner. Two seconds is well past the door's quiet second
# after a transfer, so the repeats still come after the door has gone back to its menu, as
# rz's own do, and a lost "OO" costs a few seconds, not thirty.
CLOSING_WAIT = 2.0


@dataclass
class Reception:
    status: int           # the receiver's exit status (negative: the signal that ended it)
    sent: bytes           # everything the door sent while the receiver ran, as the receiver got it
    closing_frames: int   # the Zmodem closing frames the receiver sent: 1 when the "OO" came at once

    def after_transfer(self):
        """What the door sent after the sender's closing "OO" (the screen drawn once the
        transfer was over), which the receiver read and dropped: empty when there is none."""
        end = self.sent.rfind(ZFIN)
        at = self.sent.find(OVER_AND_OUT, end) if end >= 0 else -1
        return self.sent[at + len(OVER_AND_OUT):] if at >= 0 else b""


def receive(argv, read_fd, write_fd, into, *, keep_read=(), decode=None, encode=None, timeout=30,
            lose_over_and_out=False, closing_wait=CLOSING_WAIT):
    """Runs the receiver `argv` in `into` until it ends by itself: what the door sends on
    `read_fd` goes to the receiver, what the receiver sends goes to `write_fd`, however long
    it keeps sending after the door's sender has ended. `keep_read` are descriptors drained
    meanwhile (the sysop's terminal), so the door never blocks on them; `decode` and
    `encode` are the caller's telnet, when the line speaks it. `lose_over_and_out` keeps the
    sender's closing "OO" from the receiver, as when rz purges its input just as it arrives:
    rz then sends its closing frame again, `closing_wait` seconds apart."""
    receiver = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, cwd=into, bufsize=0)
    out = receiver.stdout.fileno()
    sent, said = bytearray(), bytearray()
    losing = lose_over_and_out
    line_open = True
    last_move = time.monotonic()
    deadline = last_move + patient(timeout)
    while time.monotonic() < deadline:
        watched = [out, *keep_read] + ([read_fd] if line_open else [])
        ready, _, _ = select.select(watched, [], [], 0.1)
        if ready:
            last_move = time.monotonic()
        if read_fd in ready:
            try:
                data = os.read(read_fd, 65536)
            except OSError:  # a pty whose other side is gone
                data = b""
            line_open = bool(data)
            data = decode(data) if decode and data else data
            sent += data
            if losing and ZFIN in sent and OVER_AND_OUT in data:
                data, losing = data.replace(OVER_AND_OUT, b"", 1), False
            try:
                receiver.stdin.write(data)
            except BrokenPipeError:
                pass
        for fd in keep_read:
            if fd in ready:
                os.read(fd, 65536)
        if out in ready:
            data = os.read(out, 65536)
            if not data:
                break
            said += data
            os.write(write_fd, encode(data) if encode else data)
        elif ZFIN in said and time.monotonic() - last_move >= closing_wait:
            # The receiver has sent its closing frame and waits for an "OO" that has not
            # come: end its wait as its own alarm would.
            receiver.send_signal(signal.SIGALRM)
            last_move = time.monotonic()
    receiver.stdin.close()
    receiver.stdout.close()
    try:
        status = receiver.wait(max(deadline - time.monotonic(), 1))
    except subprocess.TimeoutExpired:
        receiver.kill()
        status = receiver.wait()
    return Reception(status, bytes(sent), said.count(ZFIN))
