"""An attached console: how long a key takes to show on it, and what it costs an idle node.

usage: attach.py BUILD_DIR [KEYS] [IDLE_SECONDS]
The node is a caller's session with no terminal of its own, its caller on a pty standing
for COM1; the console is `vellumet --attach 1` on a pty of its own. In a chat, KEYS letters
are typed at the console and KEYS by the caller, each timed from the write until its byte
arrives on the console's pty. Before that, the node's idle CPU and wake-ups at the title
prompt, without and with an idle console attached."""
import os
import select
import shutil
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from dropfixtures import door_sys_lines, write_lines  # noqa: E402
from harness import TAG_LINE, Door, pump  # noqa: E402
from idle import idle_figures  # noqa: E402

# Letters no terminal sequence of the console ends in, so their arrival is the echo.
LETTERS = "qwyzvkjo"


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def until_shown(console, others, letter, typed_at):
    """Seconds from `typed_at` until the console's pty carries `letter`."""
    deadline = typed_at + 5.0
    while True:
        ready, _, _ = select.select([console.master], [], [], max(deadline - time.monotonic(), 0))
        if not ready:
            raise TimeoutError("%r never reached the console" % letter)
        chunk = os.read(console.master, 65536)
        if letter.encode() in chunk:
            took = time.monotonic() - typed_at
            console.stream.feed(chunk)
            for other in others:
                other.read(0)
            return took


def latencies(typist, console, caller, keys):
    took = []
    for i in range(keys):
        if i and i % 70 == 0:  # a new chat line now and then
            console.type("\r")
            time.sleep(0.02)
            console.read(0)
            caller.read(0)
        letter = LETTERS[i % len(LETTERS)]
        start = time.monotonic()
        typist.type(letter)
        took.append(until_shown(console, [caller], letter, start))
    return took


def report(name, took):
    ms = [t * 1000.0 for t in took]
    print(f"attach\t{name}\tmedian {percentile(ms, 50):.3f} ms\tp99 {percentile(ms, 99):.3f} ms\tkeys {len(ms)}")


def idle_line(name, figures, seconds):
    cpu, cpu_fine, wakeups = figures
    print(f"attach-idle\t{name}\t{seconds:g} s\tcpu {cpu:.3f} %\tschedstat {cpu_fine:.4f} %"
          f"\twake-ups {wakeups:.2f} /s")


def main():
    build = os.path.abspath(sys.argv[1])
    keys = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    program = os.path.join(build, "vellumet")
    workdir = Path(tempfile.mkdtemp(prefix="vellumet-bench-node-"))
    write_lines(workdir / "DOOR.SYS", door_sys_lines())
    write_lines(workdir / "door.cfg", [str(workdir / "DOOR.SYS"), "Bench BBS", "Ann", "Lee", "", ""])
    node = Door(("door.cfg",), workdir=workdir, caller_line=True, headless=True, program=program)
    caller = node.line
    console = None
    try:
        pump(node, caller, lambda: caller.shows("Turn Color On") or caller.shows(TAG_LINE))
        if caller.shows("Turn Color On"):
            caller.type("Y")
        pump(node, caller, lambda: caller.shows(TAG_LINE))
        alone = idle_figures(node, seconds)
        console = Door(("--attach", "1"), env={"XDG_RUNTIME_DIR": node.runtime_dir}, program=program)
        console.wait_for(TAG_LINE)
        attached = idle_figures(node, seconds)
        idle_line("node at its title prompt, no console", alone, seconds)
        idle_line("node at its title prompt, idle console attached", attached, seconds)

        console.type("\x1b[21~")  # F10: a chat, where every key shows at once
        console.wait_for("Sysop CHAT active at")
        caller.read(0.1)
        report("console key to console screen", latencies(console, console, caller, keys))
        report("caller key to console screen", latencies(caller, console, caller, keys))
    finally:
        if console:
            console.close()
        node.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
