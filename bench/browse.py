"""What browsing costs per card shown: a remote session on a pty serial line (COM1, headless,
as most nodes run) against a LOCAL session, both paging with M through the same numbered
card file (cardbench --make); and how fast a card listing goes through the pty against `cat`
writing the same bytes through a pty of its own.

usage: browse.py BUILD_DIR CARD_DIR [CARDS]    (CARDS defaults to 1000)
Per card: the door's system calls (strace -c -f, attached for the browse alone) and its CPU
time (schedstat, in a second pass without strace). The keys go ahead in batches of 64, as
rss.py sends them, so the figures are the door's own work per card, not the harness's
pace. Throughput: CARDS keys typed at once into the remote session and the bytes read raw
from the caller's end until the last card's number has come, against `cat` of those bytes."""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Door, drain_all, read_within  # noqa: E402
from nodes import node_directory  # noqa: E402

BROWSE_PROMPT = "Press <Q> To Quit, <M> For More: "
MENU = "< B-L-D-Q >"


def remote_session(build, root, cards):
    work = node_directory(root, 0)
    shutil.copy(os.path.join(cards, "VELLUMET.DAT"), work)
    door = Door(["door.cfg"], program=os.path.join(build, "vellumet"), workdir=work, caller_line=True,
                headless=True)
    for question, answer in (("Turn Color On", "Y"), ("Press (ENTER) to Continue", "\r"), (MENU, None)):
        until(door, lambda q=question: door.line.shows(q))
        if answer:
            door.line.type(answer)
    return door, door.line.type, lambda text: door.line.shows(text)


def local_session(build, root, cards):
    work = os.path.join(root, "local")
    os.makedirs(work)
    shutil.copy(os.path.join(cards, "VELLUMET.DAT"), work)
    door = Door(["LOCAL"], program=os.path.join(build, "vellumet"), workdir=work)
    door.wait_for("Press (ENTER) to Continue")
    door.type("\r")
    door.wait_for(MENU)
    return door, door.type, lambda text: any(text in line for line in door.screen.display)


def until(door, condition, timeout=60.0):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError("the door did not get there")
        drain_all([door], 0.02)


def browse(door, type_keys, shows, cards):
    """B, then M through `cards` cards in batches of 64, then Q back to the main menu."""
    type_keys("B")
    until(door, lambda: shows(BROWSE_PROMPT))
    shown = 1
    while shown < cards:
        keys = min(64, cards - shown)
        type_keys("M" * keys)
        shown += keys
        until(door, lambda: shows(f"Card No. {shown:06d}"))
    type_keys("Q")
    until(door, lambda: shows(MENU))


def syscalls_during(door, step):
    """The door's system calls while `step` runs, counted by strace -c; None without strace."""
    if not shutil.which("strace"):
        return None
    out = tempfile.mktemp(prefix="vellumet-strace-")
    tracer = subprocess.Popen(["strace", "-c", "-f", "-o", out, "-p", str(door.pid)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    step()
    drain_all([door], 0.2)
    tracer.send_signal(signal.SIGINT)
    tracer.wait()
    with open(out) as f:
        text = f.read()
    os.unlink(out)
    if os.environ.get("BENCH_SHOW_STRACE"):
        print(text, file=sys.stderr)
    total = next((l.split() for l in text.splitlines() if l.split()[-1:] == ["total"]), None)
    return int(total[3]) if total else None


def per_card(build, root, cards_dir, cards, session):
    door, type_keys, shows = session(build, root, cards_dir)
    try:
        calls = syscalls_during(door, lambda: browse(door, type_keys, shows, cards))
        run0 = door.run_seconds()
        browse(door, type_keys, shows, cards)
        cpu = door.run_seconds() - run0
    finally:
        door.close()
    return calls, cpu


def pty_throughput(build, root, cards_dir, cards):
    """Seconds the remote door takes to put `cards` cards through its pty, and the bytes."""
    door, type_keys, shows = remote_session(build, root, cards_dir)
    try:
        type_keys("B")
        until(door, lambda: shows(BROWSE_PROMPT))
        master = door.line.master
        read_within(master, 0.2)
        marker = f"Card No. {cards:06d}".encode()
        got = bytearray()
        start = time.monotonic()
        type_keys("M" * (cards - 1))
        while marker not in got[-4096:] and time.monotonic() - start < 120:
            data = read_within(master, 1.0)
            if data:
                got += data
        took = time.monotonic() - start
    finally:
        door.close()
    return took, bytes(got)


def cat_throughput(data, root):
    path = os.path.join(root, "listing")
    with open(path, "wb") as f:
        f.write(data)
    master, slave = os.openpty()
    tty.setraw(slave)
    start = time.monotonic()
    cat = subprocess.Popen(["cat", path], stdout=slave)
    got = 0
    while got < len(data):
        chunk = read_within(master, 1.0)
        if not chunk:
            break
        got += len(chunk)
    took = time.monotonic() - start
    cat.wait()
    os.close(master)
    os.close(slave)
    return took


if __name__ == "__main__":
    build = os.path.abspath(sys.argv[1])
    cards_dir = os.path.abspath(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    root = tempfile.mkdtemp(prefix="vellumet-browse-")
    try:
        figures = {}
        for kind, session in (("remote", remote_session), ("LOCAL", local_session)):
            calls, cpu = per_card(build, os.path.join(root, kind), cards_dir, count, session)
            figures[kind] = (calls, cpu)
            calls_text = f"{calls / count:.1f}" if calls is not None else "n/a"
            print(f"browse\t{kind}\t{count} cards\tsyscalls {calls_text} per card\tcpu {cpu / count * 1e6:.1f} us per card")
        took, data = pty_throughput(build, os.path.join(root, "pty"), cards_dir, count)
        cat = cat_throughput(data, root)
        (rc, rcpu), (lc, lcpu) = figures["remote"], figures["LOCAL"]
        print(f"browse\tremote / LOCAL cpu ratio {rcpu / lcpu:.2f}\tpty listing {len(data) / took / 1e6:.1f} MB/s"
              f"\tcat {len(data) / cat / 1e6:.1f} MB/s\tthroughput ratio {cat / took:.2f}")
    finally:
        shutil.rmtree(root, ignore_errors=True)
