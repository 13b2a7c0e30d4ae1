"""Turns the benchmark lines on standard input into the summary table that run-all prints,
each figure beside its goal and whether it met it; with --markdown, as the Markdown table
of bench/RESULTS.md."""
import re
import sys


def number(pattern, line):
    found = re.search(pattern, line)
    return float(found.group(1)) if found else None


def pick(lines, *words):
    return next((l for l in lines if all(w in l for w in words)), "")


def drop_row(kind, line):
    door = number(r"write-back ([\d.]+) us", line)
    cp = number(r"cp of \S+ ([\d.]+) us", line)
    copy = number(r"in process ([\d.]+) us", line)
    return (f"{kind} read + write-back, median", f"{door:.1f} us", "< 1 ms", door < 1000,
            f"cp {cp:.1f} us, copy in process {copy:.1f} us")


# Patterns with a backslash are named outside the f-strings: Python before 3.12 refuses a
# backslash inside an f-string's braces.
RELAYED, DIRECT, MINIMAL = r"relayed ([\d.]+) MB/s", r"direct ([\d.]+) MB/s", r"minimal relay ([\d.]+) MB/s"
TO_DIRECT, TO_MINIMAL, CPU_MB = r"ratio ([\d.]+)", r"to minimal ([\d.]+)", r"([\d.]+) ms per MB;"


def relay_row(kind, line):
    measured = number(TO_DIRECT if kind == "random" else TO_MINIMAL, line)
    return (f"download relayed over telnet, {kind}: / direct, / minimal relay",
            f"x{number(TO_DIRECT, line):.3f}, x{number(TO_MINIMAL, line):.3f}",
            ">= 0.9 (random: direct; 0xFF-rich: minimal)", measured >= 0.9,
            f"{number(RELAYED, line):.1f} vs {number(DIRECT, line):.1f} / {number(MINIMAL, line):.1f} MB/s; "
            f"door {number(CPU_MB, line):.2f} ms CPU per MB")


TCP_TO_MINIMAL, TCP_CPU_RATIO = r"to minimal ([\d.]+)", r"cpu ratio ([\d.]+)"
TCP_DOOR, TCP_MINIMAL = r"door ([\d.]+) MB/s", r"minimal relay ([\d.]+) MB/s"
TCP_DOOR_CPU, TCP_MINIMAL_CPU = r"door ([\d.]+) ms CPU per MB", r"minimal relay ([\d.]+) ms per MB"


def tcp_rows(kind, line):
    """The real door on a DOOR32.SYS TCP socket against minrelay: throughput and CPU per MB."""
    to_minimal, cpu_ratio = number(TCP_TO_MINIMAL, line), number(TCP_CPU_RATIO, line)
    return [(f"Zmodem download by the door over TCP, {kind}: / minimal relay", f"x{to_minimal:.3f}", ">= 0.95",
             to_minimal >= 0.95, f"{number(TCP_DOOR, line):.1f} vs {number(TCP_MINIMAL, line):.1f} MB/s"),
            (f"Zmodem download by the door over TCP, {kind}: CPU per MB / minimal relay's", f"x{cpu_ratio:.2f}",
             "<= 1.2", cpu_ratio <= 1.2,
             f"{number(TCP_DOOR_CPU, line):.2f} vs {number(TCP_MINIMAL_CPU, line):.2f} ms per MB")]


