"""Turns the benchmark lines on standard input into the summary table that run-all prints."""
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
    return (f"{kind} read + write-back, median", f"{door:.1f} us", "< 1 ms",
            f"cp {cp:.1f} us, copy in process {copy:.1f} us")


def main():
    lines = sys.stdin.read().splitlines()
    door_idle, busy_idle = pick(lines, "idle", "vellumet"), pick(lines, "idle", "busypoll")
    door_start, echo_start = pick(lines, "startup", "vellumet LOCAL\t"), pick(lines, "startup", "echo")
    local_title, remote_title = pick(lines, "startup", "LOCAL to the title"), pick(lines, "startup", "remote")
    read_first, append = pick(lines, "cards", "read first"), pick(lines, "cards", "append")
    read_damaged, append_mended = pick(lines, "cards", "stray bytes"), pick(lines, "cards", "cut-short")
    peak, floor = pick(lines, "rss", "good-bye"), pick(lines, "rss", "rssfloor")
    relay = pick(lines, "telnet relay")
    console_key, caller_key = pick(lines, "attach", "console key"), pick(lines, "attach", "caller key")
    idle_alone, idle_attached = pick(lines, "attach-idle", "no console"), pick(lines, "attach-idle", "attached")
    drops = [(kind, pick(lines, "dropfiles", kind + "\t"))
             for kind in ("PCBOARD.SYS", "USERS.SYS 1450", "USERS.SYS 1500")]

    def idle(line, what):
        return number(what + r" ([\d.]+)", line)

    median, mib = r"median ([\d.]+)", r"([\d.]+) MiB"
    small, large, ratio = r"10 cards ([\d.]+) us", r"100000 cards ([\d.]+) us", r"ratio ([\d.]+)"

    def cards(line):
        return f"{number(small, line):.1f} us / {number(large, line):.1f} us (x{number(ratio, line):.2f})"

    polls = idle(door_idle, "polls")
    rows = [
        ("idle CPU, one core", f"{idle(door_idle, 'cpu'):.3f} % (schedstat {idle(door_idle, 'schedstat'):.4f} %)",
         "<= 0.1 %", f"busypoll {idle(busy_idle, 'cpu'):.1f} %"),
        ("idle wake-ups (context switches)", f"{idle(door_idle, 'wake-ups'):.2f} /s", "<= 0.05 /s",
         f"busypoll {idle(busy_idle, 'wake-ups'):.2f} /s"),
        ("idle poll() calls", f"{polls:.1f} /s" if polls is not None else "n/a (no strace)", "",
         f"busypoll {idle(busy_idle, 'polls'):.0f} /s"),
        ("start-up to title prompt, median", f"{number(median, door_start):.2f} ms", "<= 10 ms",
         f"harness floor {number(median, echo_start):.2f} ms"),
        ("remote start-up to the title on the caller's line, median", f"{number(median, remote_title):.2f} ms",
         "ratio <= 1.2", f"ratio {number(ratio, remote_title):.2f} to LOCAL's {number(median, local_title):.2f} ms"),
        ("read first card, 10 / 100,000 cards", cards(read_first), "ratio ~1", ""),
        ("append one card, 10 / 100,000 cards", cards(append), "ratio ~1", ""),
        ("first card behind stray bytes", cards(read_damaged), "ratio ~1", ""),
        ("append after a cut-short save", cards(append_mended), "ratio ~1", ""),
        ("peak RSS (VmHWM), browsing", f"{number(mib, peak):.2f} MiB", "< 4 MiB",
         f"C++ + ncursesw floor {number(mib, floor):.2f} MiB"),
        ("download relayed over telnet / direct", f"x{number(r'ratio ([\d.]+)', relay):.3f}", ">= 0.9",
         f"{number(r'relayed ([\d.]+) MB/s', relay):.1f} vs {number(r'direct ([\d.]+) MB/s', relay):.1f} MB/s"),
        ("door CPU while relaying", f"{number(r'([\d.]+) ms per MB', relay):.2f} ms per MB", "",
         f"{number(r'door cpu [\d.]+ s \(([\d.]+) %', relay):.1f} % of the run"),
    ] + [drop_row(kind, line) for kind, line in drops if line]
    p99 = r"p99 ([\d.]+)"

    def latency(line):
        return f"{number(median, line):.3f} ms / {number(p99, line):.3f} ms"

    def idle_pair(what):
        return f"{idle(idle_alone, what):.3f} / {idle(idle_attached, what):.3f}"

    rows += [
        ("attached console: its key, median / p99", latency(console_key), "< 2 ms", ""),
        ("attached console: caller's key, median / p99", latency(caller_key), "< 2 ms", ""),
        ("idle wake-ups /s, no console / console", idle_pair("wake-ups"), "equal", ""),
        ("idle CPU % (schedstat), no console / console", idle_pair("schedstat"), "equal", ""),
    ]
    screens, typed = pick(lines, "charset", "screens"), pick(lines, "charset", "70 ASCII")
    if screens and typed:
        ratio_of, utf8_us, cp437_us = r"ratio ([\d.]+)", r"UTF-8 ([\d.]+) us", r"CP437 ([\d.]+) us"
        rows += [
            ("UTF-8 caller's screens / CP437's", "x%.3f" % number(ratio_of, screens), "<= 1.05",
             "%.0f vs %.0f us" % (number(utf8_us, screens), number(cp437_us, screens))),
            ("UTF-8 caller's typed line / CP437's", "x%.3f" % number(ratio_of, typed), "~1", ""),
        ]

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
                         f"cp {cp:.0f} us, synced replace {bare:.0f} us"))
    widths = [max(len(r[i]) for r in rows + [("measure", "vellumet", "target", "beside")]) for i in range(4)]
    for row in [("measure", "vellumet", "target", "beside")] + rows:
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())


if __name__ == "__main__":
    main()
