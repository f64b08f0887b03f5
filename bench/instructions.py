#!/usr/bin/env python3
"""Counts dravelt's instructions per line with callgrind: the 64 MB listing
with the display live in an 80x25 pseudo-terminal and with -q, and lines of
20, 64 and 200 bytes (display live). Instructions are counted, not timed, so
the figures do not depend on what else the machine is doing.

Instructions per line: (instructions of the run - those of the one-line
run of the same mode) / (lines - 1). Only the run's own process is counted
(the grandchild that closes a large replaced listing is not).

  instructions.py --dravelt BINARY --scratch DIR [--json FILE]

Run through bench/run (which puts the figures into RESULTS.md), or alone
for a quick look.
"""

import argparse
import glob
import json
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PTY_RUN = os.path.join(HERE, "pty_run.py")
MAKE = os.path.join(HERE, "make_listings.py")
MB = 1 << 20
NAME = "LISTING"

# Targets: instructions per line on the 64 MB listing.
TARGET_LIVE = 200
TARGET_QUIET = 120
LINE_LENGTHS = (20, 64, 200)
LINE_CASE_BYTES = 16 * MB


def log(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def lines_of(path):
    with open(path, "rb") as listing:
        return sum(chunk.count(b"\n") for chunk in iter(lambda: listing.read(1 << 20), b""))


def instructions(dravelt, master, scratch, quiet):
    """The instructions callgrind counts in one run of dravelt on a fresh
    copy of `master` (display live in a pseudo-terminal, or -q)."""
    cwd = os.path.join(scratch, "callgrind")
    shutil.rmtree(cwd, ignore_errors=True)
    os.makedirs(cwd)
    shutil.copy2(master, os.path.join(cwd, NAME))
    out = os.path.join(cwd, "callgrind.%p")
    command = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, dravelt]
    command += ["-q", NAME] if quiet else [NAME]
    tail = os.path.join(scratch, "callgrind-terminal.txt")
    runner = [sys.executable, PTY_RUN] + ([] if quiet else ["--pty", "--tail", tail]) + ["--"]
    result = subprocess.run(runner + command, cwd=cwd, capture_output=True, text=True, check=True)
    status = int(result.stdout.split()[2])
    if status != 0:
        shown = result.stderr
        if not quiet:
            with open(tail, "rb") as kept:
                shown = kept.read().decode("utf-8", "replace")
        raise RuntimeError("dravelt under callgrind ended with %d; what it wrote last:\n%s" % (status, shown[-2000:]))
    # The first process is the run; any later one is a child it forked.
    files = sorted(glob.glob(os.path.join(cwd, "callgrind.*")), key=lambda path: int(path.rsplit(".", 1)[1]))
    with open(files[0]) as data:
        for line in data:
            if line.startswith("summary:") or line.startswith("totals:"):
                count = int(line.split()[1])
                break
        else:
            raise RuntimeError("no summary in %s" % files[0])
    shutil.rmtree(cwd, ignore_errors=True)
    return count


def measure(dravelt, scratch):
    os.makedirs(scratch, exist_ok=True)
    one = os.path.join(scratch, "instructions-oneline")
    subprocess.run([sys.executable, MAKE, "oneline", one], check=True)
    listing = os.path.join(scratch, "instructions-64MB")
    subprocess.run([sys.executable, MAKE, "listing", listing, str(64 * MB)], check=True)
    figures = {"fixed": {}, "listing": {}, "lengths": []}
    for mode, quiet in (("live", False), ("quiet", True)):
        log("  callgrind: one-line listing, %s" % mode)
        figures["fixed"][mode] = instructions(dravelt, one, scratch, quiet)
    lines = lines_of(listing)
    figures["listing"] = {"bytes": os.path.getsize(listing), "lines": lines}
    for mode, quiet in (("live", False), ("quiet", True)):
        log("  callgrind: 64 MB listing, %s" % mode)
        total = instructions(dravelt, listing, scratch, quiet)
        figures["listing"][mode] = {"total": total, "per_line": (total - figures["fixed"][mode]) / (lines - 1)}
    os.remove(listing)
    for length in LINE_LENGTHS:
        path = os.path.join(scratch, "instructions-lines-%d" % length)
        subprocess.run([sys.executable, MAKE, "lines", path, str(LINE_CASE_BYTES), str(length)], check=True)
        log("  callgrind: %d-byte lines, live" % length)
        total = instructions(dravelt, path, scratch, False)
        count = lines_of(path)
        figures["lengths"].append({"length": length, "bytes": os.path.getsize(path), "lines": count, "total": total,
                                   "per_line": (total - figures["fixed"]["live"]) / (count - 1)})
        os.remove(path)
    os.remove(one)
    return figures


def lines_text(figures):
    """The figures as RESULTS.md shows them."""
    if not figures:
        return ["## Instructions per line (callgrind)\n",
                "(not counted in this run: bench/run counts them where valgrind is installed)\n"]
    listing = figures["listing"]
    out = ["## Instructions per line (callgrind)\n",
           "Counted, not timed. The %s-line 64 MB listing, less the one-line run of the same mode (%s instructions "
           "live, %s with `-q`), over its lines. The `-q` figure is the same on a busy machine; the live one moves by "
           "some 20 with the machine's speed, as the presenter refreshes at most every 1/60 s of real time (its "
           "timer) and callgrind runs about 50 times slower than the program, so it refreshes about 50 times as "
           "often per line as a real run does.\n"
           % ("{:,}".format(listing["lines"]), "{:,}".format(figures["fixed"]["live"]),
              "{:,}".format(figures["fixed"]["quiet"])),
           "| run | instructions | per line | target | |", "|---|---|---|---|---|"]
    for mode, text, target in (("live", "display live (80x25 pseudo-terminal)", TARGET_LIVE),
                               ("quiet", "`-q`", TARGET_QUIET)):
        per_line = listing[mode]["per_line"]
        out.append("| %s | %s | %.0f | <= %d | %s |" % (text, "{:,}".format(listing[mode]["total"]), per_line, target,
                                                       "met" if per_line <= target else "**missed**"))
    out.append("")
    out += ["Lines of one length (about %d MB each, every third one removed, display live):\n" % (LINE_CASE_BYTES // MB),
            "| line length (with CR LF) | lines | instructions per line | per byte |", "|---|---|---|---|"]
    for case in figures["lengths"]:
        out.append("| %d bytes | %s | %.0f | %.2f |" % (case["length"], "{:,}".format(case["lines"]), case["per_line"],
                                                        case["per_line"] / case["length"]))
    out.append("")
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dravelt", required=True)
    parser.add_argument("--scratch", required=True)
    parser.add_argument("--json", help="also write the figures here")
    args = parser.parse_args()
    figures = measure(os.path.abspath(args.dravelt), os.path.abspath(args.scratch))
    if args.json:
        with open(args.json, "w") as kept:
            json.dump(figures, kept, indent=1)
    print("\n".join(lines_text(figures)))


if __name__ == "__main__":
    main()
