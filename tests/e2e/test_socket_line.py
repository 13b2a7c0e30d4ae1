"""A caller on a socket the BBS hands over and names in DOOR32.SYS, the door's standard input
and output being /dev/null: with telnet spoken by the door (WWIV's and Magicka's raw telnet
socket) and raw behind a BBS relay that speaks telnet itself (Synchronet, known by SBBSNODE,
or /RAW). The visit goes through title, menu, card entry, browse, a Zmodem download received
whole by rz, and the good-bye; a cut line ends the door at once with nothing left running."""

import os
import shutil
import socket
import tempfile
import time
import unittest
import zlib
from pathlib import Path

from harness import PAUSE_PROMPT, card_lines
from receivers import RECEIVERS, receive
from linekinds import (DOWNLOAD_PROMPT, GOODBYE, IAC, LONG_AGO, MENU_PROMPT, SB, SE, BbsDoor,
                       browse, door32_lines, download, list_card, pump, socket_caller,
                       to_menu, write_lines)

DESCRIPTOR = 5

# DOOR32.SYS as each package writes it: line 1, its name and line ends; the environment and
# switches that tell the door whether the BBS relays; whether the door must speak telnet.
PACKAGES = {
    "WWIV": ("door32.sys", door32_lines(0, DESCRIPTOR, "WWIV 5.7", minutes="3600"), "\n", {}, [], True),
    "Magicka": ("door32.sys", door32_lines(2, DESCRIPTOR, "Magicka 0.14"), "\r\n", {}, [], True),
    "Synchronet": ("DOOR32.SYS", door32_lines(2, DESCRIPTOR, "Synchronet 3.20"), "\n",
                   {"SBBSNODE": "/sbbs/node1/"}, [], False),
    "a relay named by /RAW": ("DOOR32.SYS", door32_lines(2, DESCRIPTOR), "\r\n", {}, ["/RAW"], False),
}


