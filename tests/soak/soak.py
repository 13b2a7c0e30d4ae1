"""Soak with cut lines: many remote sessions of the built door over pty serial lines, each
cut at a random point, and after each the checks a sysop would make.

usage: soak.py [--sessions N] [--seed S] [--jobs J] [--bin PATH]

Every session is the door as a BBS starts it: a configuration file, a drop file of a kind
picked at random from the fixtures, a pty pair as the caller's line on COM1, and either the
sysop's console on a pty or no terminal at all. One door directory (VELLUMET.DAT, HGROVE.ERR)
is shared by every session, as on a BBS with many nodes. The caller answers the colour check
and the title, then follows a random script of card entry, browsing and the start of a
download, and leaves; at a random point of it the line is cut (the caller's end closed),
SIGHUP or SIGTERM is sent, or nothing happens and the caller leaves with Q.

After each session:
- the door ended within one second of the cut;
- no process of its session is left (the door, a transfer program);
- no file is left in its directories that was not there before (no temporary file);
- each drop file is the old one or the written-back one, byte for byte (the written-back
  ones come from reference sessions of each kind that ran to the end, in the same minute of
  the door and across a minute boundary);
and after all of them the card file is a whole number of whole cards, each card one that a
session entered, and every card a session saw saved is there exactly once.

Prints the counts and the seed; exits 1 on any failure. A failure names its session's plan,
so `--seed S` replays the run."""
import argparse
import multiprocessing
import os
import random
import shutil
import signal
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
from harness import BIN, REPO, Door, drain_all  # noqa: E402
from dropfixtures import pcboard_session, write_lines  # noqa: E402

BINARY_FIXTURES = REPO / "tests" / "dropfiles" / "fixtures" / "binary"
TEXT_FIXTURES = REPO / "tests" / "dropfiles" / "fixtures" / "text"
COLOUR_PROMPT = "Turn Color On"
TITLE_PROMPT = "Press (ENTER) to Continue"
MENU = "< B-L-D-Q >"
CARD_PROMPTS = ["Enter Text For Upper Left Hand Corner: ", "Enter Text For Upper Right Hand Corner: ",
                "Enter Text For Center Text: ", "Enter Your Address: ", "Enter City, State And Zip Code: ",
                "Enter Person to Contact: ", "Enter The Phone Number: "]
DESCRIBE = "Now Enter A Line Of Descriptive Text"
CONFIRM = "<S> To Save"
BROWSE = "<M> For More"
DOWNLOAD = "< 1 - 3 >"
CUTS = ("line", "hup", "term", "none")
LINES = ("serial", "serial", "stdio")  # the caller's line: a pty as COM port, or standard I/O
CARD_LINES = 13


class Cut(Exception):
    """The line was cut or the signal sent: the script stops driving."""


class WaitedInVain(AssertionError):
    """What the script waited for did not come in time."""


# ---- Drop-file kinds: each lays out its files in a node directory and names the drop file.

def pcboard_kind(node):
    return pcboard_session(node)


def users_sys_kind(version):
    def lay_out(node):
        pcboard_session(node)
        name = "USERS1500.SYS" if version >= 1500 else "USERS1450.SYS"
        shutil.copy(BINARY_FIXTURES / name, node / "USERS.SYS")
        return node / "USERS.SYS"
    return lay_out


def text_kind(fixture, name):
    """A text drop file as a BBS package writes it (tests/dropfiles/fixtures/text), with
    whatever files the fixture keeps beside it."""
    def lay_out(node):
        for path in (TEXT_FIXTURES / fixture).iterdir():
            shutil.copy(path, node / path.name)
        return node / name
    return lay_out


