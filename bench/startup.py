"""Start-up time: from starting `vellumet LOCAL` on a pty to its title screen showing
"Press (ENTER) to Continue" there.

usage: startup.py BUILD_DIR [RUNS]     (RUNS defaults to $BENCH_STARTUP_RUNS or 20)
The clock starts just before the fork that execs the door and stops when the bytes that
complete the prompt arrive; the screen is rebuilt with pyte afterwards, so its work is not
counted. /bin/echo writing the same words through the same harness gives the harness's floor
(Python's fork and exec and the pty round trip)."""
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Door, first_showing  # noqa: E402  (the one pty harness of the tests and the benchmarks)

PROMPT = "Press (ENTER) to Continue"


def one_start(argv):
    proc = Door(argv[1:], program=argv[0])
    try:
        shown = first_showing(proc.record_until_quiet(0.2), PROMPT)
    finally:
        proc.close()
    if shown is None:
        raise RuntimeError(f"{argv[0]} never showed {PROMPT!r}")
    return (shown - proc.started) * 1000


def median_start(argv, runs):
    one_start(argv)  # the first start also pays for loading the binary from disk
    times = sorted(one_start(argv) for _ in range(runs))
    return statistics.median(times), times[0], times[-1]


def main():
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2] if len(sys.argv) > 2 else os.environ.get("BENCH_STARTUP_RUNS", 20))
    for name, argv in (("vellumet LOCAL", [os.path.join(build, "vellumet"), "LOCAL"]),
                       ("/bin/echo (harness floor)", ["/bin/echo", PROMPT])):
        median, fastest, slowest = median_start(argv, runs)
        print(f"startup\t{name}\t{runs} runs\tmedian {median:.2f} ms\tmin {fastest:.2f} ms\tmax {slowest:.2f} ms")


if __name__ == "__main__":
    main()