class SocketLine(unittest.TestCase):

    def test_a_caller_can_neither_switch_on_compression_nor_hide_keys_in_a_subnegotiation(self):
        compress2, ttype = 86, 24
        work, drop, caller, door = self.session("Magicka")
        to_menu(door, caller)
        # A deflated "q" after a compression start the door never agreed to, then a
        # subnegotiation longer than any buffer with menu keys ("L", "D") near its end.
        os.write(caller.write_fd, bytes([IAC, SB, compress2, IAC, SE]) + zlib.compress(b"q"))
        os.write(caller.write_fd, bytes([IAC, SB, ttype]) + b"S" * 20000 + b"SMUGGLED" + bytes([IAC, SE]))
        settle = time.monotonic() + 1.5
        pump(door, caller, lambda: time.monotonic() > settle, "a quiet line", 5)
        self.assertIsNone(door.proc.poll(), "the door took a deflated q: " + door.stderr())
        self.assertTrue(caller.shows(MENU_PROMPT), caller.dump())
        self.assertFalse(caller.shows("Enter Text For Upper Left Hand Corner"), caller.dump())
        caller.type("q")
        pump(door, caller, lambda: caller.shows(GOODBYE), "the good-bye")
        self.assertEqual(door.proc.wait(10), 0, door.stderr())

    def session(self, package, extra=None, answers=True):
        """`extra` maps descriptor numbers the door inherits besides the caller's socket to
        the test's descriptors they copy, as a BBS leaves its own sockets and files open;
        `answers` false makes the caller's telnet client answer no negotiation."""
        work = Path(tempfile.mkdtemp(prefix="vellumet-socket-"))
        self.addCleanup(shutil.rmtree, work, True)
        name, lines, end, env, switches, telnet = PACKAGES[package]
        drop = work / "node1" / name
        drop.parent.mkdir()
        write_lines(drop, lines, end)
        os.utime(drop, (LONG_AGO, LONG_AGO))
        write_lines(work / "node1.cfg", [str(drop), "Test BBS", "Ann", "Sysop"], "\n")
        caller, stdio, door_fds, _ = socket_caller(telnet, DESCRIPTOR, answers)
        self.addCleanup(caller.hang_up)
        if extra:
            give = stdio["preexec_fn"]

            def give_all():
                give()
                for number, fd in extra.items():
                    os.dup2(fd, number)

            stdio["preexec_fn"] = give_all
            stdio["pass_fds"] = stdio["pass_fds"] + tuple(extra)
        door = BbsDoor(["node1.cfg", *switches], work, stdio, env=env, close_after=door_fds)
        self.addCleanup(door.kill)
        return work, drop, caller, door

    def test_a_whole_visit_as_each_package_hands_the_socket_over(self):
        for package in PACKAGES:
            with self.subTest(package=package):
                work, drop, caller, door = self.session(package)
                to_menu(door, caller)
                list_card(door, caller)
                expected = card_lines("Copiers/Computers", "Sales And Service", "Quorlan Services",
                                      "212 Oak Lane", "Linden, Ks. 67001", "Walter J. Pimsby",
                                      "(555) 201-7788", "We Fix What Others Cannot",
                                      "Open Six Days A Week")
                self.assertEqual(browse(door, caller), [(" " + l).ljust(80) for l in expected])
                # The card file grows runs of 0xFF and CR NUL pairs, which a telnet line must
                # carry escaped, before it is downloaded.
                with open(work / "VELLUMET.DAT", "ab") as cards:
                    cards.write(bytes(range(256)) * 16 + b"\xff" * 400 + b"\r\0" * 200)
                received = work / "received"
                received.mkdir()
                self.assertEqual(download(door, caller, received), 0)
                self.assertEqual((received / "VELLUMET.DAT").read_bytes(),
                                 (work / "VELLUMET.DAT").read_bytes())
                caller.type("q")
                pump(door, caller, lambda: caller.shows(GOODBYE), "the good-bye")
                self.assertEqual(door.proc.wait(10), 0, door.stderr())
                self.assertEqual(drop.stat().st_mtime, LONG_AGO, "DOOR32.SYS is never written back")
                self.assertFalse((work / "HGROVE.ERR").exists())
                self.assertNotIn("Error writing System File", door.stderr())

    # A BBS that hands its caller's socket over has often agreed binary with the client before
    # the door starts, and the client stays silent to the door's offers; other clients answer
    # no negotiation at all. Binary holds until refused: no CR goes out padded with NUL, and
    # every protocol arrives byte for byte.
    def test_a_client_silent_to_the_offers_gets_every_protocol_whole(self):
        work, drop, caller, door = self.session("Magicka", answers=False)
        to_menu(door, caller)
        lines = card_lines("COPIERS", "sales", "Quorlan Services", "212 Oak Lane", "Linden", "Walter",
                           "(555) 201-7788", "We fix it", "Open daily")
        sent = ("\r\n".join(lines) + "\r\n").encode("cp437") * 40 + b"bare\rCR\r"
        (work / "VELLUMET.DAT").write_bytes(sent)
        caller.type("d")
        pump(door, caller, lambda: caller.shows(DOWNLOAD_PROMPT), "the download menu")
        for key, argv in RECEIVERS.items():
            with self.subTest(receiver=argv[0]):
                into = work / ("received-" + key)
                into.mkdir()
                caller.stream.feed("\x1b[H\x1b[2J")
                caller.type(key)
                pump(door, caller, lambda: caller.shows(PAUSE_PROMPT.strip()), "the announcement")
                caller.type("\r")
                got = receive(argv, caller.read_fd, caller.write_fd, into, decode=caller.telnet.decode,
                              encode=caller.telnet.encode)
                status, during = got.status, got.sent
                self.assertEqual(status, 0, argv)
                received = (into / "VELLUMET.DAT").read_bytes()
                self.assertEqual(received.rstrip(b"\x1a") if key == "1" else received, sent)
                self.assertNotIn(b"\r\0", during, "a CR padded with NUL")
                # The menu drawn after the transfer may have gone to the receiver with its last bytes.
                caller.stream.feed(during[max(during.rfind(b"\x1b[2J"), 0):].decode("cp437"))
                pump(door, caller, lambda: caller.shows(DOWNLOAD_PROMPT), "the download menu again")
        caller.type("q")
        pump(door, caller, lambda: caller.shows(MENU_PROMPT), "the main menu")

    def test_the_bbss_other_descriptors_are_close_on_exec_and_the_callers_socket_is_not(self):
        bbs_socket, bbs_peer = socket.socketpair()
        self.addCleanup(bbs_socket.close)
        self.addCleanup(bbs_peer.close)
        bbs_file = os.open(__file__, os.O_RDONLY)
        self.addCleanup(os.close, bbs_file)
        work, drop, caller, door = self.session("Magicka", {7: bbs_socket.fileno(), 9: bbs_file})
        to_menu(door, caller)

        def close_on_exec(fd):
            info = Path("/proc", str(door.proc.pid), "fdinfo", str(fd)).read_text()
            flags = int(info.split("flags:")[1].split()[0], 8)
            return bool(flags & 0o2000000)

        self.assertTrue(close_on_exec(7), "the BBS's socket would reach the door's children")
        self.assertTrue(close_on_exec(9), "the BBS's file would reach the door's children")
        self.assertFalse(close_on_exec(DESCRIPTOR), "the caller's socket was changed")
        caller.type("q")
        pump(door, caller, lambda: caller.shows(GOODBYE), "the good-bye")
        self.assertEqual(door.proc.wait(10), 0, door.stderr())

    def test_a_cut_line_ends_the_door_at_once_with_nothing_left_running(self):
        for package in ("WWIV", "Synchronet"):
            with self.subTest(package=package):
                work, drop, caller, door = self.session(package)
                to_menu(door, caller)
                caller.hang_up()
                started = time.monotonic()
                self.assertEqual(door.proc.wait(5), 0, door.stderr())
                self.assertLess(time.monotonic() - started, 1.5)
                self.assertEqual(door.left_running(), [])

    def test_a_descriptor_that_cannot_be_used_is_refused_with_status_4(self):
        cases = {"not open": door32_lines(2, 9), "a regular file": door32_lines(2, 0),
                 "no descriptor for a telnet caller": door32_lines(2, -1)}
        for case, lines in cases.items():
            with self.subTest(case=case):
                work = Path(tempfile.mkdtemp(prefix="vellumet-socket-"))
                self.addCleanup(shutil.rmtree, work, True)
                write_lines(work / "DOOR32.SYS", lines, "\r\n")
                write_lines(work / "node1.cfg", [str(work / "DOOR32.SYS"), "Test BBS", "Ann", "Sysop"], "\n")
                regular = os.open(work / "node1.cfg", os.O_RDONLY)
                door = BbsDoor(["node1.cfg"], work, {"stdin": regular, "stdout": regular}, close_after=[regular])
                self.addCleanup(door.kill)
                self.assertEqual(door.proc.wait(10), 4, door.stderr())
                self.assertIn("The caller's line cannot be used: DOOR32.SYS names", door.stderr())


if __name__ == "__main__":
    unittest.main()