KINDS = {"PCBOARD.SYS": pcboard_kind, "USERS.SYS 1450": users_sys_kind(1450),
         "USERS.SYS 1500": users_sys_kind(1500),
         "DOOR.SYS 52 lines LF": text_kind("lf52", "door.sys"),
         "DOOR.SYS 32 lines": text_kind("crlf32", "DOOR.SYS"), "DOOR.SYS 33 lines": text_kind("crlf33", "DOOR.SYS"),
         "CALLINFO.BBS 30": text_kind("callinfo30", "CALLINFO.BBS"),
         "CALLINFO.BBS 36": text_kind("callinfo36", "callinfo.bbs"),
         "USERINFO.DAT": text_kind("userinfo", "USERINFO.DAT"), "DORINFO1.DEF": text_kind("dorinfo", "dorinfo1.def"),
         "SFDOORS.DAT": text_kind("sfdoors", "SFDOORS.DAT"), "TRIBBS.SYS": text_kind("tribbs", "TRIBBS.SYS")}
# GTUSER.BBS is left out: its fixture's caller has less than two minutes left at most times
# of the day, so every session ends at once with "Sorry, but your time has expired!".


def node_layout(root, name, kind):
    """A node directory with the drop file of `kind` and its configuration file."""
    node = Path(root) / name
    node.mkdir()
    drop = KINDS[kind](node)
    # Lines 5 and 6 name the port and the node for GTUSER.BBS, which says neither.
    write_lines(node / "door.cfg", [str(drop), "Soak Test BBS", "Sam", "Sysop", "1", "1"])
    return node


def snapshot(directory):
    return {p.relative_to(directory).as_posix(): p.read_bytes()
            for p in sorted(Path(directory).rglob("*")) if p.is_file()}


# ---- One session.

class StdioCaller:
    """The caller of a door on standard input and output: the door's own pty."""

    def __init__(self, door):
        self.door = door
        self.screen = door.screen

    def shows(self, text):
        return self.door.shows(text)

    def type(self, keys):
        if self.door.master is not None:
            self.door.type(keys.encode("cp437") if isinstance(keys, str) else keys)

    def hang_up(self):
        self.door.hang_up()


