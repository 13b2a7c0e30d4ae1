"""A stand-in for a BBS whose layer between door and caller is not 8-bit clean. It does to
the door's output exactly what such a BBS does: decodes it from CP437, turns each LF into
CR LF, and encodes it as CP437 again for the caller (0xFF is not doubled: the caller here
is no telnet client). What the caller sends reaches the door as it is.

The door's side is a descriptor the BBS holds: the master of the pty the door runs on
(/STDIO), or the connection the door made to the BBS (/CONNECT=PORT). The caller's side is
one end of a socket pair, `caller_fd`."""

import os
import select
import socket
import threading


def as_the_bbs_passes_it(data):
    """The door's bytes as the caller receives them through the layer."""
    return data.decode("cp437").replace("\n", "\r\n").encode("cp437")


class Cp437Layer:

    def __init__(self, door_fd):
        self.door_fd = door_fd
        self.caller_end, self.ours = socket.socketpair()
        self.caller_fd = self.caller_end.fileno()
        self.stop_r, self.stop_w = os.pipe()
        self.thread = threading.Thread(target=self.pump, daemon=True)
        self.thread.start()

    def pump(self):
        ours = self.ours.fileno()
        while True:
            ready, _, _ = select.select([self.door_fd, ours, self.stop_r], [], [])
            if self.stop_r in ready:
                break
            if self.door_fd in ready:
                try:
                    data = os.read(self.door_fd, 65536)
                except OSError:
                    data = b""
                if not data:
                    break
                try:
                    self.ours.sendall(as_the_bbs_passes_it(data))
                except OSError:
                    break
            if ours in ready:
                data = self.ours.recv(65536)
                if not data:
                    break
                while data:
                    data = data[os.write(self.door_fd, data):]
        # The door gone or the caller hung up: the other side sees the end too.
        try:
            self.ours.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def close(self):
        os.write(self.stop_w, b"x")
        self.thread.join(5)
        for s in (self.ours, self.caller_end):
            s.close()
        os.close(self.stop_r)
        os.close(self.stop_w)
