"""Peak memory of the door with a card file of 100,000 cards: list one card (L), then
browse (B) with M through CARDS cards, back to the main menu, and Q.

usage: rss.py BUILD_DIR CARD_DIR [CARDS]   (CARDS: $BENCH_RSS_CARDS, else every card)
CARD_DIR holds the VELLUMET.DAT to use, of numbered cards (cardbench --make), which gains
the listed card at its end. Prints VmHWM at the
main menu before and after and at the good-bye, and where the resident pages were at the
main menu (the largest mappings of /proc/PID/smaps by Rss). getrusage's ru_maxrss is not
used: the child is forked from Python, and the peak it reports includes the Python image
the child was before it exec'd the door. Last come the same figure for two programs that do
none of the door's work, to show how much of it the libraries take."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Door  # noqa: E402  (the one pty harness of the tests and the benchmarks)

BROWSE_PROMPT = "Press <Q> To Quit, <M> For More: "
CARD_ANSWERS = [("Upper Left Hand Corner", "Acme Copiers"), ("Upper Right Hand Corner", "Since 1979"),
                ("Center Text", "Acme Copiers And Printers"), ("Your Address", "1234 Industrial Pkwy"),
                ("City, State And Zip", "Springfield, Il 62704"), ("Person to Contact", "Jon Smith"),
                ("Phone Number", "(217) 555-0123")]


def list_one_card(door):
    door.type("L")
    for prompt, answer in CARD_ANSWERS:
        door.wait_for(prompt)
        door.type(answer + "\r")
    for answer in ("First Line Of Text", "Second Line Of Text"):
        door.wait_for("Now Enter A Line Of Descriptive Text")
        door.drain(0.05)
        door.type(answer + "\r")
        door.wait_for(answer)
    door.wait_for("<S> To Save")
    door.type("S\r")
    door.wait_for("< B-L-D-Q >")


def cards_in(path):
    """Cards in a card file: its lines over 13."""
    lines = 0
    with open(path, "rb") as f:
        while block := f.read(1 << 20):
            lines += block.count(b"\n")
    return lines // 13


def browse(door, cards):
    """Pages with M through the first `cards` cards, then leaves with Q, or with M on the
    last card when `cards` is every card. The card file's cards are numbered (cardbench
    --make); the keys go ahead in batches and the screen is checked for the batch's last
    number. Ends at the main menu."""
    total = cards_in(os.path.join(door.workdir, "VELLUMET.DAT"))
    door.type("B")
    door.wait_for(BROWSE_PROMPT)
    shown = 1
    while shown < cards:
        keys = min(64, cards - shown)
        door.type("M" * keys)
        shown += keys
        door.wait_for(f"Card No. {shown:06d}" if shown < total else "Second Line Of Text", timeout=30)
    door.type("M" if shown == total else "Q")
    door.wait_for("< B-L-D-Q >", timeout=30)
    return shown


def resident_by_mapping(pid):
    """{mapping name: (Rss kB, private kB)} from /proc/PID/smaps; private pages are the
    process's own, the rest are shared library pages that other processes map too."""
    found, name = {}, None
    for line in open(f"/proc/{pid}/smaps"):
        head = re.match(r"^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$", line)
        if head:
            path = head.group(1) or "[anonymous]"
            name = os.path.basename(path) if path.startswith("/") else path
            found.setdefault(name, [0, 0])
        elif line.startswith("Rss:"):
            found[name][0] += int(line.split()[1])
        elif line.startswith(("Private_Clean:", "Private_Dirty:")):
            found[name][1] += int(line.split()[1])
    return found


def resident_report(pid, count=8):
    found = resident_by_mapping(pid)
    rss = sum(kb for kb, _ in found.values())
    private = sum(kb for _, kb in found.values())
    largest = sorted(((kb, own, n) for n, (kb, own) in found.items()), reverse=True)[:count]
    return (f"Rss {rss} kB, of it private {private} kB; largest: "
            + ", ".join(f"{n} {kb} kB ({own} private)" for kb, own, n in largest))


def floor_peaks(build):
    """VmHWM of two programs that do none of the door's work, waiting on the same kind of pty:
    cat (C, libc alone) and rssfloor (C++ with ncursesw started)."""
    peaks = []
    for name, argv, ready in (("cat (C, libc)", ["/bin/cat"], None),
                              ("rssfloor (C++, ncursesw)", [os.path.join(build, "rssfloor")], "rssfloor ready")):
        proc = Door(argv[1:], program=argv[0])
        try:
            if ready:
                proc.wait_for(ready)
            proc.drain(0.3)
            peaks.append((name, proc.status("VmHWM")))
        finally:
            proc.close()
    return peaks


def main():
    build = os.path.abspath(sys.argv[1])
    card_dir = os.path.abspath(sys.argv[2])
    limit = sys.argv[3] if len(sys.argv) > 3 else os.environ.get("BENCH_RSS_CARDS")
    cards = int(limit) if limit else cards_in(os.path.join(card_dir, "VELLUMET.DAT")) + 1
    door = Door(["LOCAL"], program=os.path.join(build, "vellumet"), workdir=card_dir)
    try:
        door.wait_for("Press (ENTER) to Continue")
        door.type("\r")
        door.wait_for("< B-L-D-Q >")
        at_menu = door.status("VmHWM")
        mappings = resident_report(door.pid)
        list_one_card(door)
        started = time.perf_counter()
        shown = browse(door, cards)
        took = time.perf_counter() - started
        after = door.status("VmHWM")
        door.type("Q")
        door.wait_for("Thank You For Visiting")
        leaving = door.status("VmHWM")
        door.wait_exit()
    finally:
        door.close()
    print(f"rss\tVmHWM at main menu\t{at_menu} kB")
    print(f"rss\tVmHWM after L and browsing {shown} cards in {took:.1f} s\t{after} kB ({after / 1024:.2f} MiB)")
    print(f"rss\tVmHWM at the good-bye\t{leaving} kB ({leaving / 1024:.2f} MiB)")
    print(f"rss\tresident at main menu\t{mappings}")
    for name, kb in floor_peaks(build):
        print(f"rss\tfloor: VmHWM of {name}\t{kb} kB ({kb / 1024:.2f} MiB)")


if __name__ == "__main__":
    main()