class Session:
    def __init__(self, plan, door_dir, node, binary, first_args=()):
        """`first_args` go before the configuration path: the door itself when `binary` is
        a wrapper that runs it (prlimit)."""
        self.plan = plan
        self.node = node
        self.cut_at = None
        self.cut_done = None
        if plan.get("line") == "stdio":
            # The BBS has the caller on the door's standard input and output (a pty).
            self.door = Door([*first_args, str(node / "door.cfg"), "/STDIO"], program=binary, workdir=door_dir)
            self.caller = StdioCaller(self.door)
        else:
            # Each COM port names the line, so every drop file reaches the caller whichever
            # it names.
            self.door = Door([*first_args, str(node / "door.cfg")], program=binary, workdir=door_dir,
                             caller_line=True, port=None, headless=plan["headless"])
            self.caller = self.door.line

    def pump(self, condition, timeout=15.0):
        """Reads both sides until `condition()` holds; cuts when the moment has come."""
        deadline = time.monotonic() + timeout
        while not condition():
            if self.cut_at is not None and time.monotonic() >= self.cut_at:
                self.cut()
                raise Cut()
            if time.monotonic() > deadline:
                raise WaitedInVain("waited in vain; caller sees:\n" + "\n".join(self.caller.screen.display))
            if self.door.proc.poll() is not None:
                drain_all([self.door], 0)
                if condition():
                    return
                raise AssertionError("the door ended (code %s) early; caller sees:\n%s"
                                     % (self.door.proc.returncode, "\n".join(self.caller.screen.display)))
            drain_all([self.door], 0.02)

    def shows(self, text):
        return self.caller.shows(text)

    def cut(self):
        kind = self.plan["cut"]
        self.cut_done = time.monotonic()
        if kind == "line":
            self.caller.hang_up()
        elif kind == "hup":
            os.kill(self.door.pid, signal.SIGHUP)
        elif kind == "term":
            os.kill(self.door.pid, signal.SIGTERM)

    def arm(self, step):
        """Sets the cut for the step that is about to begin, when the plan puts it there."""
        if self.plan["cut"] != "none" and self.plan["cut_step"] == step:
            self.cut_at = time.monotonic() + self.plan["cut_delay"]

    def answer(self, prompt, text):
        self.pump(lambda: self.shows(prompt.strip()))
        self.caller.type(text)

    def send(self, keys):
        """Types `keys` on a fresh caller's screen, so that only what the door shows after
        them counts."""
        self.caller.screen.reset()
        self.caller.type(keys)

    def to_menu(self):
        self.pump(lambda: self.shows(COLOUR_PROMPT) or self.shows(TITLE_PROMPT))
        if self.shows(COLOUR_PROMPT):
            self.caller.type("Y")
        self.answer(TITLE_PROMPT, "\r")
        self.pump(lambda: self.shows(MENU))

    def list_card(self, tag):
        """Enters a card whose centre text is `tag`; True when the caller saw it saved."""
        self.caller.type("L")
        answers = ["Soak Test Corner", "Since 1990", tag, "1 Test Street", "Springfield", "Sam Soak",
                   "555-0100"]
        for prompt, text in zip(CARD_PROMPTS, answers):
            self.answer(prompt, text + "\r")
        for text in ("first line of text", "second line of text"):
            self.answer(DESCRIBE, text + "\r")
            self.pump(lambda t=text: self.shows(t.title()))
        self.pump(lambda: self.shows(CONFIRM))
        self.send("S\r")
        self.pump(lambda: self.shows(MENU))
        return True

    def browse(self):
        self.send("B")
        self.pump(lambda: self.shows(BROWSE) or self.shows(MENU))
        for _ in range(self.plan["rng"].randint(0, 3)):
            if not self.shows(BROWSE):
                break
            self.send("M")
            self.pump(lambda: self.shows(BROWSE) or self.shows(MENU))
        if self.shows(BROWSE):
            self.send("Q")
        self.pump(lambda: self.shows(MENU))

    def download(self):
        """Chooses a protocol, so the transfer program starts on the line with nobody to
        receive; the plan always cuts the session here at the latest (see make_plans)."""
        self.send("D")
        self.pump(lambda: self.shows(DOWNLOAD))
        self.send(self.plan["rng"].choice("123"))
        self.pump(lambda: False, timeout=10)

    def run(self):
        """Drives the plan; returns the tags of the cards the caller saw saved."""
        saved = []
        try:
            self.arm(-1)
            self.to_menu()
            for step, action in enumerate(self.plan["steps"]):
                self.arm(step)
                if action == "list":
                    tag = "Soak %06d-%d" % (self.plan["index"], step)
                    if self.list_card(tag):
                        saved.append(tag)
                elif action == "browse":
                    self.browse()
                else:
                    self.download()
            if self.plan.get("straddle"):  # stay until the next minute of the clock begins
                self.pump(lambda: time.time() % 60 < 30, timeout=70)
            self.arm(len(self.plan["steps"]))
            self.caller.type("Q")
            self.pump(lambda: self.door.proc.poll() is not None, timeout=20)
        except Cut:
            pass
        return saved

    def session_processes(self):
        """Processes still in the door's session (its transfer program, a shell)."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                stat = open("/proc/%s/stat" % entry).read()
            except OSError:
                continue
            fields = stat.rsplit(")", 1)[1].split()
            if int(fields[3]) == self.door.pid and fields[0] != "Z":  # session id
                found.append(int(entry))
        return found

    def finish(self):
        """Waits for the end; returns (exit code, seconds from the cut to the end)."""
        end_by = time.monotonic() + 20
        while self.door.proc.poll() is None and time.monotonic() < end_by:
            drain_all([self.door], 0.01)
        ended = time.monotonic()
        code = self.door.proc.poll()
        took = ended - self.cut_done if self.cut_done is not None else 0.0
        return code, took


def run_one(job):
    """Runs one session of the plan in `job` in a worker; returns its result."""
    plan, root, door_dir, binary = job
    plan["rng"] = random.Random(plan["seed"])
    node = node_layout(root, "node%06d" % plan["index"], plan["kind"])
    before = snapshot(node)
    failures = []
    session = Session(plan, Path(door_dir), node, binary)
    saved = []
    try:
        saved = session.run()
    except AssertionError as e:
        failures.append("script: %s" % e)
        if session.cut_done is None:
            session.cut()
    code, took = session.finish()
    if code is None:
        failures.append("the door did not end")
        session.door.proc.kill()
    if plan["cut"] != "none" and took > 1.0:
        failures.append("the door ended %.2f s after the cut" % took)
    if code not in (0,) and not (plan["cut_step"] == -1 and code == -signal.SIGTERM and plan["cut"] == "term"):
        failures.append("exit code %s" % code)
    left = session.session_processes()
    deadline = time.monotonic() + 1.0
    while left and time.monotonic() < deadline:
        time.sleep(0.05)
        left = session.session_processes()
    if left:
        failures.append("processes left: %s" % left)
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
    session.door.close()
    after = snapshot(node)
    if set(after) != set(before):
        failures.append("files in the node directory: %s, were %s" % (sorted(after), sorted(before)))
    shutil.rmtree(node, ignore_errors=True)
    plan.pop("rng")
    return {"plan": plan, "saved": saved, "failures": failures, "code": code, "took": took,
            "before": before, "after": after, "ended": time.time()}


def drop_file_failures(result, references):
    """Each drop file the session changed against the references of its kind; the straddling
    references come in while the sessions run, so this is done once they are all there."""
    failures, kind = [], result["plan"]["kind"]
    drift = (result["ended"] - references["made"]) / 60 + 2  # the minutes since the references, and their own
    for name, old in result.pop("before").items():
        new = result["after"].get(name)
        if new is None or new == old:
            continue
        written = references.get((kind, name), [])
        if not written_back(new, written, references.get(("early", kind, name), []), drift):
            unlike = [i for i in range(min(len(new), len(written[0]))) if new[i] != written[0][i]] if written else []
            failures.append("%s is neither the old file nor a written-back one (%d bytes, were %d; "
                            "unlike the reference at %s: %r here, %s in the references)"
                            % (name, len(new), len(old), unlike[:12], new[unlike[0]:unlike[0] + 4] if unlike else b"",
                               [r[unlike[0]:unlike[0] + 4] for r in written] if unlike else []))
    result.pop("after")
    return failures


# ---- The whole run.

def clock_positions(references):
    """Where the references differ: the fields that carry the clock (the time of day, the
    minutes used since the logon time, the minutes left). A run of ASCII digits and colons
    that one of them touches counts whole, since a time written as text may change in any
    of its digits, the hour too."""
    first = references[0]
    found = {i for i in range(len(first)) if len({r[i] for r in references}) > 1}
    for i in sorted(found):
        for step in (-1, 1):
            j = i + step
            while 0 <= j < len(first) and (chr(first[j]).isdigit() or first[j] == ord(":")):
                found.add(j)
                j += step
    return found


def written_back(data, references, early=(), drift=2):
    """Whether `data` is what a write-back of its kind writes: the references' bytes exactly,
    except in the clock fields, which hold any digit where the references hold digits and,
    in a binary number, a value within two of theirs (a session runs on a minute or two).
    `early` are write-backs of sessions cut during start-up, before the door had put the
    caller's first name in its own case: those bytes are as good as the references'.
    A text file is also taken line by line (see lines_written_back), with counts of minutes
    that may have moved `drift` minutes from the references'."""
    if references and all(len(r) == len(data) for r in references) and bytes_written_back(data, references, early):
        return True
    return lines_written_back(data, references, early, drift)


