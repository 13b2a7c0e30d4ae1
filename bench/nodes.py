"""Many idle nodes at once: N remote sessions over pty serial lines, each waiting at the main
menu, against N `sleep` processes as the floor.

usage: nodes.py BUILD_DIR [SECONDS] [COUNTS]   (SECONDS: $BENCH_NODES_SECONDS or 120;
                                                 COUNTS: $BENCH_NODES, default "1 64 250")
Each node is the door started by a BBS for one caller: its own directory with a PCBOARD.SYS
session (tests/dropfiles/fixtures/binary), its own pty as the caller's serial line (COM1), and
either the sysop's local console on a pty of its own ("console") or no terminal at all
("headless", standard input and output /dev/null, so no terminal library is started). The
callers answer the colour question and the title screen and then leave the door idle at the
main menu. Over SECONDS of that idleness, taken from each node's /proc:
  cpu      the nodes' CPU time together (schedstat, nanoseconds), as % of one core
  wakes    context switches (voluntary + involuntary) per node per second: each one is a wake-up
  pss      proportional set size per node (smaps_rollup), shared pages divided among the nodes
The rules' floor for wake-ups is printed beside them: the wakes the checks need in the same
stretch of idleness (a status refresh at each full minute of the clock, where the minutes
and the clock on the bar change, and at the prompt's first half minute; one port refresh in
each window at 50 and 110 s idle), from the time each node's menu was seen. The menu's own
time-out ends a session after 180 s, so SECONDS stays below that, less the time it takes to
start the nodes.
For the largest count, headless, a further run traces every node's poll() calls with
strace for 60 s of idleness (a port refresh and a status refresh) and prints the share
of the nodes whose wake-ups fall in the busiest single millisecond.
For one node, headless and with a console, strace traces every system call for 150 s of
idleness (two port refreshes and two status refreshes, or three) and counts those each
wake-up makes beyond its wait (the poll it sleeps in): the median over the wake-ups (a
status refresh) and the most (the port refresh, which puts the line's settings back)."""
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import REPO, Door, drain_all  # noqa: E402  (the one pty harness of the tests and the benchmarks)

FIXTURES = REPO / "tests" / "dropfiles" / "fixtures" / "binary"
CONFIG = "NODE1/PCBOARD.SYS\r\nScale Test BBS\r\nSam\r\nSysop\r\n"
MENU = "< B-L-D-Q >"


def node_directory(root, n):
    """A door directory with its PCBOARD.SYS session laid out as a BBS writes one."""
    work = os.path.join(root, "node%d" % n)
    for sub in ("node1", "main"):
        os.makedirs(os.path.join(work, sub))
    for name, to in (("PCBOARD.SYS", "node1/pcboard.sys"), ("PCBOARD.DAT", "node1/pcboard.dat"),
                     ("USERS", "main/users")):
        shutil.copy(FIXTURES / name, os.path.join(work, to))
    with open(os.path.join(work, "door.cfg"), "w", newline="") as f:
        f.write(CONFIG)
    return work


def wait_all(doors, shown, timeout=120.0, seen=None):
    """Reads every door until each caller's screen shows `shown`; `seen`, when given, gets
    the wall-clock time at which each door was first seen showing it."""
    deadline = time.monotonic() + timeout
    while True:
        now = time.time()
        showing = [d.line.shows(shown) for d in doors]
        if seen is not None:
            for d, shows in zip(doors, showing):
                if shows:
                    seen.setdefault(d, now)
        if all(showing):
            return
        if time.monotonic() > deadline:
            late = next(d for d, shows in zip(doors, showing) if not shows)
            raise TimeoutError("%r not shown to the caller:\n%s" % (shown, "\n".join(late.line.screen.display)))
        drain_all(doors, 0.05)


def idle_nodes(build, count, root, headless):
    """`count` remote sessions at the main menu; returns them, each with `menu_at`, the
    wall-clock time its menu prompt was seen (within 50 ms)."""
    doors = [Door(["door.cfg"], program=os.path.join(build, "vellumet"), workdir=node_directory(root, i),
                  caller_line=True, headless=headless) for i in range(count)]
    try:
        for question, answer in (("Turn Color On", "Y"), ("Press (ENTER) to Continue", "\r")):
            wait_all(doors, question)
            for d in doors:
                d.line.type(answer)
        seen = {}
        wait_all(doors, MENU, seen=seen)
        for d in doors:
            d.menu_at = seen[d]
    except BaseException:
        for d in doors:
            d.close()
        raise
    return doors


def sleepers(count):
    return [Door(["100000"], program=shutil.which("sleep"), headless=True) for _ in range(count)]


def figures(procs, seconds):
    """CPU % of one core for all together, wake-ups per process per second, Pss per process."""
    drain_all(procs, 0.5)
    run0 = sum(p.run_seconds() for p in procs)
    cs0 = sum(p.context_switches() for p in procs)
    t0, wall0 = time.monotonic(), time.time()
    drain_all(procs, seconds)
    took = time.monotonic() - t0
    run1 = sum(p.run_seconds() for p in procs)
    cs1 = sum(p.context_switches() for p in procs)
    alive = sum(1 for p in procs if p.proc.poll() is None)
    pss = sum(p.pss_kb() for p in procs) / len(procs)
    return {"cpu": 100.0 * (run1 - run0) / took, "wakes": (cs1 - cs0) / len(procs) / took, "pss": pss,
            "took": took, "alive": alive, "from": wall0, "to": wall0 + took}


