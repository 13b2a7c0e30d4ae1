"""A caller's session as a BBS runs it: a configuration file, a drop file and a pty pair
standing in for the serial line (VELLUMET_COM1 names its slave), the door's own terminal
being the sysop's. The caller's side is read with pyte as CP437."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from dropfixtures import door_sys_lines, pcboard_session, write_lines
from harness import BIN, PAUSE_PROMPT, TAG_LINE, CallerLine, Door, pump

COLOUR_PROMPT = "Turn Color On < Y/n >? "
MENU_PROMPT = "Press The Letter Of The Desired Menu Selection Listed Above < B-L-D-Q > :"
GOODBYE = "Thank You For Visiting The Business Card Door."
LONG_AGO = 1_000_000_000  # an mtime in 2001: a written-back file is newer


class RemoteSession(unittest.TestCase):

    def setUp(self):
        self.caller = CallerLine()
        self.addCleanup(self.caller.close)

    def run_door(self, workdir, args, env=None):
        environment = dict(self.caller.env)
        environment.update(env or {})
        door = Door(args=args, workdir=workdir, env=environment)
        self.addCleanup(door.close)
        return door

    def until(self, door, condition, what, timeout=10.0):
        pump(door, self.caller, condition, timeout, what)

    def until_exit(self, door, timeout=10.0):
        self.until(door, lambda: door.proc.poll() is not None, "the end of the door", timeout)
        pump(door, self.caller, lambda: True)
        return door.wait_exit(timeout)

    # Through the colour check (when the terminal is not yet known to take ANSI) to the
    # title, then to the menu.
    def to_menu(self, door):
        self.until(door, lambda: self.caller.shows(COLOUR_PROMPT.strip())
                   or self.caller.shows(TAG_LINE), "the colour check or the title")
        if self.caller.shows(COLOUR_PROMPT.strip()):
            self.caller.type("Y")
        self.until(door, lambda: self.caller.shows(TAG_LINE)
                   and self.caller.shows(PAUSE_PROMPT.strip()), "the title on the caller's side")
        self.caller.type("\r")
        self.until(door, lambda: self.caller.shows(MENU_PROMPT), "the menu on the caller's side")

    def test_a_configuration_under_local_and_fd_directories_runs_a_callers_session(self):
        # The door's directory as a sysop may lay it out: none of /local/ or /fd/ in the
        # path is a switch, so the caller gets the session and the drop file comes back.
        work = self.session_dir()
        config_dir = work / "opt" / "bbs" / "local" / "fd"
        config_dir.mkdir(parents=True)
        write_lines(config_dir / "DOOR.SYS", door_sys_lines())
        write_lines(config_dir / "VELLUMET.CFG", [str(config_dir / "DOOR.SYS"), "Test BBS", "Sam", "Sysop"])
        os.utime(config_dir / "DOOR.SYS", (LONG_AGO, LONG_AGO))
        door = self.run_door(work, (str(config_dir / "VELLUMET.CFG"),))
        self.to_menu(door)
        self.caller.type("Q")
        self.assertEqual(self.until_exit(door), 0, door.dump())
        self.assertGreater((config_dir / "DOOR.SYS").stat().st_mtime, LONG_AGO)

    def session_dir(self):
        path = Path(tempfile.mkdtemp(prefix="vellumet-remote-"))
        self.addCleanup(shutil.rmtree, path, True)
        return path

    def test_sessions_reach_the_menu_and_write_the_drop_file_back(self):
        for kind in ("placeholder", "lower-case DOOR.SYS", "PCBOARD.SYS"):
            with self.subTest(kind=kind):
                self.caller = CallerLine()
                self.addCleanup(self.caller.close)
                work = self.session_dir()
                node = work / "node1"
                node.mkdir()
                env = {}
                if kind == "placeholder":
                    drop = node / "DOOR.SYS"
                    write_lines(drop, door_sys_lines(), end="\n")
                    env["PCBDIR"] = str(node)
                    line1 = "%PCBDIR%/DOOR.SYS"
                elif kind == "lower-case DOOR.SYS":
                    drop = node / "door.sys"
                    write_lines(drop, door_sys_lines(), end="\n")
                    line1 = str(node / "DOOR.SYS")
                else:
                    drop = pcboard_session(node)
                    line1 = str(drop)
                os.utime(drop, (LONG_AGO, LONG_AGO))
                write_lines(work / "door.cfg", [line1, "The Grove BBS", "Ann", "Sysop"])
                door = self.run_door(work, ["door.cfg"], env)
                self.to_menu(door)
                self.caller.type("Q")
                self.until(door, lambda: self.caller.shows(GOODBYE), "the good-bye")
                self.assertEqual(self.until_exit(door), 0, door.dump())
                self.assertTrue(any(GOODBYE in line for line in door.screen.display),
                                "the good-bye is gone from the sysop's terminal\n" + door.dump())
                self.assertGreater(drop.stat().st_mtime, LONG_AGO, "the drop file was not written back")
                if kind != "PCBOARD.SYS":
                    written = drop.read_bytes().split(b"\r\n")
                    self.assertEqual(written[16], b"12-20-26")  # line 17 as write-back forms it
                self.assertFalse((work / "HGROVE.ERR").exists(), door.dump())
                self.assertEqual(door.stderr(), "")

    def ended_by(self, cut, kind):
        work = self.session_dir()
        if kind == "DOOR.SYS":
            drop = work / "DOOR.SYS"
            write_lines(drop, door_sys_lines())
        else:
            drop = pcboard_session(work)
        os.utime(drop, (LONG_AGO, LONG_AGO))
        write_lines(work / "door.cfg", [str(drop), "The Grove BBS", "Ann", "Sysop"])
        door = self.run_door(work, ["door.cfg"])
        self.to_menu(door)
        cut(door)
        started = time.monotonic()
        self.assertEqual(self.until_exit(door, timeout=5), 0, door.dump())
        self.assertLess(time.monotonic() - started, 3.0)
        self.assertGreater(drop.stat().st_mtime, LONG_AGO, "the drop file was not written back")
        with self.assertRaises(ProcessLookupError):
            os.kill(door.proc.pid, 0)  # nothing of the door is left
        # Its last words stay on the sysop's terminal after it has given the terminal back.
        self.assertEqual(door.row(10).rstrip(), " " * 19 + "Carrier lost ... Loading The Grove BBS", door.dump())
        return door

    def test_a_cut_line_ends_the_session_with_the_drop_file_written_back(self):
        self.ended_by(lambda door: self.caller.hang_up(), "PCBOARD.SYS")

    def test_a_hang_up_signal_ends_the_session_with_the_drop_file_written_back(self):
        self.ended_by(lambda door: os.kill(door.proc.pid, signal.SIGHUP), "DOOR.SYS")


def missing_port():
    """A COM port whose device does not exist here, and the environment that makes it so:
    a /dev/ttyS<n-1> that is not there, or (on a host that has all fifteen) VELLUMET_COM15
    naming a path that is not there."""
    for n in range(15, 0, -1):
        if not os.path.exists("/dev/ttyS%d" % (n - 1)):
            return n, {}
    return 15, {"VELLUMET_COM15": "/nonexistent/ttyS14"}


class StartUpFailures(unittest.TestCase):
    """Each failure before a session can run: what the sysop's terminal shows once the door
    has ended, the line on standard error, and the exit status."""

    def run_failure(self, args, config=None, drop=None, env=None):
        work = Path(tempfile.mkdtemp(prefix="vellumet-fail-"))
        self.addCleanup(shutil.rmtree, work, True)
        if config is not None:
            write_lines(work / "door.cfg", config)
        if drop is not None:
            write_lines(work / drop[0], drop[1])
        door = Door(args=args, workdir=work, env=env or {})
        self.addCleanup(door.close)
        door.type(" ")  # the error trap's wait ends at once
        status = door.wait_exit(timeout=15)
        self.assertEqual(door.termios_now(), door.termios_before, "the terminal was not restored")
        return door, status, work

    def test_each_failure_is_shown_told_on_standard_error_and_has_its_status(self):
        port, port_env = missing_port()
        cases = [
            ("no configuration path", [], None, None, {}, 3,
             {20: " " * 19 + "No Configuration file has been specified!"},
             "vellumet: No Configuration file has been specified!"),
            ("a drop file of no known kind", ["door.cfg"], ["/bbs/chain.txt", "BBS", "A", "B"], None, {}, 3,
             {2: "Configuration error!  You must specify the path to one of the following:",
              3: "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT,",
              4: "DORINFOx.DEF, SFDOORS.DAT, GTUSER.BBS or TRIBBS.SYS"},
             "vellumet: Configuration error!  You must specify the path to one of the following: "
             "USERS.SYS, PCBOARD.SYS, DOOR.SYS, CALLINFO.BBS, USERINFO.DAT, DORINFOx.DEF, "
             "SFDOORS.DAT, GTUSER.BBS or TRIBBS.SYS"),
            ("a missing configuration file", ["nothere.cfg"], None, None, {}, 1,
             {20: " " * 19 + "File not found  Aborting......."},
             "vellumet: File not found (error 53, location 10)"),
            ("a missing port", ["door.cfg"], ["DOOR.SYS", "BBS", "A", "B"],
             ("DOOR.SYS", door_sys_lines("COM%d:" % port)), port_env, 4,
             {20: " " * 19 + "Device unavailable  Aborting......."},
             "vellumet: Device unavailable (error 68, location 0)"),
            ("no FOSSIL answer", ["door.cfg", "/FD"], ["DOOR.SYS", "BBS", "A", "B"],
             ("DOOR.SYS", door_sys_lines("COM%d:" % port)), port_env, 4,
             {10: " " * 24 + "Fossil driver not initialized!"},
             "vellumet: Fossil driver not initialized!"),
        ]
        for name, args, config, drop, env, status, rows, line in cases:
            with self.subTest(failure=name):
                door, got, work = self.run_failure(args, config, drop, env)
                self.assertEqual(got, status, door.dump())
                for r, text in rows.items():
                    self.assertEqual(door.row(r).rstrip(), text, door.dump())
                self.assertEqual(door.stderr(), line + "\n")
                if status == 1 or status == 4 and "68" in line:
                    log = (work / "HGROVE.ERR").read_bytes()
                    self.assertIn(b"HallGrove: ERROR # ", log)

    def test_the_program_options(self):
        for args, status, out, err in (
                (["--help"], 0, "Exit status:", ""),
                (["-h"], 0, "VELLUMET_COM<n>", ""),
                (["--version"], 0, "vellumet 1.0", ""),
                (["--colour", "door.cfg"], 2, "", "vellumet: unknown option --colour\nusage: vellumet")):
            with self.subTest(args=args):
                done = subprocess.run([BIN, *args], capture_output=True, text=True, timeout=10)
                self.assertEqual(done.returncode, status)
                self.assertIn(out, done.stdout)
                self.assertTrue(done.stderr.startswith(err), done.stderr)
                self.assertNotIn("HallGrove", done.stdout + done.stderr)


if __name__ == "__main__":
    unittest.main()