def lines_written_back(data, references, early=(), drift=2):
    """A text file whose counts of minutes (used since the logon time, left) have moved on
    since the references were written: a field the references agree on, so the clock
    positions miss it, or one with a digit more (the minutes used pass 99). Compared line
    by line, a line of digits may differ from the references' by up to `drift`."""
    lines = data.split(b"\n")
    theirs = [r.split(b"\n") for r in references]
    if not theirs or any(len(t) != len(lines) for t in theirs):
        return False
    early_lines = [e.split(b"\n") for e in early]
    early_lines = [e for e in early_lines if len(e) == len(lines)]
    for n, line in enumerate(lines):
        refs = [t[n] for t in theirs]
        if all(len(r) == len(line) for r in refs) and bytes_written_back(line, refs, [e[n] for e in early_lines]):
            continue
        if not (all(x.rstrip(b"\r").isdigit() for x in [line, *refs])
                  and any(abs(int(line) - int(r)) <= drift for r in refs)):
            return False
    return True


def bytes_written_back(data, references, early=()):
    """written_back() for a file the same length as each of its references."""
    clock = clock_positions(references)
    for i, byte in enumerate(data):
        values = {r[i] for r in references}
        if i not in clock:
            if byte not in values and not any(len(e) == len(data) and e[i] == byte for e in early):
                return False
        elif all(chr(v).isdigit() for v in values):
            if not chr(byte).isdigit():
                return False
        elif not min(values) - 2 <= byte <= max(values) + 2:
            return False
    return True


