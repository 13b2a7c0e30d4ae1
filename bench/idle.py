"""Idle cost: the door waiting at its main menu against a keyboard loop that never sleeps.

usage: idle.py BUILD_DIR [SECONDS]     (SECONDS defaults to $BENCH_IDLE_SECONDS or 60)
Prints one line per program: name, CPU per cent of one core (from utime+stime, and from
schedstat, which counts nanoseconds where the former counts 10 ms ticks), wake-ups (context switches)
per second, and poll() calls per second: the door's counted by strace when it can attach,
busypoll's counted by itself."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Door  # noqa: E402  (the one pty harness of the tests and the benchmarks)


def idle_figures(proc, seconds):
    """Over `seconds` of real time: the CPU share of one core in per cent from utime+stime
    (whole clock ticks, so 1/(seconds*CLK_TCK) is the resolution) and from schedstat
    (nanoseconds), and the wake-ups a second."""
    proc.drain(0.5)
    cpu0, run0, cs0, t0 = proc.cpu_seconds(), proc.run_seconds(), proc.context_switches(), time.monotonic()
    proc.drain(seconds)
    cpu1, run1, cs1, t1 = proc.cpu_seconds(), proc.run_seconds(), proc.context_switches(), time.monotonic()
    took = t1 - t0
    return 100.0 * (cpu1 - cpu0) / took, 100.0 * (run1 - run0) / took, (cs1 - cs0) / took


def door_at_main_menu(build):
    door = Door(["LOCAL"], program=os.path.join(build, "vellumet"))
    door.wait_for("Press (ENTER) to Continue")
    door.type("\r")
    door.wait_for("< B-L-D-Q >")
    return door


def busy_poller(build):
    poller = Door([], program=os.path.join(build, "busypoll"))
    poller.wait_for("busypoll ready")
    return poller


def door_polls(door, seconds):
    """Idle figures of the door, then its poll() calls counted by strace -c over a
    separate stretch, since a tracer's stops would count as wake-ups themselves."""
    figures = idle_figures(door, seconds)
    if not shutil.which("strace"):
        return *figures, None
    traced = min(seconds, 10.0)
    summary = tempfile.mktemp(prefix="vellumet-strace-")
    tracer = subprocess.Popen(["strace", "-c", "-e", "trace=poll", "-o", summary, "-p", str(door.pid)],
                              stderr=subprocess.DEVNULL)
    door.drain(traced)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    text = open(summary).read() if os.path.exists(summary) else ""
    found = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)(?:\s+\d+)?\s+poll$", text, re.M)
    return *figures, int(found.group(1)) / traced if found else None


def busypoll_polls(poller, seconds):
    """Idle figures of busypoll, then its own count of polls a second."""
    figures = idle_figures(poller, seconds)
    poller.type("q")
    poller.wait_for("polls per second")
    found = re.search(r"polls per second (\d+)", "\n".join(poller.screen.display))
    return *figures, float(found.group(1))


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2] if len(sys.argv) > 2 else os.environ.get("BENCH_IDLE_SECONDS", 60))
    runs = (("vellumet main menu", door_at_main_menu, door_polls), ("busypoll", busy_poller, busypoll_polls))
    for name, start, measure in runs:
        proc = start(build)
        try:
            cpu, cpu_fine, wakeups, polls = measure(proc, seconds)
        finally:
            proc.close()
        polled = f"{polls:.1f}" if polls is not None else "n/a"
        print(f"idle\t{name}\t{seconds:g} s\tcpu {cpu:.3f} %\tschedstat {cpu_fine:.4f} %"
              f"\twake-ups {wakeups:.2f} /s\tpolls {polled} /s")


if __name__ == "__main__":
    main()
