"""A second terminal attached to a running node with `vellumet --attach 1`: it shows the
node's screen, its keys act as the sysop's, and leaving it leaves the session running.

The node is a caller's session on a pty standing for the serial line, started the way a
BBS starts a door that has no terminal of its own, or a local test session on its own pty;
the console runs on a second pty with the node's runtime directory, as a sysop's other
terminal would."""

import os
import pwd
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from dropfixtures import door_sys_lines, write_lines
from harness import BIN, PAUSE_PROMPT, TAG_LINE, Door, pump

MENU_ASK = "< B-L-D-Q >"
F10 = "\x1b[21~"
UP = "\x1b[A"
ESC = "\x1b"
DETACH = "\x1d"  # Ctrl+]


def minutes_left(door):
    """The minutes left on row 25, columns 70 to 73."""
    text = door.row(25)[69:73].strip()
    return int(text) if text.isdigit() else None


def sockets_of(pid):
    """How many sockets process `pid` holds open: the node's listening one, plus one for
    each console connected."""
    fds = Path("/proc", str(pid), "fd")
    count = 0
    for fd in fds.iterdir():
        try:
            count += os.readlink(fd).startswith("socket:")
        except OSError:
            pass
    return count


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class AttachedConsole(unittest.TestCase):

    def node(self, **kwargs):
        door = Door(**kwargs)
        self.addCleanup(door.close)
        door.wait_row(23, PAUSE_PROMPT)
        return door

    def socket_path(self, door):
        return Path(door.runtime_dir) / "vellumet" / "node1.sock"

    def console(self, door):
        console = Door(args=("--attach", "1"), env={"XDG_RUNTIME_DIR": door.runtime_dir})
        self.addCleanup(console.close)
        return console

    def test_the_console_shows_the_node_and_its_keys_act_as_the_sysops(self):
        door = self.node()
        console = self.console(door)
        console.wait_for(TAG_LINE)
        console.wait_row(23, PAUSE_PROMPT)
        console.wait_for(lambda c: c.row(24).startswith("1 (LOCAL) SysOp"), what="the status rows")

        console.type("\r")  # the console's ENTER answers the node's prompt
        door.wait_screen(lambda d: MENU_ASK in d.row(18) and minutes_left(d) is not None,
                         what="the menu and the minutes left")
        console.wait_for(MENU_ASK)

        before = minutes_left(door)
        console.type(UP)
        door.wait_for(lambda d: minutes_left(d) is not None and minutes_left(d) >= before + 4,
                      what="five minutes more on the node's status line")
        console.wait_for(lambda c: minutes_left(c) == minutes_left(door),
                         what="the same minutes on the console")

        console.type(F10)
        door.wait_for("Sysop CHAT active at")
        console.wait_for("Sysop CHAT active at")
        console.type("from the console")
        door.wait_for("from the console")
        door.type(" and from the node")
        console.wait_for("from the console and from the node")
        console.type(ESC)
        console.wait_for("Sysop CHAT ended at")
        console.type("\r")
        door.wait_for(MENU_ASK)

        console.type(DETACH)
        self.assertEqual(console.wait_exit(), 0, console.dump())
        self.assertIn("Detached from node 1", console.dump())
        self.assertIsNone(door.proc.poll(), "the session goes on")
        door.type("x")
        door.wait_for("That is an invalid response, please try again!")

    def test_a_closed_terminal_lets_the_node_go_on_and_take_a_new_console(self):
        door = self.node()
        alone = sockets_of(door.pid)
        first = self.console(door)
        first.wait_for(TAG_LINE)
        first.close()  # the terminal goes away under it
        # The node lets go of the console's connection; until then a new console would be
        # the second one.
        door.wait_for(lambda d: sockets_of(d.pid) == alone, what="the first console's connection closed")
        self.assertIsNone(door.proc.poll())
        second = self.console(door)
        second.wait_for(TAG_LINE)
        second.type("\r")
        door.wait_for(MENU_ASK)
        door.type("q")
        self.assertEqual(door.wait_exit(), 0, door.dump())
        self.assertEqual(second.wait_exit(), 0, second.dump())
        self.assertIn("The session on node 1 has ended.", second.dump())
        self.assertFalse(self.socket_path(door).exists(), "the socket is removed at the end")

    def test_only_one_console_at_a_time_and_the_list_shows_the_node(self):
        door = self.node()
        first = self.console(door)
        first.wait_for(TAG_LINE)
        second = self.console(door)
        self.assertEqual(second.wait_exit(), 1, second.dump())
        self.assertIn("another console is attached to this node", second.stderr())
        listed = subprocess.run([BIN, "--list"], capture_output=True, text=True, timeout=10,
                                env=dict(os.environ, XDG_RUNTIME_DIR=door.runtime_dir))
        self.assertEqual(listed.returncode, 0, listed.stderr)
        rows = listed.stdout.splitlines()
        self.assertEqual(rows[0].split(), ["Node", "Caller", "Minutes", "left", "Idle", "Characters"])
        self.assertEqual(rows[1].split()[:3], ["1", "SysOp", rows[1].split()[2]])
        self.assertIn(int(rows[1].split()[2]), (998, 999))

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"),
                         "needs root and setpriv to connect as another user")
    def test_a_peer_of_another_user_is_refused(self):
        door = self.node()
        path = str(self.socket_path(door))
        # Another user who can reach the socket (the directory would stop anyone else
        # first): the node itself must say no, from the peer's credentials.
        peer = ("import socket,sys\n"
                "s=socket.socket(socket.AF_UNIX)\n"
                "s.connect(sys.argv[1])\n"
                "s.settimeout(5)\n"
                "try:\n"
                "    s.sendall(b'A\\0\\0')\n"
                "except BrokenPipeError:\n"
                "    pass  # turned away already: the answer waits to be read\n"
                "sys.stdout.buffer.write(s.recv(200))\n")
        result = subprocess.run(
            ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
             "--inh-caps=+dac_override", "--ambient-caps=+dac_override",
             sys.executable, "-c", peer, path], capture_output=True, timeout=10)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"R\x21\x00this node belongs to another user")
        console = self.console(door)
        console.wait_for(TAG_LINE)  # the node's own user still gets in

    def test_a_second_door_on_the_same_node_tells_its_refusal_only_after_the_screen(self):
        first = self.node()
        second = self.node(env={"XDG_RUNTIME_DIR": first.runtime_dir})
        # Its first pass through the input loop has tried the socket by now.
        second.type("\r")
        second.wait_for(MENU_ASK)
        self.assertEqual(second.stderr(), "", "written while the sysop's screen is drawn")
        second.type("q")
        self.assertEqual(second.wait_exit(), 0, second.dump())
        self.assertIn("attaching to this node is off: %s is in use: another door runs as node 1"
                      % self.socket_path(first), second.stderr())
        self.assertTrue(self.socket_path(first).exists(), "the first door's socket was taken")

    def test_the_sysop_is_told_how_to_reach_a_node(self):
        # No number: what to type, not "unknown option".
        done = subprocess.run([BIN, "--attach"], capture_output=True, text=True, timeout=10)
        self.assertEqual(done.returncode, 2)
        self.assertIn("--attach needs the number of a running node: vellumet --attach N", done.stderr)
        self.assertNotIn("unknown option", done.stderr)
        # Root, and a node that runs as another user: its socket lies in that user's own
        # directory, and the way in is to attach as that user.
        if os.geteuid() != 0:
            self.skipTest("only root can see other users' nodes")
        theirs = Path("/tmp/vellumet-65534")
        if theirs.exists():
            self.skipTest("%s is in use" % theirs)
        theirs.mkdir(mode=0o700)
        self.addCleanup(shutil.rmtree, theirs, True)
        listening = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.addCleanup(listening.close)
        listening.bind(str(theirs / "node7.sock"))
        listening.listen(1)
        os.chown(theirs, 65534, 65534)
        user = pwd.getpwuid(65534).pw_name
        runtime = tempfile.mkdtemp(prefix="vellumet-run-")
        self.addCleanup(shutil.rmtree, runtime, True)
        for args in (("--attach", "7"), ("--list",)):
            with self.subTest(args=args):
                done = subprocess.run([BIN, *args], capture_output=True, text=True, timeout=10,
                                      env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                                           "XDG_RUNTIME_DIR": runtime})
                self.assertIn("node 7 runs as user %s (its socket is %s/node7.sock)" % (user, theirs),
                              done.stderr)
                self.assertIn("sudo -u %s vellumet --attach 7" % user, done.stderr)

    def run_tool(self, args, runtime):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        if runtime is not None:
            env["XDG_RUNTIME_DIR"] = str(runtime)
        return subprocess.run([BIN, *args], capture_output=True, text=True, timeout=10, env=env)

    def test_no_node_yet_is_said_as_such(self):
        # A new sysop's first --list: no door has ever made the directory.
        runtime = Path(tempfile.mkdtemp(prefix="vellumet-run-"))
        self.addCleanup(shutil.rmtree, runtime, True)
        done = self.run_tool(("--list",), runtime)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("No node is running as this user (sockets in %s/vellumet)." % runtime, done.stdout)
        self.assertNotIn("No such file", done.stdout + done.stderr)
        done = self.run_tool(("--attach", "1"), runtime)
        self.assertEqual(done.returncode, 1)
        self.assertIn("no door is running as node 1", done.stderr)
        self.assertNotIn("No such file", done.stderr)

    @unittest.skipUnless(os.geteuid() == 0, "only root can give a directory to another user")
    def test_another_users_attach_directory_is_named_with_what_to_set(self):
        runtime = Path(os.path.realpath(tempfile.mkdtemp(prefix="vellumet-run-")))
        self.addCleanup(shutil.rmtree, runtime, True)
        theirs = runtime / "vellumet"
        theirs.mkdir(mode=0o700)
        os.chown(theirs, 65534, 65534)
        door = self.node(env={"XDG_RUNTIME_DIR": str(runtime)})
        door.type("\r")
        door.wait_for(MENU_ASK)
        door.type("q")
        self.assertEqual(door.wait_exit(), 0, door.dump())
        told = [door.stderr()] + [self.run_tool(args, runtime).stderr for args in (("--list",), ("--attach", "1"))]
        for text in told:
            self.assertIn("%s belongs to user %s" % (theirs, pwd.getpwuid(65534).pw_name), text)
            self.assertIn("set XDG_RUNTIME_DIR to a directory of your own", text)
            self.assertNotIn("another door runs", text)
            self.assertNotIn("sudo", text)

    def test_a_second_installation_on_the_same_node_is_told_what_to_set(self):
        first = self.node()
        second = self.node(env={"XDG_RUNTIME_DIR": first.runtime_dir})
        second.type("\r")
        second.wait_for(MENU_ASK)
        second.type("q")
        self.assertEqual(second.wait_exit(), 0, second.dump())
        self.assertIn("(the attach directory %s/vellumet is shared with another installation or BBS of this "
                      "user's: give each its own with XDG_RUNTIME_DIR, or another node number)"
                      % first.runtime_dir, second.stderr())

    @unittest.skipUnless(os.geteuid() == 0 and os.path.isdir("/run"), "the case of a sysop working as root")
    def test_a_node_in_another_attach_directory_of_ones_own_is_reached_by_setting_it(self):
        # Another installation of the same user's, started with its own XDG_RUNTIME_DIR.
        theirs = Path("/run/user/%d" % (4_000_000 + os.getpid()))
        theirs.mkdir(mode=0o700, parents=True)
        self.addCleanup(shutil.rmtree, theirs, True)
        self.node(env={"XDG_RUNTIME_DIR": str(theirs)})
        elsewhere = Path(tempfile.mkdtemp(prefix="vellumet-run-"))
        self.addCleanup(shutil.rmtree, elsewhere, True)
        for args in (("--attach", "1"), ("--list",)):
            with self.subTest(args=args):
                done = self.run_tool(args, elsewhere)
                self.assertIn("node 1 runs with another attach directory, %s/vellumet: attach with "
                              "XDG_RUNTIME_DIR=%s vellumet --attach 1" % (theirs, theirs), done.stderr)
                self.assertNotIn("sudo -u root", done.stderr)

    def test_an_unfit_socket_directory_is_refused_and_the_session_runs_on(self):
        def wrong_mode(path):
            path.mkdir(mode=0o755)
            path.chmod(0o755)

        def symlink(path):
            target = path.parent / "elsewhere"
            target.mkdir(mode=0o700)
            path.symlink_to(target)

        def foreign_owner(path):
            path.mkdir(mode=0o700)
            os.chown(path, 65534, 65534)

        cases = [(wrong_mode, "has mode 0755; it must be 0700"),
                 (symlink, "is a symbolic link")]
        if os.geteuid() == 0:
            cases.append((foreign_owner, "belongs to user %s (65534)" % pwd.getpwuid(65534).pw_name))
        for make, reason in cases:
            with self.subTest(reason):
                runtime = Path(os.path.realpath(tempfile.mkdtemp(prefix="vellumet-run-")))
                self.addCleanup(shutil.rmtree, runtime, True)
                make(runtime / "vellumet")
                door = self.node(env={"XDG_RUNTIME_DIR": str(runtime)})
                self.assertIn("attaching to this node is off: %s/vellumet %s"
                              % (runtime, reason), door.stderr())
                door.type("\r")
                door.wait_for(MENU_ASK)
                self.assertEqual(os.listdir(os.path.realpath(runtime / "vellumet")), [])
                door.type("q")
                self.assertEqual(door.wait_exit(), 0, door.dump())