def reference_files(root, door_dir, binary, kind, straddle, early=None):
    """The files a session of `kind` leaves when it runs to the end, in one minute of the
    door, or across a minute boundary when `straddle`; or, when `early` is a delay, when
    SIGTERM comes that long after the start. A write-back may give back a file unchanged:
    every file the session had counts."""
    if straddle:  # start in the last second of a minute, leave in the next
        time.sleep((59.3 - time.time() % 60) % 60)
    plan = {"index": 0, "seed": 0, "kind": kind, "headless": True, "steps": [],
            "cut": "none" if early is None else "term", "cut_step": None if early is None else -1,
            "cut_delay": early or 0, "straddle": straddle}
    plan["rng"] = random.Random(0)
    node = node_layout(root, "reference-%s-%d-%s" % (kind.replace(" ", "-"), straddle, early), kind)
    before = snapshot(node)
    session = Session(plan, Path(door_dir), node, binary)
    session.run()
    session.finish()
    session.door.close()
    after = snapshot(node)
    shutil.rmtree(node, ignore_errors=True)
    return {(kind, name): [data] for name, data in after.items() if name in before}


def kind_references(root, door_dir, binary, kind):
    """The references of `kind` within one minute: a whole session, and sessions cut at a few
    points of start-up, since how far it got decides what is written back."""
    references = dict(reference_files(root, door_dir, binary, kind, False))
    for delay in (0.0, 0.005, 0.02, 0.05):
        for (k, name), data in reference_files(root, door_dir, binary, kind, False, early=delay).items():
            references.setdefault(("early", k, name), []).extend(data)
    return references


def make_plans(sessions, seed):
    rng = random.Random(seed)
    plans = []
    for index in range(sessions):
        steps = [rng.choice(("list", "list", "browse", "download")) for _ in range(rng.randint(0, 3))]
        cut = rng.choice(CUTS)
        cut_step = rng.randint(-1, len(steps))
        # A transfer with nobody receiving runs until its own time-outs: a download is the
        # last step, and the session is cut during it unless it was cut before.
        if "download" in steps:
            steps = steps[:steps.index("download") + 1]
            if cut == "none" or cut_step >= len(steps) - 1:
                cut, cut_step = rng.choice(CUTS[:3]), len(steps) - 1
        plans.append({"index": index, "seed": rng.randrange(1 << 30), "kind": rng.choice(sorted(KINDS)),
                      "line": rng.choice(LINES), "headless": rng.random() < 0.5, "steps": steps, "cut": cut,
                      "cut_step": cut_step, "cut_delay": rng.uniform(0.0, 0.8)})
    return plans


