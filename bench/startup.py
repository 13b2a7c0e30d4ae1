"""Start-up time: from starting the door on a pty to its title.

usage: startup.py BUILD_DIR [RUNS]     (RUNS defaults to $BENCH_STARTUP_RUNS or 20)
The clock starts just before the fork that execs the door.
- `vellumet LOCAL`: it stops when the bytes that complete "Press (ENTER) to Continue" arrive
  on the pty, and (for the comparison below) when the first bytes of the title arrive.
- a caller's session as a BBS starts it (a configuration file, PCBOARD.SYS with PCBOARD.DAT
  and the users file, a pty pair as the serial line COM1): it stops when the bytes that
  complete the title's tag line have arrived on the caller's line. The caller's terminal
  answers the door's cursor reports (as a UTF-8 terminal), and a colour question before the
  title is answered Y at once, as a caller would. The door's own pty is drained meanwhile, as
  a sysop's terminal would be.
The two kinds of start alternate within one run; the ratio is remote / LOCAL to the title.
The screen is rebuilt with pyte afterwards, so its work is not counted. /bin/echo writing
the same words through the same harness gives the harness's floor (Python's fork and exec
and the pty round trip)."""
import os
import select
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from dropfixtures import pcboard_session, write_lines  # noqa: E402
from harness import Door, TerminalScreen, TerminalStream, first_showing  # noqa: E402  (the one pty harness of the tests and the benchmarks)

PROMPT = "Press (ENTER) to Continue"
TITLE = "Where You Can List Your Business Or Profession Online!"
COLOUR_QUESTION = b"Turn Color On"


def one_start(argv, text=PROMPT):
    proc = Door(argv[1:], program=argv[0])
    try:
        shown = first_showing(proc.record_until_quiet(0.2), text)
    finally:
        proc.close()
    if shown is None:
        raise RuntimeError(f"{argv[0]} never showed {text!r}")
    return (shown - proc.started) * 1000


def one_remote_start(door):
    """Milliseconds from the fork to the title's tag line on the caller's line."""
    work = Path(tempfile.mkdtemp(prefix="vellumet-bench-remote-"))
    try:
        drop = pcboard_session(work)
        write_lines(work / "door.cfg", [str(drop), "The Grove BBS", "Ann", "Sysop"])
        proc = Door(["door.cfg"], program=door, workdir=work, caller_line=True)
        try:
            deadline = time.monotonic() + 10
            got, answered = b"", False
            caller = proc.line.master
            terminal = TerminalStream(TerminalScreen(80, 25, lambda data: os.write(caller, data)))
            while time.monotonic() < deadline:
                ready, _, _ = select.select([caller, proc.master], [], [], 1.0)
                if caller in ready:
                    chunk = os.read(caller, 65536)
                    got += chunk
                    terminal.feed(chunk)
                    if TITLE.encode() in got:
                        return (time.monotonic() - proc.started) * 1000
                    if not answered and COLOUR_QUESTION in got:
                        os.write(caller, b"Y")
                        answered = True
                if proc.master in ready:
                    proc.read(0)
            raise RuntimeError("the caller's line never showed the title")
        finally:
            proc.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def summary(times):
    times = sorted(times)
    return statistics.median(times), times[0], times[-1]


def line(name, runs, figures, extra=""):
    median, fastest, slowest = figures
    print(f"startup\t{name}\t{runs} runs\tmedian {median:.2f} ms\tmin {fastest:.2f} ms\tmax {slowest:.2f} ms{extra}")


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2] if len(sys.argv) > 2 else os.environ.get("BENCH_STARTUP_RUNS", 20))
    door = os.path.join(build, "vellumet")
    # The first starts also pay for loading the binary from disk.
    one_start([door, "LOCAL"])
    one_remote_start(door)
    prompt, title, remote = [], [], []
    for _ in range(runs):
        prompt.append(one_start([door, "LOCAL"]))
        title.append(one_start([door, "LOCAL"], TITLE))
        remote.append(one_remote_start(door))
    line("vellumet LOCAL", runs, summary(prompt))
    local_title, remote_title = summary(title), summary(remote)
    line("vellumet LOCAL to the title", runs, local_title)
    line("vellumet remote to the title on the caller's line", runs, remote_title,
         f"\tratio {remote_title[0] / local_title[0]:.2f}")
    echo = [one_start(["/bin/echo", PROMPT]) for _ in range(runs)]
    line("/bin/echo (harness floor)", runs, summary(echo))


if __name__ == "__main__":
    main()