def node_rows(lines):
    """Idle nodes: per count, wake-ups per node and the CPU of all together, headless and
    with a console, and Pss per node."""
    rows = []
    for line in lines:
        if not line.startswith("nodes\t") or " sleep" in line:
            continue
        what = line.split("\t")[1]
        count, kind = what.split()
        wakes, cpu, floor, pss = number(WAKES, line), number(NODE_CPU, line), number(FLOOR, line), number(PSS, line)
        cpu_goal = 0.08 if kind == "headless" else 0.1
        rows.append((f"idle remote nodes, {what}: wake-ups per node / CPU of all",
                     f"{wakes:.4f} /s / {cpu:.4f} %", f"<= rule floor + 0.005 /s, < {cpu_goal} %",
                     wakes <= floor + 0.005 and cpu < cpu_goal, f"rule floor {floor:.4f} /s, Pss {pss:.0f} kB/node"))
        if count == "250" and kind == "console":
            rows.append(("Pss per node, 250 idle remote nodes with a console", f"{pss:.0f} kB", "<= 512 kB",
                         pss <= 512, ""))
    for line in lines:
        if line.startswith("nodes-calls\t"):
            median, most = number(r"median (\d+)", line), number(r"most (\d+)", line)
            rows.append((f"system calls per idle wake-up beyond the wait, {line.split(chr(9))[1]} node: median / most",
                         f"{median:.0f} / {most:.0f}", "<= 2 (median)", median <= 2,
                         "most: the port refresh puts the line's settings back"))
    return rows


CPU_RATIO, PTY_RATIO = r"cpu ratio ([\d.]+)", r"throughput ratio ([\d.]+)"
PTY_RATE, CAT_RATE = r"pty listing ([\d.]+) MB/s", r"cat ([\d.]+) MB/s"
WAKES, NODE_CPU, FLOOR = r"wakes ([\d.]+) /node/s", r"cpu ([\d.]+) %", r"rule floor ([\d.]+)"
PSS, BUSIEST = r"pss ([\d.]+) kB", r"busiest ms ([\d.]+) %"