def card_file_failures(path, entered, saved):
    """Whole cards only, each one a session entered, each saved card there exactly once."""
    failures = []
    data = path.read_bytes() if path.exists() else b""
    lines = data.split(b"\r\n")
    if lines[-1] != b"":
        failures.append("the card file does not end with a whole line")
    lines = lines[:-1]
    if len(lines) % CARD_LINES:
        failures.append("the card file holds %d lines, not a whole number of cards" % len(lines))
    found = {}
    for first in range(0, len(lines) - len(lines) % CARD_LINES, CARD_LINES):
        card = lines[first:first + CARD_LINES]
        if not (card[0].startswith(b"\xc9") and card[10].startswith(b"\xc8")):
            failures.append("card %d is not whole" % (first // CARD_LINES + 1))
            continue
        tag = card[4].decode("cp437").strip("\u2551 ")
        found[tag] = found.get(tag, 0) + 1
    for tag, count in found.items():
        if tag not in entered:
            failures.append("a card no session entered: %r" % tag)
        if count > 1:
            failures.append("card %r is there %d times" % (tag, count))
    for tag in saved:
        if tag not in found:
            failures.append("card %r was saved but is missing" % tag)
    return failures, sum(found.values())


def report_failures(result, failures):
    for failure in failures:
        print("FAILED session %d %s: %s" % (result["plan"]["index"], result["plan"], failure), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sessions", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 2))
    parser.add_argument("--bin", default=BIN)
    args = parser.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 31)
    print("soak: %d sessions, seed %d, %d at a time" % (args.sessions, seed, args.jobs), flush=True)
    root = Path(tempfile.mkdtemp(prefix="vellumet-soak-"))
    door_dir = root / "door"
    door_dir.mkdir()
    started = time.monotonic()
    try:
        references = {"made": time.time()}
        # Every kind's straddle in the same minute; up to a minute away, so it waits while the
        # other references and the sessions run. The reference sessions save no cards.
        straddles = multiprocessing.Pool(len(KINDS))
        straddling = straddles.starmap_async(reference_files,
                                             [(root, door_dir, args.bin, k, True) for k in sorted(KINDS)])
        with multiprocessing.Pool(len(KINDS)) as pool:
            for found in pool.starmap(kind_references, [(root, door_dir, args.bin, k) for k in sorted(KINDS)]):
                references.update(found)
        plans = make_plans(args.sessions, seed)
        jobs = [(plan, root, door_dir, args.bin) for plan in plans]
        results = []
        with multiprocessing.Pool(args.jobs) as pool:
            for result in pool.imap_unordered(run_one, jobs):
                results.append(result)
                report_failures(result, result["failures"])
        for found in straddling.get():
            for key, data in found.items():
                references.setdefault(key, []).extend(data)
        straddles.close()
        straddles.join()
        for result in results:
            failures = drop_file_failures(result, references)
            report_failures(result, failures)
            result["failures"] += failures
        entered = {"Soak %06d-%d" % (p["index"], s) for p in plans for s, a in enumerate(p["steps"]) if a == "list"}
        saved = [tag for r in results for tag in r["saved"]]
        card_failures, cards = card_file_failures(door_dir / "VELLUMET.DAT", entered, saved)
        for failure in card_failures:
            print("FAILED card file: %s" % failure)
        leftovers = sorted(set(os.listdir(door_dir)) - {"VELLUMET.DAT", "HGROVE.ERR"})
        if leftovers:
            print("FAILED door directory holds %s" % leftovers)
        failed = sum(1 for r in results if r["failures"]) + len(card_failures) + len(leftovers)
        cuts = {kind: sum(1 for r in results if r["plan"]["cut"] == kind) for kind in CUTS}
        kinds = {kind: sum(1 for r in results if r["plan"]["kind"] == kind) for kind in sorted(KINDS)}
        lines = {line: sum(1 for r in results if r["plan"].get("line") == line) for line in sorted(set(LINES))}
        slowest = max((r["took"] for r in results), default=0.0)
        print("soak: %d sessions in %.0f s, seed %d" % (len(results), time.monotonic() - started, seed))
        print("soak: cuts: line %(line)d, SIGHUP %(hup)d, SIGTERM %(term)d, none (left with Q) %(none)d" % cuts)
        print("soak: lines: " + ", ".join("%s %d" % kv for kv in lines.items()))
        print("soak: drop files: " + ", ".join("%s %d" % kv for kv in kinds.items()))
        print("soak: cards saved and seen %d, cards in the file %d" % (len(saved), cards))
        print("soak: slowest end after a cut %.3f s" % slowest)
        print("soak: failures: %d" % failed)
        return 1 if failed else 0
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