def caller_session(workdir):
    """A DOOR.SYS caller on COM1 in `workdir`; returns the configuration file's name."""
    write_lines(workdir / "DOOR.SYS", door_sys_lines())
    write_lines(workdir / "door.cfg", [str(workdir / "DOOR.SYS"), "Test BBS", "Ann", "Lee", "", ""])
    return "door.cfg"


@unittest.skipUnless(os.access(BIN, os.X_OK), "the door is not built: %s" % BIN)
class AttachedToACallersSession(unittest.TestCase):
    """A caller on a pty standing for COM1, the door with no terminal of its own (standard
    input and output /dev/null), as most Linux BBSes run a door."""

    def setUp(self):
        workdir = Path(tempfile.mkdtemp(prefix="vellumet-e2e-node-"))
        self.addCleanup(shutil.rmtree, workdir, True)
        self.door = Door(args=(caller_session(workdir),), workdir=workdir, caller_line=True, headless=True)
        self.addCleanup(self.door.close)
        self.caller = self.door.line

    def caller_sees(self, text):
        pump(self.door, self.caller, lambda: self.caller.shows(text), what="%r on the caller's screen" % text)

    def console(self):
        console = Door(args=("--attach", "1"), env={"XDG_RUNTIME_DIR": self.door.runtime_dir})
        self.addCleanup(console.close)
        return console

    def test_the_console_shows_the_callers_screen_chats_and_gives_time(self):
        caller = self.caller
        pump(self.door, caller, lambda: caller.shows("Turn Color On") or caller.shows(TAG_LINE),
             what="the colour check or the title")
        if caller.shows("Turn Color On"):
            caller.type("Y")
        self.caller_sees(TAG_LINE)
        console = self.console()
        console.wait_for(TAG_LINE)
        console.wait_screen(lambda c: c.row(24).startswith("1 (") and "ANN LEE" in c.row(24)
                            and minutes_left(c) is not None, what="the status rows")

        before = minutes_left(console)
        console.type(UP)
        console.wait_for(lambda c: minutes_left(c) in (before + 5, before + 4),
                         what="five minutes more on the status line")

        console.type(F10)
        self.caller_sees("Sysop CHAT active at")
        console.type("hello caller ")
        self.caller_sees("hello caller")
        caller.type("hi sysop")
        console.wait_for("hello caller hi sysop")
        console.type(ESC)
        self.caller_sees("Sysop CHAT ended at")
        console.wait_for("Sysop CHAT ended at")
        caller.type("\r")
        self.caller_sees(TAG_LINE)  # the screen before the chat is back

        console.type(DETACH)
        self.assertEqual(console.wait_exit(), 0, console.dump())
        self.assertIsNone(self.door.proc.poll(), "the caller's session goes on")
        caller.type("\r")
        self.caller_sees(MENU_ASK)
        caller.type("Q")
        pump(self.door, caller, lambda: self.door.proc.poll() is not None, what="the end of the door")
        self.assertEqual(self.door.wait_exit(), 0)
        self.assertFalse((Path(self.door.runtime_dir) / "vellumet" / "node1.sock").exists())


if __name__ == "__main__":
    unittest.main()
