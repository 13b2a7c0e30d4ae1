"""An attached console: how long a key takes to show on it, and what it costs an idle node.

usage: attach.py BUILD_DIR [KEYS] [IDLE_SECONDS]
The node is a local test session on one pty, the console `vellumet --attach 1` on another,
both with a private runtime directory. In a chat, KEYS letters are typed at the console and
KEYS at the node's own keyboard (standing in for the caller's side); each is timed from
the write until its byte arrives on the console's pty. Then the node's idle CPU and
wake-ups are measured at the main menu without and with an idle console attached."""
import os
import select
import shutil
import sys
import tempfile
import time

from ptydoor import PtyProcess, idle_figures

# Letters no terminal sequence of the console's ends in, so their arrival is the echo.
LETTERS = "qwyzvkjo"


def drain_now(proc):
    while proc.read_some(0):
        pass


def typed_until_shown(sender, console, others, letter):
    """Seconds from writing `letter` at `sender` until the console's pty carries it."""
    start = time.perf_counter()
    sender.send(letter)
    deadline = start + 5.0
    while True:
        ready, _, _ = select.select([console.fd], [], [], max(deadline - time.perf_counter(), 0))
        if not ready:
            raise TimeoutError(f"{letter!r} never reached the console")
        chunk = os.read(console.fd, 65536)
        if letter.encode() in chunk:
            took = time.perf_counter() - start
            console.stream.feed(chunk)
            for proc in others:
                drain_now(proc)
            return took


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def latencies(sender, console, door, keys):
    took = []
    for i in range(keys):
        if i and i % 70 == 0:
            console.send("\r")
            time.sleep(0.02)
            drain_now(console)
            drain_now(door)
        took.append(typed_until_shown(sender, console, [door] if sender is console else [door, console],
                                      LETTERS[i % len(LETTERS)]))
    return took


def report(name, took):
    ms = [t * 1000.0 for t in took]
    print(f"attach\t{name}\tmedian {percentile(ms, 50):.3f} ms\tp99 {percentile(ms, 99):.3f} ms\tkeys {len(ms)}")


def idle_line(name, figures, seconds):
    cpu, cpu_fine, wakeups = figures
    print(f"attach-idle\t{name}\t{seconds:g} s\tcpu {cpu:.3f} %\tschedstat {cpu_fine:.4f} %\twake-ups {wakeups:.2f} /s")


def main():
    build = os.path.abspath(sys.argv[1])
    keys = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
    runtime = tempfile.mkdtemp(prefix="vellumet-bench-run-")
    os.environ["XDG_RUNTIME_DIR"] = runtime
    binary = os.path.join(build, "vellumet")
    door = PtyProcess([binary, "LOCAL"])
    console = None
    try:
        door.wait_for("Press (ENTER) to Continue")
        door.send("\r")
        door.wait_for("< B-L-D-Q >")
        alone = idle_figures(door, seconds)

        console = PtyProcess([binary, "--attach", "1"])
        console.wait_for("< B-L-D-Q >")
        attached = idle_figures(door, seconds)
        drain_now(console)
        idle_line("node at its menu, no console", alone, seconds)
        idle_line("node at its menu, idle console attached", attached, seconds)

        console.send("\x1b[21~")  # F10: a chat, where every key shows at once
        console.wait_for("Sysop CHAT active at")
        drain_now(door)
        report("console key to console screen", latencies(console, console, door, keys))
        report("node key to console screen", latencies(door, console, door, keys))
    finally:
        if console:
            console.stop()
        door.stop()
        shutil.rmtree(runtime, ignore_errors=True)


if __name__ == "__main__":
    main()