def rule_wakes(prompt_at, t_from, t_to):
    """The wake-ups the checks need between the wall-clock times `t_from` and `t_to` at a
    remote node's prompt that began at `prompt_at` and whose time-out has not come: a status
    refresh at each full minute of the clock, and at the first half minute of the prompt
    (the loop has not yet drawn the bar itself; at a later half minute, with nothing read, it
    would draw the same bar again); one port refresh at 50 and one at 110 s idle, which is
    the same wake-up as a status refresh in the same second."""
    first = math.floor(prompt_at / 30) * 30 + 30
    refreshes = {b for b in range(math.ceil(t_from), math.ceil(t_to)) if b % 30 == 0 and (b % 60 == 0 or b == first)}
    ports = {math.floor(prompt_at + idle) for idle in (50, 110)}
    ports = {p for p in ports if t_from <= p < t_to and p not in refreshes}
    return len(refreshes) + len(ports)


def busiest_millisecond(doors, seconds):
    """The share of `doors` (in %) that wake in the busiest single millisecond, from the
    start times of their poll() calls traced by one strace over `seconds`; None without
    strace."""
    if not shutil.which("strace"):
        return None
    out = tempfile.mktemp(prefix="vellumet-wakes-")
    argv = ["strace", "-ttt", "-e", "trace=poll,ppoll", "-o", out]
    for d in doors:
        argv += ["-p", str(d.pid)]
    tracer = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    drain_all(doors, seconds)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    buckets = {}
    with open(out) as f:
        for line in f:
            fields = line.split(None, 2)
            if len(fields) < 3 or not fields[2].startswith(("poll(", "ppoll(")):
                continue
            buckets.setdefault(int(float(fields[1]) * 1000), set()).add(fields[0])
    os.unlink(out)
    return 100.0 * max((len(p) for p in buckets.values()), default=0) / len(doors)


def calls_per_wake(door, seconds):
    """System calls between one wait and the next, for each wake-up of an idle node over
    `seconds`; None without strace."""
    if not shutil.which("strace"):
        return None
    out = tempfile.mktemp(prefix="vellumet-calls-")
    tracer = subprocess.Popen(["strace", "-o", out, "-p", str(door.pid)], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    drain_all([door], seconds)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    wakes, calls = [], None
    with open(out) as f:
        for line in f:
            name = line.split("(", 1)[0]
            timeout = re.search(r"\], \d+, (-?\d+)", line)
            if name == "restart_syscall" or (name in ("poll", "ppoll") and timeout and timeout.group(1) != "0"):
                if calls is not None:
                    wakes.append(calls)
                calls = 0
            elif calls is not None and name.isidentifier():
                calls += 1
    os.unlink(out)
    return wakes


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2] if len(sys.argv) > 2 else os.environ.get("BENCH_NODES_SECONDS", 120))
    counts = [int(n) for n in (sys.argv[3] if len(sys.argv) > 3 else os.environ.get("BENCH_NODES", "1 64 250")).split()]
    for kind in ("console", "headless"):
        root = tempfile.mkdtemp(prefix="vellumet-nodes-")
        doors = idle_nodes(build, 1, root, kind == "headless")
        try:
            drain_all(doors, 0.5)
            wakes = calls_per_wake(doors[0], 150.0)
        finally:
            for d in doors:
                d.close()
            shutil.rmtree(root, ignore_errors=True)
        if wakes:
            print(f"nodes-calls\t1 {kind}\t{len(wakes)} wake-ups\tcalls per wake median {sorted(wakes)[len(wakes) // 2]}"
                  f"\tmost {max(wakes)}\tall {' '.join(map(str, wakes))}")
    for count in counts:
        for kind in ("console", "headless"):
            root = tempfile.mkdtemp(prefix="vellumet-nodes-")
            started = time.monotonic()
            doors = idle_nodes(build, count, root, kind == "headless")
            at_menu = time.monotonic() - started
            try:
                door = figures(doors, seconds)
            finally:
                for d in doors:
                    d.close()
                shutil.rmtree(root, ignore_errors=True)
            floor = sum(rule_wakes(d.menu_at, door["from"], door["to"]) for d in doors) / len(doors) / door["took"]
            print(f"nodes\t{count} {kind}\t{door['took']:.0f} s\tcpu {door['cpu']:.4f} %"
                  f"\twakes {door['wakes']:.4f} /node/s\trule floor {floor:.4f} /node/s"
                  f"\tpss {door['pss']:.0f} kB/node\tstarted in {at_menu:.1f} s\talive {door['alive']}/{count}")
        if count == max(counts) and shutil.which("strace"):
            root = tempfile.mkdtemp(prefix="vellumet-nodes-")
            doors = idle_nodes(build, count, root, True)
            try:
                busiest = busiest_millisecond(doors, min(60.0, 170.0 - count * 0.1))
            finally:
                for d in doors:
                    d.close()
                shutil.rmtree(root, ignore_errors=True)
            print(f"nodes-spread\t{count} headless\tbusiest ms {busiest:.1f} % of nodes")
        floor_procs = sleepers(count)
        try:
            sleep = figures(floor_procs, min(seconds, 10.0))
        finally:
            for p in floor_procs:
                p.close()
        print(f"nodes\t{count} sleep\t{sleep['took']:.0f} s\tcpu {sleep['cpu']:.4f} %"
              f"\twakes {sleep['wakes']:.4f} /node/s\tpss {sleep['pss']:.0f} kB/node")


if __name__ == "__main__":
    main()