def main():
    lines = sys.stdin.read().splitlines()
    door_idle, busy_idle = pick(lines, "idle", "vellumet"), pick(lines, "idle", "busypoll")
    door_start, echo_start = pick(lines, "startup", "vellumet LOCAL\t"), pick(lines, "startup", "echo")
    local_title, remote_title = pick(lines, "startup", "LOCAL to the title"), pick(lines, "startup", "remote")
    read_first, append = pick(lines, "cards", "read first"), pick(lines, "cards", "append")
    read_damaged, append_mended = pick(lines, "cards", "stray bytes"), pick(lines, "cards", "cut-short")
    peak, floor = pick(lines, "rss", "good-bye"), pick(lines, "rss", "rssfloor")
    relay, relay_rich = pick(lines, "telnet relay random"), pick(lines, "telnet relay 0xFF-rich")
    browse_remote, browse_local = pick(lines, "browse\tremote\t"), pick(lines, "browse\tLOCAL\t")
    browse_ratio = pick(lines, "browse\tremote / LOCAL")
    console_key, caller_key = pick(lines, "attach", "console key"), pick(lines, "attach", "caller key")
    idle_alone, idle_attached = pick(lines, "attach-idle", "no console"), pick(lines, "attach-idle", "attached")
    drops = [(kind, pick(lines, "dropfiles", kind + "\t"))
             for kind in ("PCBOARD.SYS", "USERS.SYS 1450", "USERS.SYS 1500")]

    def idle(line, what):
        return number(what + r" ([\d.]+)", line)

    median, mib = r"median ([\d.]+)", r"([\d.]+) MiB"
    per_card_calls, per_card_cpu = r"syscalls ([\d.]+) per card", r"cpu ([\d.]+) us per card"
    small, large, ratio = r"10 cards ([\d.]+) us", r"100000 cards ([\d.]+) us", r"ratio ([\d.]+)"

    def cards(line):
        return f"{number(small, line):.1f} us / {number(large, line):.1f} us (x{number(ratio, line):.2f})"

    polls = idle(door_idle, "polls")
    schedstat = idle(door_idle, 'schedstat')
    remote_ratio = number(ratio, remote_title)

    def near_one(line):
        return abs(number(ratio, line) - 1) <= 0.1

    calls_remote, calls_local = number(per_card_calls, browse_remote), number(per_card_calls, browse_local)
    rows = [
        ("idle CPU, one core", f"{idle(door_idle, 'cpu'):.3f} % (schedstat {schedstat:.4f} %)",
         "<= 0.1 %", schedstat <= 0.1, f"busypoll {idle(busy_idle, 'cpu'):.1f} %"),
        ("idle wake-ups (context switches)", f"{idle(door_idle, 'wake-ups'):.2f} /s", "<= 0.05 /s",
         idle(door_idle, 'wake-ups') <= 0.05, f"busypoll {idle(busy_idle, 'wake-ups'):.2f} /s"),
        ("idle poll() calls", f"{polls:.1f} /s" if polls is not None else "n/a (no strace)", "", None,
         f"busypoll {idle(busy_idle, 'polls'):.0f} /s"),
        ("start-up to title prompt, median", f"{number(median, door_start):.2f} ms", "<= 10 ms",
         number(median, door_start) <= 10, f"harness floor {number(median, echo_start):.2f} ms"),
        ("remote start-up to the title on the caller's line, median", f"{number(median, remote_title):.2f} ms",
         "ratio <= 1.2", remote_ratio <= 1.2,
         f"ratio {remote_ratio:.2f} to LOCAL's {number(median, local_title):.2f} ms"),
        ("read first card, 10 / 100,000 cards", cards(read_first), "ratio ~1", near_one(read_first), ""),
        ("append one card, 10 / 100,000 cards", cards(append), "ratio ~1", near_one(append), ""),
        ("first card behind stray bytes", cards(read_damaged), "ratio ~1", near_one(read_damaged), ""),
        ("append after a cut-short save", cards(append_mended), "ratio ~1", near_one(append_mended), ""),
        ("peak RSS (VmHWM), browsing", f"{number(mib, peak):.2f} MiB", "< 4 MiB", number(mib, peak) < 4,
         f"C++ + ncursesw floor {number(mib, floor):.2f} MiB"),
        ("browse: system calls per card, remote / LOCAL", f"{calls_remote:.1f} / {calls_local:.1f}", "<= 12",
         max(calls_remote, calls_local) <= 12, ""),
        ("browse: CPU per card, remote / LOCAL",
         f"{number(per_card_cpu, browse_remote):.1f} / {number(per_card_cpu, browse_local):.1f} us",
         "ratio <= 2", number(CPU_RATIO, browse_ratio) <= 2, f"ratio {number(CPU_RATIO, browse_ratio):.2f}"),
        ("browse: card listing through a pty / cat", f"x{number(PTY_RATIO, browse_ratio):.2f}",
         ">= 0.5", number(PTY_RATIO, browse_ratio) >= 0.5,
         f"{number(PTY_RATE, browse_ratio):.1f} vs {number(CAT_RATE, browse_ratio):.1f} MB/s"),
    ] + [relay_row(kind, line) for kind, line in (("random", relay), ("0xFF-rich", relay_rich)) if line]
    save_calls = pick(lines, "cards\tsave calls")
    if save_calls:
        looks, before = number(r"looks (\d+)", save_calls), number(r"check (\d+)", save_calls)
        rows.append(("card save: looks at the file (fstat, stat) / all file calls",
                     "%.0f / %.0f" % (looks, number(r"calls (\d+)", save_calls)),
                     "looks <= the save before the check's + 1", looks <= before + 1,
                     "the save before the file-replaced check looked %.0f time" % before))
    for kind in ("random", "0xFF-rich"):
        tcp = pick(lines, f"door over tcp {kind}:")
        if tcp:
            rows += tcp_rows(kind, tcp)
    rows += [drop_row(kind, line) for kind, line in drops if line]
    p99 = r"p99 ([\d.]+)"

    def latency(line):
        return f"{number(median, line):.3f} ms / {number(p99, line):.3f} ms"

    def idle_pair(what):
        return f"{idle(idle_alone, what):.3f} / {idle(idle_attached, what):.3f}"

    rows += [
        ("attached console: its key, median / p99", latency(console_key), "< 2 ms", number(p99, console_key) < 2, ""),
        ("attached console: caller's key, median / p99", latency(caller_key), "< 2 ms",
         number(p99, caller_key) < 2, ""),
        ("idle wake-ups /s, no console / console", idle_pair("wake-ups"), "equal",
         idle(idle_attached, "wake-ups") <= idle(idle_alone, "wake-ups") + 0.01, ""),
        ("idle CPU % (schedstat), no console / console", idle_pair("schedstat"), "equal",
         idle(idle_attached, "schedstat") <= idle(idle_alone, "schedstat") + 0.01, ""),
    ]
    screens, typed = pick(lines, "charset", "screens"), pick(lines, "charset", "70 ASCII")
    if screens and typed:
        ratio_of, utf8_us, cp437_us = r"ratio ([\d.]+)", r"UTF-8 ([\d.]+) us", r"CP437 ([\d.]+) us"
        rows += [
            ("UTF-8 caller's screens / CP437's", "x%.3f" % number(ratio_of, screens), "<= 1.05",
             number(ratio_of, screens) <= 1.05, "%.0f vs %.0f us" % (number(utf8_us, screens), number(cp437_us, screens))),
            ("UTF-8 caller's typed line / CP437's", "x%.3f" % number(ratio_of, typed), "~1",
             abs(number(ratio_of, typed) - 1) <= 0.1, ""),
        ]
    flood = pick(lines, "charset", "flood of")
    if flood:
        rows.append(("refused keys read in one batch (a paste into a full field): answers",
                     "%.0f bell" % number(r"bells (\d+)", flood), "1", number(r"bells (\d+)", flood) == 1,
                     "%.0f bytes out for %.0f keys" % (number(r"bytes out (\d+)", flood),
                                                       78 + number(r"flood of (\d+)", flood))))
    def worst(prefix):
        runs = [l for l in lines if l.startswith(prefix + "\t")]
        if not runs:
            return None
        slowest = max(runs, key=lambda l: number(r"read\+write-back ([\d.]+)", l))
        return slowest.split("\t")[1], number(r"read\+write-back ([\d.]+)", slowest), \
            number(r"\tcp ([\d.]+)", slowest), number(r"synced replace ([\d.]+)", slowest)

    for prefix, where in (("droptext", "disk"), ("droptext-memory", "memory")):
        found = worst(prefix)
        if found:
            kind, door, cp, bare = found
            rows.append((f"text drop file read + write-back, slowest, {where}", f"{door:.0f} us ({kind})", "< 1 ms",
                         door < 1000, f"cp {cp:.0f} us, synced replace {bare:.0f} us"))
    rows += node_rows(lines)
    spread = pick(lines, "nodes-spread")
    if spread:
        rows.append((f"idle nodes waking in the busiest millisecond, {spread.split(chr(9))[1]}",
                     f"{number(BUSIEST, spread):.1f} % of nodes", "<= 5 %", number(BUSIEST, spread) <= 5, ""))
    print_table(rows, markdown="--markdown" in sys.argv[1:])


def verdict(met):
    return "" if met is None else "met" if met else "MISSED"


def print_table(rows, markdown):
    """The rows as columns of text, or (`markdown`) as a Markdown table for the results
    file; each figure beside its goal and whether it met it."""
    heading = ("measure", "vellumet", "goal", "", "beside")
    cells = [heading] + [(m, result, goal, verdict(met), beside) for m, result, goal, met, beside in rows]
    if markdown:
        print("| Measure | Vellumet | Goal | Met | Beside it |")
        print("|---|---|---|---|---|")
        for row in cells[1:]:
            print("| " + " | ".join(cell.replace("|", "/") for cell in row) + " |")
        return
    widths = [max(len(row[i]) for row in cells) for i in range(len(heading))]
    for row in cells:
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main()
