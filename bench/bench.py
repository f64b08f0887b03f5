#!/usr/bin/env python3
"""Times dravelt against sed -i and cp -p + grep -vF, each also made durable
with sync, and against the floor (bench/floor.c); writes RESULTS.md,
results.json and ratios.svg.

Every tool runs once per round, in an order rotated from round to round; the
ratios are taken per round and reported as their median and interquartile
range.

Run through bench/run, which builds the binaries and checks the tools first.
"""

import argparse
import collections
import datetime
import filecmp
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys

import instructions

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PTY_RUN = os.path.join(HERE, "pty_run.py")
MAKE = os.path.join(HERE, "make_listings.py")
MB = 1 << 20
NAME = "LISTING"
SED_SCRIPT = "/Uploaded by:/d"
# results.json as this script writes it: per-round figures.
FORMAT = 2

# The tools, by the names the tables use.
LIVE = "dravelt, display live"
REDIRECTED = "dravelt, output redirected"
SED = "sed -i"
SED_DURABLE = "sed -i, durable"
CPGREP = "cp -p + grep -vF"
CPGREP_DURABLE = "cp -p + grep -vF, durable"
FLOOR = "floor"
LOOP = "sed -i loop"
LOOP_DURABLE = "sed -i loop, durable"
DRAVELT_LIST = "dravelt @LIST"

PEERS = [SED, SED_DURABLE, CPGREP, CPGREP_DURABLE, FLOOR]
PEER_TEXT = {SED: "`sed -i`", SED_DURABLE: "durable `sed -i`", CPGREP: "`cp`+`grep`",
             CPGREP_DURABLE: "durable `cp`+`grep`", FLOOR: "the floor", LOOP: "the `sed -i` loop",
             LOOP_DURABLE: "the durable `sed -i` loop", LIVE: "the live run"}

# The size label of the 1,000 listings of 10 KB named in one list file.
MANY = "@LIST"

# dravelt with nothing shown, timed in the same rounds as the live run.
QUIET = "dravelt -q"

# Targets: dravelt's time over the peer's, the median of the per-round
# ratios; `tool` is the dravelt run measured (display live unless named),
# `memory` says whether the target is for tmpfs or the disk.
Target = collections.namedtuple("Target", "memory size peer goal tool", defaults=(None,))
TARGETS = [
    Target(False, "512 MB", FLOOR, 1.4),
    Target(False, "512 MB", SED_DURABLE, 0.40),
    Target(False, "512 MB", CPGREP_DURABLE, 0.50),
    Target(False, "512 MB", LIVE, 0.90, QUIET),
    Target(False, "512 MB", FLOOR, 1.3, QUIET),
    Target(False, "64 MB", SED_DURABLE, 0.90),
    Target(True, "512 MB", SED, 0.65),
    Target(True, "512 MB", CPGREP, 0.75),
    Target(False, MANY, LOOP_DURABLE, 0.45),
]
TARGET_RSS_KB = 8 * 1024
TARGET_ONE_LINE = 0.25


def log(text):
    sys.stderr.write(text + "\n")
    sys.stderr.flush()


def sh(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def output_of(command):
    try:
        return subprocess.run(command, capture_output=True, text=True, check=False).stdout.strip()
    except OSError:
        return ""


# ---------------------------------------------------------------- the tools

def timed(command, cwd, pty=False, stdout_path=None, environment=None):
    """Wall, user and system seconds of one run (the exit status must be 0);
    `environment` is added to this process's for the command."""
    arguments = [sys.executable, PTY_RUN]
    if pty:
        arguments.append("--pty")
    if stdout_path:
        arguments += ["--stdout", stdout_path]
    env = dict(os.environ, **environment) if environment else None
    result = subprocess.run(arguments + ["--"] + command, cwd=cwd, capture_output=True, text=True, check=True,
                            env=env)
    wall, _, status, received, user, system = result.stdout.split()
    if int(status) != 0:
        raise RuntimeError("%s ended with %s" % (" ".join(command), status))
    if pty and int(received) == 0:
        raise RuntimeError("%s drew nothing on the terminal" % " ".join(command))
    return {"wall": float(wall), "user": float(user), "sys": float(system)}


def shell(script):
    return ["sh", "-c", script]


# A tool for one listing: `run(cwd)` times it in a folder that holds the
# listing alone; it leaves the original bytes in `backup` and the cleaned
# listing in `result`, and `keeps_stamp` says whether the backup has the
# listing's modification time.
Tool = collections.namedtuple("Tool", "name run backup result keeps_stamp")
# A tool for the 1,000 listings: each listing's backup is its name + `suffix`.
ListTool = collections.namedtuple("ListTool", "name run suffix")


def floor_run(floor, cleaned):
    """The floor's run: the cleaned copy is read into the page cache first,
    so only the reads, writes and fsyncs are timed."""
    def run(cwd):
        warm(cleaned)
        return timed([floor, NAME, cleaned, NAME + ".BAK", NAME + ".NEW"], cwd)
    return run


def listing_tools(dravelt, floor, scratch, cleaned):
    """The tools for one listing; `cleaned` is the listing already cleaned,
    which the floor copies."""
    redirected = os.path.join(scratch, "redirected-output.txt")
    n = NAME
    return [
        Tool(LIVE, lambda cwd: timed([dravelt, n], cwd, pty=True), n + ".BAK", n, True),
        Tool(REDIRECTED, lambda cwd: timed([dravelt, n], cwd, stdout_path=redirected), n + ".BAK", n, True),
        Tool(QUIET, lambda cwd: timed([dravelt, "-q", n], cwd), n + ".BAK", n, True),
        Tool(SED, lambda cwd: timed(["sed", "-i.bak", SED_SCRIPT, n], cwd), n + ".bak", n, True),
        Tool(SED_DURABLE, lambda cwd: timed(shell("sed -i.BAK '%s' %s && sync %s %s.BAK ." % (SED_SCRIPT, n, n, n)),
                                            cwd), n + ".BAK", n, True),
        Tool(CPGREP, lambda cwd: timed(shell("cp -p %s %s.BAK && grep -vF 'Uploaded by:' %s.BAK > %s" % ((n,) * 4)),
                                       cwd), n + ".BAK", n, True),
        # The same commits in the same order as dravelt: the backup and its
        # directory entry, then the rewritten listing.
        Tool(CPGREP_DURABLE, lambda cwd: timed(shell(
            "cp -p %s %s.BAK && sync %s.BAK . && grep -vF 'Uploaded by:' %s.BAK > %s && sync %s" % ((n,) * 6)), cwd),
             n + ".BAK", n, True),
        # Last, so that the checks have made the cleaned copy before it runs.
        Tool(FLOOR, floor_run(floor, cleaned), n + ".BAK", n + ".NEW", False),
    ]


SED_LOOP = "for f in L????; do sed -i.bak '%s' \"$f\"; done" % SED_SCRIPT
SED_LOOP_DURABLE = "for f in L????; do sed -i.BAK '%s' \"$f\" && sync \"$f\" \"$f.BAK\" . || exit 1; done" % SED_SCRIPT


def list_tools(dravelt):
    return [
        ListTool(DRAVELT_LIST, lambda cwd: timed([dravelt, "@LIST"], cwd, pty=True), ".BAK"),
        ListTool(LOOP, lambda cwd: timed(["bash", "-c", SED_LOOP], cwd), ".bak"),
        ListTool(LOOP_DURABLE, lambda cwd: timed(["bash", "-c", SED_LOOP_DURABLE], cwd), ".BAK"),
    ]


def fresh_listing(master, cwd):
    """The listing as generated, nothing else; written out to the disk first."""
    shutil.rmtree(cwd, ignore_errors=True)
    os.makedirs(cwd)
    shutil.copy2(master, os.path.join(cwd, NAME))
    sh(["sync"])


def fresh_folder(master_folder, cwd):
    shutil.rmtree(cwd, ignore_errors=True)
    shutil.copytree(master_folder, cwd, copy_function=shutil.copy2)
    sh(["sync"])


def warm(path):
    """Reads a file whole, so that it is in the page cache."""
    with open(path, "rb") as kept:
        while kept.read(MB):
            pass


# ---------------------------------------------------------------- checks

def same_file(left, right):
    return filecmp.cmp(left, right, shallow=False)


def same_stamp(left, right):
    return os.stat(left).st_mtime_ns == os.stat(right).st_mtime_ns


def check_listing_tools(tools, master, cleaned, scratch):
    """Every tool leaves the same cleaned listing and a backup equal to the
    original. The first tool's cleaned listing is kept as `cleaned`."""
    cwd = os.path.join(scratch, "check")
    for tool in tools:
        fresh_listing(master, cwd)
        tool.run(cwd)
        result = os.path.join(cwd, tool.result)
        backup = os.path.join(cwd, tool.backup)
        if not same_file(backup, master) or (tool.keeps_stamp and not same_stamp(backup, master)):
            raise RuntimeError("%s: the backup is not the listing as it was" % tool.name)
        if tool is tools[0]:
            shutil.copyfile(result, cleaned)
        elif not same_file(result, cleaned):
            raise RuntimeError("%s and %s leave different listings" % (tool.name, tools[0].name))
    shutil.rmtree(cwd, ignore_errors=True)


def check_list_tools(tools, master_folder, scratch):
    """Every tool backs up and cleans every listing the same way."""
    results = []
    for tool in tools:
        cwd = os.path.join(scratch, "check-many")
        fresh_folder(master_folder, cwd)
        tool.run(cwd)
        kept = os.path.join(scratch, "check-%d" % len(results))
        shutil.rmtree(kept, ignore_errors=True)
        os.rename(cwd, kept)
        results.append((tool.name, kept, tool.suffix))
    first_name, first, _ = results[0]
    for entry in sorted(os.listdir(master_folder)):
        if entry == "LIST":
            continue
        original = os.path.join(master_folder, entry)
        for name, folder, suffix in results:
            if not same_file(os.path.join(folder, entry + suffix), original):
                raise RuntimeError("%s: the backup of %s is not the listing as it was" % (name, entry))
            if not same_file(os.path.join(folder, entry), os.path.join(first, entry)):
                raise RuntimeError("%s and %s leave different %s" % (name, first_name, entry))
    for _, folder, _ in results:
        shutil.rmtree(folder)


# ---------------------------------------------------------------- timing

def rotated(items, round_number):
    """The order of one round: round r starts with item r mod n and goes round."""
    start = round_number % len(items)
    return items[start:] + items[:start]


def timed_rounds(tools, prepare, runs):
    """Runs every tool once per round, `runs` rounds, in rotated order, each
    on what `prepare()` makes (it returns the folder to run in). Every
    round's order and times are kept."""
    rounds = []
    for round_number in range(runs):
        order = rotated(tools, round_number)
        times = {tool.name: tool.run(prepare()) for tool in order}
        rounds.append({"order": [tool.name for tool in order], "times": times})
        log("    round %d of %d done" % (round_number + 1, runs))
    return rounds


def median_times(runs):
    """The medians of wall, user and system time over a list of runs."""
    return {kind: statistics.median(t[kind] for t in runs) for kind in ("wall", "user", "sys")}


def medians_by_tool(rounds):
    return {name: median_times([r["times"][name] for r in rounds]) for name in rounds[0]["times"]}


def series(rounds):
    """What results.json keeps of a set of rounds: the rounds and the medians."""
    return {"rounds": rounds, "times": medians_by_tool(rounds)}


def peak_rss_kb(dravelt, cwd, argument=NAME):
    rss_file = os.path.join(cwd, "..", "rss.txt")
    timed(["/usr/bin/time", "-o", rss_file, "-f", "%M", dravelt, argument], cwd, pty=True)
    with open(rss_file) as kept:
        value = int(kept.read().split()[-1])
    os.remove(rss_file)
    return value


SYNC_CALLS = ("fsync", "fdatasync", "sync", "syncfs", "sync_file_range", "msync")
# sync_file_range with SYNC_FILE_RANGE_WRITE only starts the writeback: it is
# counted, but it is not a wait for the disk.
STARTS_ONLY = ("sync_file_range",)


def waits_per_listing(counted):
    return sum(n for call, n in counted["calls"].items() if call not in STARTS_ONLY) / 1000.0


def sync_calls(command, cwd, scratch):
    """Waits for the disk a command asks for (strace -c -f), by call."""
    summary = os.path.join(scratch, "strace.txt")
    with open(os.path.join(scratch, "strace-output.txt"), "wb") as output:
        sh(["strace", "-f", "-c", "-o", summary, "-e", "trace=" + ",".join(SYNC_CALLS)] + command,
           cwd=cwd, stdout=output, stderr=subprocess.DEVNULL)
    counts = {}
    with open(summary) as table:
        for line in table:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] in SYNC_CALLS and fields[3].isdigit():
                counts[fields[-1]] = int(fields[3])
    os.remove(summary)
    return counts


# ---------------------------------------------------------------- measuring

def generate(scratch, sizes):
    masters = {}
    os.makedirs(scratch, exist_ok=True)
    for label, size in sizes:
        path = os.path.join(scratch, "master-" + label.replace(" ", ""))
        if size <= 64 * MB:
            sh([sys.executable, MAKE, "listing", path, str(size)])
        else:
            # The big listing is the 64 MB one over and over (generating is slow).
            with open(path, "wb") as big, open(masters["64 MB"], "rb") as piece:
                data = piece.read()
                for _ in range((size + len(data) - 1) // len(data)):
                    big.write(data)
        masters[label] = path
    many = os.path.join(scratch, "master-many")
    os.makedirs(many)
    sh([sys.executable, MAKE, "many", many, "1000", "10240", os.path.join(many, "LIST")])
    one = os.path.join(scratch, "master-oneline")
    sh([sys.executable, MAKE, "oneline", one])
    return masters, many, one


def lines_of(path):
    with open(path, "rb") as listing:
        return sum(chunk.count(b"\r") for chunk in iter(lambda: listing.read(1 << 20), b""))


def measure_size(label, master, scratch, args):
    """Checks and times every tool on one listing; its figures."""
    work = os.path.join(scratch, "work")
    cleaned = os.path.join(scratch, "cleaned-" + label.replace(" ", ""))
    tools = listing_tools(args.dravelt, args.floor, scratch, cleaned)
    log("  %s listing: checking that every tool does the same work" % label)
    check_listing_tools(tools, master, cleaned, scratch)
    log("  %s listing: timing" % label)
    rounds = timed_rounds(tools, lambda: (fresh_listing(master, work), work)[1], args.runs)
    os.remove(cleaned)
    fresh_listing(master, work)
    figures = {"label": label, "bytes": os.path.getsize(master), "lines": lines_of(master),
               "rss": peak_rss_kb(args.dravelt, work)}
    figures.update(series(rounds))
    return figures


def measure_many(place, many_master, scratch, args):
    """Checks and times the tools on the 1,000 listings; counts their waits
    for the disk."""
    work = os.path.join(scratch, "work")
    log("  1,000 listings")
    tools = list_tools(args.dravelt)
    check_list_tools(tools, many_master, scratch)
    place["many"] = series(timed_rounds(tools, lambda: (fresh_folder(many_master, work), work)[1], args.runs))
    fresh_folder(many_master, work)
    place["many_rss"] = peak_rss_kb(args.dravelt, work, "@LIST")
    place["fsyncs"] = {}
    for name, command in ((DRAVELT_LIST, [args.dravelt, "@LIST"]), (LOOP, ["bash", "-c", SED_LOOP]),
                          (LOOP_DURABLE, ["bash", "-c", SED_LOOP_DURABLE])):
        fresh_folder(many_master, work)
        counts = {"calls": sync_calls(command, work, scratch)}
        counts["per_listing"] = waits_per_listing(counts)
        place["fsyncs"][name] = counts


def measure_one_line(place, one_master, scratch, args):
    work = os.path.join(scratch, "work")
    log("  one-line listing")
    runs = []
    for _ in range(max(args.runs, 5)):
        fresh_listing(one_master, work)
        runs.append(timed([args.dravelt, NAME], work, pty=True))
    place["one_line"] = {"runs": runs, "times": median_times(runs)}


def measure_place(title, scratch, args, sizes):
    log("== %s: %s" % (title, scratch))
    shutil.rmtree(scratch, ignore_errors=True)
    masters, many_master, one_master = generate(scratch, sizes)
    place = {"title": title, "path": scratch, "fs": file_system(scratch), "sizes": []}
    for label, _ in sizes:
        place["sizes"].append(measure_size(label, masters[label], scratch, args))
    measure_many(place, many_master, scratch, args)
    measure_one_line(place, one_master, scratch, args)
    return place, masters



# ---------------------------------------------------------------- headless runs
#
# dravelt with nothing shown (-q), as scripts and cron run it: the one-line
# listing alone, and `find -exec` over 1,000 one-line listings, against the
# same runs of `sed -i.bak`. The same dravelt runs with its waits for the
# disk skipped (bench/nosync.c preloaded) measure what the fsyncs cost; the
# durable sed runs measure what the same commits cost sed.

QUIET_NOSYNC = "dravelt -q, fsyncs skipped"
ONE_SED = "sed -i.bak"
ONE_SED_DURABLE = "sed -i.BAK, durable"
FIND_QUIET = "find -exec dravelt -q"
FIND_QUIET_NOSYNC = "find -exec dravelt -q, fsyncs skipped"
FIND_SED = "find -exec sed -i.bak"
FIND_SED_DURABLE = "find -exec sed -i.BAK, durable"
TARGET_QUIET_ONE_LINE = 0.003
TARGET_FIND_RATIO = 2.0
DURABLE_SED = "sed -i.BAK '%s' \"$1\" && sync \"$1\" \"$1.BAK\" ." % SED_SCRIPT


def find_exec(command):
    return ["find", ".", "-name", "L????", "-exec"] + command + ["{}", ";"]


def headless_tools(dravelt, nosync):
    skipped = {"LD_PRELOAD": nosync}
    n = NAME
    one_line = [
        Tool(QUIET, lambda cwd: timed([dravelt, "-q", n], cwd), n + ".BAK", n, True),
        Tool(QUIET_NOSYNC, lambda cwd: timed([dravelt, "-q", n], cwd, environment=skipped), n + ".BAK", n, True),
        Tool(ONE_SED, lambda cwd: timed(["sed", "-i.bak", SED_SCRIPT, n], cwd), n + ".bak", n, True),
        Tool(ONE_SED_DURABLE, lambda cwd: timed(["sh", "-c", DURABLE_SED, "sh", n], cwd), n + ".BAK", n, True),
    ]
    loops = [
        ListTool(FIND_QUIET, lambda cwd: timed(find_exec([dravelt, "-q"]), cwd), ".BAK"),
        ListTool(FIND_QUIET_NOSYNC, lambda cwd: timed(find_exec([dravelt, "-q"]), cwd, environment=skipped), ".BAK"),
        ListTool(FIND_SED, lambda cwd: timed(find_exec(["sed", "-i.bak", SED_SCRIPT]), cwd), ".bak"),
        ListTool(FIND_SED_DURABLE, lambda cwd: timed(find_exec(["sh", "-c", DURABLE_SED, "sh"]), cwd), ".BAK"),
    ]
    return one_line, loops


def measure_headless(args, scratch):
    """The headless figures, on the disk: rounds of the one-line runs and of
    the `find -exec` loops, every tool once a round in rotated order."""
    log("== Headless runs: %s" % scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    try:
        one = os.path.join(scratch, "master-oneline")
        sh([sys.executable, MAKE, "oneline", one])
        many = os.path.join(scratch, "master-many-oneline")
        os.makedirs(many)
        for number in range(1000):
            shutil.copy2(one, os.path.join(many, "L%04d" % number))
        one_line, loops = headless_tools(args.dravelt, args.nosync)
        work = os.path.join(scratch, "work")
        log("  one-line listing: checking, then timing")
        check_listing_tools(one_line, one, os.path.join(scratch, "cleaned-oneline"), scratch)
        one_rounds = timed_rounds(one_line, lambda: (fresh_listing(one, work), work)[1], max(args.runs, 15))
        log("  find -exec over 1,000 one-line listings: checking, then timing")
        check_list_tools(loops, many, scratch)
        loop_rounds = timed_rounds(loops, lambda: (fresh_folder(many, work), work)[1], args.runs)
        return {"fs": file_system(scratch), "one_line": series(one_rounds), "find": series(loop_rounds)}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def headless_lines(headless):
    """The report's section on the headless runs."""
    one, loops = headless["one_line"], headless["find"]

    def walls(figures, tool):
        return [r["times"][tool]["wall"] for r in figures["rounds"]]

    def ratios(figures, tool, peer):
        return [ratio(r["times"][tool]["wall"], r["times"][peer]["wall"]) for r in figures["rounds"]]

    def differences(figures, tool, base):
        return [r["times"][tool]["wall"] - r["times"][base]["wall"] for r in figures["rounds"]]

    out = ["## Headless runs (`-q`: nothing drawn)\n",
           "On the disk (%s). Wall times, median [interquartile range] of the rounds; ratios and differences "
           "taken per round. \"fsyncs skipped\": the same run with `bench/nosync.c` preloaded, so that fsync, "
           "fdatasync and sync_file_range return at once (only for measuring); \"durable\": `sed` followed by "
           "`sync` of the listing, its backup and the directory. Every time includes the start of the command by "
           "`bench/pty_run.py` (a fork of the Python harness, then the exec), the same for every tool: the "
           "one-line times are longer than what `perf stat -r` counts for the same runs.\n" % headless["fs"]]
    out.append("One-line listing, %d rounds:\n" % len(one["rounds"]))
    out.append("| run | wall | / `sed -i.bak` |")
    out.append("|---|---|---|")
    for tool in (QUIET, QUIET_NOSYNC, ONE_SED, ONE_SED_DURABLE):
        out.append("| %s | %s | %s |" % (tool, spread_text([w * 1000 for w in walls(one, tool)], " ms"),
                                         spread_text(ratios(one, tool, ONE_SED))))
    out.append("")
    out.append("`find . -name 'L????' -exec ... {} \\;` over 1,000 one-line listings, %d rounds:\n"
               % len(loops["rounds"]))
    out.append("| loop | wall | / the `sed -i.bak` loop |")
    out.append("|---|---|---|")
    for tool in (FIND_QUIET, FIND_QUIET_NOSYNC, FIND_SED, FIND_SED_DURABLE):
        out.append("| %s | %s | %s |" % (tool, spread_text(walls(loops, tool), " s"),
                                         spread_text(ratios(loops, tool, FIND_SED))))
    out.append("")
    out.append("What the waits for the disk cost, per run: dravelt -q %s, durable `sed` %s (one-line rounds); "
               "per listing in the loops: dravelt -q %s, durable `sed` %s.\n"
               % (spread_text([d * 1000 for d in differences(one, QUIET, QUIET_NOSYNC)], " ms"),
                  spread_text([d * 1000 for d in differences(one, ONE_SED_DURABLE, ONE_SED)], " ms"),
                  spread_text([d for d in differences(loops, FIND_QUIET, FIND_QUIET_NOSYNC)], " ms"),
                  spread_text([d for d in differences(loops, FIND_SED_DURABLE, FIND_SED)], " ms")))
    one_median = quartiles(walls(one, QUIET))[1]
    loop_ratio = quartiles(ratios(loops, FIND_QUIET, FIND_SED))[1]
    out.append("| target | figure | |")
    out.append("|---|---|---|")
    out.append("| one-line listing, `dravelt -q`: <= %.0f ms wall | %.3f ms | %s |"
               % (TARGET_QUIET_ONE_LINE * 1000, one_median * 1000,
                  status(one_median <= TARGET_QUIET_ONE_LINE).replace("missed", "**missed**")))
    out.append("| `find -exec dravelt -q`: <= %.1f x the `find -exec sed -i.bak` loop | %.2f | %s |"
               % (TARGET_FIND_RATIO, loop_ratio,
                  status(loop_ratio <= TARGET_FIND_RATIO).replace("missed", "**missed**")))
    out.append("")
    return out

# ---------------------------------------------------------------- line lengths and growth
#
# How the time goes with the lines' length: listings of one line length
# (20, 64 and 200 bytes with their CR LF, every third line removed), dravelt
# live and with -q against durable cp+grep and the floor. And how it goes
# with the listing's size: 512 MB and 2 GB on the disk, dravelt live, where
# the disk has the room (a full run only).

LINE_LENGTHS = (20, 64, 200)
LINE_LENGTH_BYTES = 64 * MB
GROWTH_SIZES = (("512 MB", 512 * MB), ("2 GB", 2048 * MB))
# Files at the largest size while a run is under way: the master, the
# listing, its backup and the rewrite (two thirds of it); and some room.
GROWTH_ROOM = 4.5


def length_tools(dravelt, floor, scratch, cleaned):
    chosen = {tool.name: tool for tool in listing_tools(dravelt, floor, scratch, cleaned)}
    quiet = Tool(QUIET, lambda cwd: timed([dravelt, "-q", NAME], cwd), NAME + ".BAK", NAME, True)
    # The floor last, so that the checks have made the cleaned copy before it runs.
    return [chosen[LIVE], quiet, chosen[CPGREP_DURABLE], chosen[FLOOR]]


def measure_line_lengths(args, scratch):
    """Checks and times the tools on a listing of each line length, on the disk."""
    log("== Lines of one length: %s" % scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    try:
        work = os.path.join(scratch, "work")
        cases = []
        for length in LINE_LENGTHS:
            master = os.path.join(scratch, "master-lines-%d" % length)
            cleaned = os.path.join(scratch, "cleaned-lines-%d" % length)
            sh([sys.executable, MAKE, "lines", master, str(LINE_LENGTH_BYTES), str(length)])
            tools = length_tools(args.dravelt, args.floor, scratch, cleaned)
            log("  %d-byte lines: checking that every tool does the same work, then timing" % length)
            check_listing_tools(tools, master, cleaned, scratch)
            rounds = timed_rounds(tools, lambda: (fresh_listing(master, work), work)[1], args.runs)
            figures = {"length": length, "bytes": os.path.getsize(master), "lines": lines_of(master)}
            figures.update(series(rounds))
            cases.append(figures)
            os.remove(master)
            os.remove(cleaned)
        return {"fs": file_system(scratch), "cases": cases}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def room_for_growth(scratch):
    """None when the disk has room for the largest listing; else why not."""
    probe = scratch
    while not os.path.isdir(probe):
        probe = os.path.dirname(probe)
    free = shutil.disk_usage(probe).free
    needed = GROWTH_ROOM * GROWTH_SIZES[-1][1]
    if free >= needed:
        return None
    return "only %.1f GB free on %s, %.1f GB needed" % (free / 1e9, probe, needed / 1e9)


def measure_growth(args, scratch):
    """dravelt live on the 512 MB and the 2 GB listing, on the disk, one of
    each a round in rotated order; skipped with its reason where the disk has
    no room."""
    skipped = room_for_growth(scratch)
    if skipped:
        log("== Growth to %s skipped: %s" % (GROWTH_SIZES[-1][0], skipped))
        return {"skipped": skipped}
    log("== Growth to %s: %s" % (GROWTH_SIZES[-1][0], scratch))
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    try:
        piece = os.path.join(scratch, "master-64MB")
        sh([sys.executable, MAKE, "listing", piece, str(64 * MB)])
        with open(piece, "rb") as kept:
            data = kept.read()
        masters = {}
        for label, size in GROWTH_SIZES:
            masters[label] = os.path.join(scratch, "master-" + label.replace(" ", ""))
            with open(masters[label], "wb") as big:
                for _ in range((size + len(data) - 1) // len(data)):
                    big.write(data)
        os.remove(piece)
        work = os.path.join(scratch, "work")
        rounds = []
        for round_number in range(args.runs):
            order = rotated([label for label, _ in GROWTH_SIZES], round_number)
            times = {}
            for label in order:
                fresh_listing(masters[label], work)
                times[label] = timed([args.dravelt, NAME], work, pty=True)
            rounds.append({"order": order, "times": times})
            log("    round %d of %d done" % (round_number + 1, args.runs))
        sizes = {label: {"bytes": os.path.getsize(masters[label]), "lines": lines_of(masters[label])}
                 for label, _ in GROWTH_SIZES}
        return {"fs": file_system(scratch), "sizes": sizes, "rounds": rounds}
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def line_lengths_lines(lengths):
    """The report's section on the line lengths."""
    if not lengths:
        return []
    out = ["## Lines of one length\n",
           "Listings of about %d MB on the disk (%s) whose lines are all one length with their CR LF, every "
           "third one removed; every tool once a round in rotated order; rounds: %d. Wall times are the medians "
           "of the rounds, ratios per round: median [interquartile range]. Processor time is user and system "
           "time of dravelt live, per line.\n"
           % (LINE_LENGTH_BYTES // MB, lengths["fs"], len(lengths["cases"][0]["rounds"]))]
    out.append("| line length | lines | dravelt live | dravelt `-q` | durable `cp`+`grep` | the floor | "
               "live / durable `cp`+`grep` | live / the floor | `-q` / live | processor time per line |")
    out.append("|---" * 10 + "|")
    for case in lengths["cases"]:
        per_round = lambda tool, peer: [ratio(r["times"][tool]["wall"], r["times"][peer]["wall"])
                                        for r in case["rounds"]]
        live = case["times"][LIVE]
        out.append("| %d bytes | %s | %s | %s | %s | %s | %s | %s | %s | %.0f ns |" % (
            case["length"], "{:,}".format(case["lines"]),
            *(seconds(wall(case, tool)) for tool in (LIVE, QUIET, CPGREP_DURABLE, FLOOR)),
            spread_text(per_round(LIVE, CPGREP_DURABLE)), spread_text(per_round(LIVE, FLOOR)),
            spread_text(per_round(QUIET, LIVE)), (live["user"] + live["sys"]) / case["lines"] * 1e9))
    out.append("")
    return out


def measure_many_alone(args, scratch):
    """The 1,000 listings of 10 KB named in one list file, alone, on the disk:
    timed against the sed -i loops, their waits for the disk counted."""
    log("== 1,000 listings of 10 KB: %s" % scratch)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    try:
        many = os.path.join(scratch, "master-many")
        os.makedirs(many)
        sh([sys.executable, MAKE, "many", many, "1000", "10240", os.path.join(many, "LIST")])
        place = {"fs": file_system(scratch)}
        measure_many(place, many, scratch, args)
        return place
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def many_lines(many):
    """The report's section on the 1,000 listings measured alone."""
    if not many:
        return []
    rounds = many["many"]["rounds"]
    per_round = lambda peer: [ratio(r["times"][DRAVELT_LIST]["wall"], r["times"][peer]["wall"]) for r in rounds]
    goal = next(t.goal for t in TARGETS if t.size == MANY)
    out = ["## `@LIST`: 1,000 listings of 10 KB\n",
           "On the disk (%s); every tool once a round in rotated order; rounds: %d. Wall times are the medians of "
           "the rounds, ratios per round: median [interquartile range].\n" % (many["fs"], len(rounds))]
    out.append("| run | wall | dravelt / it | waits for the disk per listing |")
    out.append("|---" * 4 + "|")
    for tool in (DRAVELT_LIST, LOOP, LOOP_DURABLE):
        versus = "" if tool == DRAVELT_LIST else spread_text(per_round(tool))
        out.append("| %s | %s | %s | %.2f |" % (tool, seconds(wall(many["many"], tool)), versus,
                                               many["fsyncs"][tool]["per_listing"]))
    out.append("")
    out.append("Target: dravelt @LIST <= %.2fx the durable loop; measured %s." % (goal, spread_text(per_round(LOOP_DURABLE))))
    out.append("")
    return out


def growth_lines(growth):
    """The report's section on the growth to the largest size."""
    if not growth:
        return []
    small, large = (label for label, _ in GROWTH_SIZES)
    out = ["## Growth to %s\n" % large]
    if growth.get("skipped"):
        out.append("Not measured in this run: %s.\n" % growth["skipped"])
        return out
    sizes = growth["sizes"]

    def per_line(label, kind, run):
        return run[label][kind] / sizes[label]["lines"] * 1e9

    out.append("dravelt, display live, on the disk (%s): the %s listing (%s lines) and the %s one (%s lines, the "
               "same entries over again), one run of each a round in rotated order; rounds: %d. Times per line in "
               "ns, medians of the rounds; the ratio of the two sizes' figures per round: median [interquartile "
               "range].\n" % (growth["fs"], small, "{:,}".format(sizes[small]["lines"]), large,
                               "{:,}".format(sizes[large]["lines"]), len(growth["rounds"])))
    out.append("| per line | %s | %s | %s / %s |" % (small, large, large, small))
    out.append("|---|---|---|---|")
    for kind, text in (("wall", "wall"), ("user", "user"), ("sys", "system")):
        values = {label: [per_line(label, kind, r["times"]) for r in growth["rounds"]] for label in (small, large)}
        ratios = [ratio(b, a) for a, b in zip(values[small], values[large])]
        out.append("| %s | %.1f ns | %.1f ns | %s |" % (text, statistics.median(values[small]),
                                                        statistics.median(values[large]), spread_text(ratios)))
    out.append("")
    out.append("| target | figure | |")
    out.append("|---|---|---|")
    for kind, text in (("user", "user"), ("sys", "system")):
        ratios = [ratio(per_line(large, kind, r["times"]), per_line(small, kind, r["times"])) for r in growth["rounds"]]
        out.append("| %s time per line at %s within 10 %% of %s's | %s | %s |"
                   % (text, large, small, spread_text(ratios), "met" if quartiles(ratios)[1] <= 1.10 else "**missed**"))
    out.append("")
    return out


# ---------------------------------------------------------------- the profile

def profile_text(dravelt, scratch, master):
    """Where the time goes: perf's flat profile of a display-live run of the
    shipped build."""
    if shutil.which("perf") is None:
        return "(perf is not installed here: no profile taken)\n"
    cwd = os.path.join(scratch, "profile")
    fresh_listing(master, cwd)
    data = os.path.join(scratch, "perf.data")
    try:
        timed(["perf", "record", "-q", "-o", data, dravelt, NAME], cwd, pty=True)
        report = subprocess.run(["perf", "report", "-i", data, "--no-children", "--stdio", "--sort", "dso,symbol"],
                                capture_output=True, text=True, check=False).stdout
    except (subprocess.CalledProcessError, RuntimeError):
        return "(perf could not record here)\n"
    finally:
        shutil.rmtree(cwd, ignore_errors=True)
        if os.path.exists(data):
            os.remove(data)
    lines = [line.rstrip() for line in report.splitlines() if "%" in line and not line.startswith("#")]
    lines = [re.sub(r"\s+-\s*(-\s*)?$", "", line) for line in lines]
    return "```\n" + "\n".join(line[:110] for line in lines[:30]) + "\n```\n"


# ---------------------------------------------------------------- figures

def machine():
    cpu = output_of(["sh", "-c", "lscpu | sed -n 's/^Model name: *//p' | head -1"]) or platform.processor()
    memory = output_of(["sh", "-c", "awk '/MemTotal/ {printf \"%.1f GB\", $2/1048576}' /proc/meminfo"])
    compiler = output_of(["sh", "-c", "c++ --version | head -1"])
    return cpu, os.cpu_count(), memory, platform.release(), compiler


def file_system(path):
    found = output_of(["findmnt", "-n", "-o", "SOURCE,FSTYPE,OPTIONS", "-T", path])
    found = found or output_of(["df", "-T", path])
    return " ".join(found.splitlines()[0].split()) if found else "(unknown file system)"


def ratio(value, base):
    return value / base if base > 0 else float("nan")


def quartiles(values):
    """First quartile, median and third quartile, interpolated linearly
    between the sorted values (one value is all three)."""
    ordered = sorted(values)

    def at(fraction):
        position = fraction * (len(ordered) - 1)
        low = int(position)
        high = min(low + 1, len(ordered) - 1)
        return ordered[low] + (ordered[high] - ordered[low]) * (position - low)

    return at(0.25), at(0.5), at(0.75)


def spread_text(values, unit=""):
    """The median and, in brackets, the interquartile range: `0.77 [0.75-0.78]`."""
    low, middle, high = quartiles(values)
    digits = "%.3f" if unit else "%.2f"
    return (digits + "%s [" + digits + "-" + digits + "]") % (middle, unit, low, high)


def is_memory(place):
    return place["title"].startswith("In memory")


def size_of(place, label):
    if label == MANY:
        return place["many"]
    return next((s for s in place["sizes"] if s["label"] == label), None)


def largest(place):
    return place["sizes"][-1]


def wall(figures, tool):
    return figures["times"][tool]["wall"]


def fixed_cost(place):
    """The one-line run's medians: what every dravelt run costs whatever the listing."""
    return place["one_line"]["times"]


def dravelt_of(label, tool=None):
    return tool or (DRAVELT_LIST if label == MANY else LIVE)


def round_ratios(place, label, peer, net=False, tool=None):
    """dravelt's time over the peer's in each round (display live, or the
    run `tool`); net: the fixed cost taken off dravelt's time first."""
    figures = size_of(place, label)
    minus = fixed_cost(place)["wall"] if net else 0.0
    tool = dravelt_of(label, tool)
    return [ratio(r["times"][tool]["wall"] - minus, r["times"][peer]["wall"]) for r in figures["rounds"]]


def measured(place, target):
    """Whether the rounds of the target's listing timed both of its runs."""
    figures = size_of(place, target.size)
    return all(name in r["times"] for r in figures["rounds"] for name in (dravelt_of(target.size, target.tool),
                                                                        target.peer))


def median_ratio(place, label, peer):
    return quartiles(round_ratios(place, label, peer))[1]


def targets_of(place):
    return [target for target in TARGETS if target.memory == is_memory(place)]


def goal_of(place, label, peer):
    return next((t.goal for t in targets_of(place) if (t.size, t.peer, t.tool) == (label, peer, None)), None)


def target_text(target):
    where = "`@LIST` (1,000 listings of 10 KB)" if target.size == MANY else target.size
    who = "`%s`" % target.tool if target.tool else "dravelt"
    return "%s: %s <= %.2f x %s" % (where, who, target.goal, PEER_TEXT[target.peer])


def status(met):
    return "met" if met else "missed"


def target_rows(place):
    """(target's text, figure, status: met, missed, reported or not
    measured, the Target or None) for one place."""
    rows = []
    for target in targets_of(place):
        if size_of(place, target.size) is None:
            rows.append((target_text(target), "(--quick)", "not measured", None))
            continue
        if not measured(place, target):
            rows.append((target_text(target), "(not timed in these rounds)", "not measured", None))
            continue
        values = round_ratios(place, target.size, target.peer, tool=target.tool)
        rows.append((target_text(target), spread_text(values), status(quartiles(values)[1] <= target.goal), target))
    fsyncs = place.get("fsyncs", {})
    if fsyncs and not is_memory(place):
        rows.append(("`@LIST`: waits for the disk per listing (reported; the durable loop's in brackets)",
                     "%.1f (%.1f)" % (waits_per_listing(fsyncs[DRAVELT_LIST]), waits_per_listing(fsyncs[LOOP_DURABLE])),
                     "reported", None))
    rss = max([s["rss"] for s in place["sizes"]] + [place["many_rss"]])
    rows.append(("peak RSS <= 8 MB at every size", "%d KB" % rss, status(rss <= TARGET_RSS_KB), None))
    one_line = [run["wall"] for run in place["one_line"]["runs"]]
    rows.append(("one-line run <= %.2f s" % TARGET_ONE_LINE, spread_text(one_line, " s"),
                 status(fixed_cost(place)["wall"] <= TARGET_ONE_LINE), None))
    return rows


# ---------------------------------------------------------------- the chart

def chart_bars(places):
    """(group, label, per-round ratios, target or None) for the chart: the
    largest listing against every peer, every other target, and @LIST."""
    bars = []
    for place in places:
        group = "in memory (tmpfs)" if is_memory(place) else "on the disk"
        shown = [(largest(place)["label"], peer) for peer in PEERS]
        shown += [(t.size, t.peer) for t in targets_of(place)
                  if t.size != MANY and t.tool is None and size_of(place, t.size) is not None
                  and (t.size, t.peer) not in shown]
        shown += [(MANY, LOOP), (MANY, LOOP_DURABLE)]
        for label, peer in shown:
            bars.append((group, "%s, %s" % (label, peer), round_ratios(place, label, peer),
                         goal_of(place, label, peer)))
    return bars


def write_chart(path, places):
    """A horizontal bar per ratio (dravelt's time over the peer's; below 1
    dravelt is faster): the median of the rounds, the interquartile range as
    an error bar, and the target as a mark where there is one."""
    bars = [(group, label, quartiles(values), target) for group, label, values, target in chart_bars(places)]
    label_width, plot_width, bar_height, gap, top = 300, 420, 16, 6, 40
    groups = []
    for group, *_ in bars:
        if group not in groups:
            groups.append(group)
    height = top + len(bars) * (bar_height + gap) + len(groups) * 24 + 40
    scale_max = max(2.0, min(8.0, max((b[2][2] for b in bars if b[2][2] == b[2][2]), default=1.0) * 1.1))
    x_of = lambda value: label_width + plot_width * min(value, scale_max) / scale_max
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="12">'
           % (label_width + plot_width + 170, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="10" y="20" font-size="14" font-weight="bold">dravelt\'s time / the peer\'s time, per round '
           '(display live; below 1: dravelt faster)</text>']
    y = top
    colours = {"on the disk": "#4a6fa5", "in memory (tmpfs)": "#6aa56a"}
    for group in groups:
        out.append('<text x="10" y="%d" font-weight="bold">%s</text>' % (y + 14, group))
        y += 24
        for bar_group, label, (low, middle, high), target in bars:
            if bar_group != group:
                continue
            out.append('<text x="%d" y="%d" text-anchor="end">%s</text>' % (label_width - 8, y + 12, label))
            if middle == middle:
                missed = target is not None and middle > target
                out.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="%s"/>'
                           % (label_width, y, x_of(middle) - label_width, bar_height,
                              "#c0504d" if missed else colours.get(group, "#888")))
                centre = y + bar_height / 2
                out.append('<path d="M%.1f %.1fH%.1fM%.1f %.1fV%.1fM%.1f %.1fV%.1f" stroke="#222" fill="none"/>'
                           % (x_of(low), centre, x_of(high), x_of(low), centre - 4, centre + 4,
                              x_of(high), centre - 4, centre + 4))
                text_x = max(x_of(middle), x_of(high), x_of(target) if target is not None else 0) + 4
                out.append('<text x="%.1f" y="%d">%.2f [%.2f-%.2f]%s</text>'
                           % (text_x, y + 12, middle, low, high,
                              "" if target is None else " (target %.2f)" % target))
            if target is not None:
                out.append('<line x1="%.1f" x2="%.1f" y1="%d" y2="%d" stroke="black" stroke-width="2"/>'
                           % (x_of(target), x_of(target), y - 2, y + bar_height + 2))
            y += bar_height + gap
    out.append('<line x1="%.1f" x2="%.1f" y1="%d" y2="%d" stroke="#444" stroke-dasharray="4,3"/>'
               % (x_of(1.0), x_of(1.0), top, y))
    for tick in range(0, int(scale_max) + 1):
        out.append('<text x="%.1f" y="%d" text-anchor="middle" fill="#444">%d</text>' % (x_of(tick), y + 16, tick))
    out.append('<text x="10" y="%d" fill="#444">Bar: the median of the per-round ratios; whiskers: their '
               'interquartile range; red: a target missed; black mark: the target.</text>' % (y + 34))
    out.append("</svg>")
    with open(path, "w") as chart:
        chart.write("\n".join(out) + "\n")


# ---------------------------------------------------------------- the report

def seconds(value):
    return "%.3f s" % value


def size_table(place, out):
    names = [LIVE, REDIRECTED] + PEERS
    out.append("Medians of the rounds:\n")
    out.append("| listing | " + " | ".join(names) + " | peak RSS of dravelt |")
    out.append("|---" * (len(names) + 2) + "|")
    for size in place["sizes"]:
        out.append("| %s | %s | %d KB |" % (size["label"], " | ".join(seconds(wall(size, n)) for n in names),
                                             size["rss"]))
    out.append("")
    out.append("Ratios per round, median [interquartile range]:\n")
    out.append("| listing | dravelt / `sed -i` | / durable `sed -i` | / `cp`+`grep` | / durable `cp`+`grep` | "
               "/ the floor | net of the fixed cost / `sed -i` | net / `cp`+`grep` |")
    out.append("|---" * 8 + "|")
    for size in place["sizes"]:
        label = size["label"]
        ratios = [spread_text(round_ratios(place, label, peer)) for peer in PEERS]
        # Net figures only where the fixed cost is small beside the rest.
        if size["bytes"] >= 64 * MB:
            ratios += [spread_text(round_ratios(place, label, peer, net=True)) for peer in (SED, CPGREP)]
        else:
            ratios += ["-", "-"]
        out.append("| %s | %s |" % (label, " | ".join(ratios)))
    out.append("")


def many_text(place):
    many = place["many"]
    return ("1,000 listings of 10 KB: `dravelt @LIST` (display live) %.3f s; the `sed -i` loop %.3f s (ratio %s); "
            "the durable loop %.3f s (ratio %s); peak RSS %d KB.\n" % (
                wall(many, DRAVELT_LIST), wall(many, LOOP), spread_text(round_ratios(place, MANY, LOOP)),
                wall(many, LOOP_DURABLE), spread_text(round_ratios(place, MANY, LOOP_DURABLE)), place["many_rss"]))


def fsyncs_text(place):
    return ("Calls that commit to the disk over the 1,000 listings (strace -c -f): " + "; ".join(
        "%s %s (%.1f waits per listing)" % (name, ", ".join("%d %s" % (n, call) for call, n in
                                                            sorted(f["calls"].items())) or "none",
                                            waits_per_listing(f)) for name, f in place["fsyncs"].items()) +
            "; `sync_file_range` only starts the writeback and is not counted as a wait. dravelt's order "
            "of commits: the backup's data and its directory entry are on disk before the listing is "
            "renamed over, then the rewrite's data; the rename's own directory sync waits for the next "
            "listing's backup sync in the same directory, which covers it (the last one is made at the "
            "end), so three per listing; the durable loop's single `sync` of the directory commits both "
            "of its renames at once, after the listing is already replaced.\n")


def cpu_text(place):
    size = largest(place)
    t = size["times"][LIVE]
    one = fixed_cost(place)
    per_line = lambda value: value / size["lines"] * 1e9
    return ("- The %s run (%d lines), display live: wall %.3f s, user %.3f s, system %.3f s; %.0f ns of wall time "
            "and %.0f ns of processor time per line (%.0f ns and %.0f ns without the one-line run's %.3f s wall, "
            "%.3f s user, %.3f s system). `cp`+`grep`: wall %.3f s, user %.3f s, system %.3f s."
            % (size["label"], size["lines"], t["wall"], t["user"], t["sys"], per_line(t["wall"]),
               per_line(t["user"] + t["sys"]), per_line(t["wall"] - one["wall"]),
               per_line(t["user"] + t["sys"] - one["user"] - one["sys"]), one["wall"], one["user"], one["sys"],
               wall(size, CPGREP), size["times"][CPGREP]["user"], size["times"][CPGREP]["sys"]))


def off_processor(times):
    """Wall time in which the run neither computed nor worked in the kernel:
    waits for the disk and sleeps."""
    return max(0.0, times["wall"] - times["user"] - times["sys"])


def split_text(times):
    return "%.3f s (user %.3f s, system %.3f s, off the processor %.3f s)" % (
        times["wall"], times["user"], times["sys"], off_processor(times))


def ratio_missed_text(place, target, text, figure):
    """Where dravelt's time goes beyond the peer's, for one missed ratio target."""
    figures = size_of(place, target.size)
    d = figures["times"][dravelt_of(target.size, target.tool)]
    p = figures["times"][target.peer]
    one = fixed_cost(place)
    beyond = "%+.3f s user, %+.3f s system, %+.3f s off the processor" % (
        d["user"] - p["user"], d["sys"] - p["sys"], off_processor(d) - off_processor(p))
    if target.size == MANY:
        per_item = "%.2f ms of wall time per listing" % ((d["wall"] - one["wall"]) / 1000 * 1e3)
    else:
        per_item = "%.0f ns of processor time per line" % (
            (d["user"] + d["sys"] - one["user"] - one["sys"]) / figures["lines"] * 1e9)
    # At the median ratio r, the goal g asks for dravelt's time times g / r.
    needed = d["wall"] * (1 - target.goal / quartiles(round_ratios(place, target.size, target.peer,
                                                                    tool=target.tool))[1])
    return ("- %s (%s): dravelt %s, of it the fixed cost %.3f s; beyond it %s. %s: %s. dravelt beyond the "
            "peer: %s. At the median ratio, meeting it takes %.3f s less (%.0f %% of dravelt's time)%s." % (
                text, figure, split_text(d), one["wall"], per_item, target.peer, split_text(p), beyond, needed,
                100 * needed / d["wall"], ", more than the fixed cost itself" if needed > one["wall"] > 0 else ""))


def missed_text(place):
    """For each missed target: the figure, and for a ratio where dravelt's
    time goes against the peer's."""
    out = []
    for text, figure, verdict, target in target_rows(place):
        if verdict != "missed":
            continue
        if target is not None:
            out.append(ratio_missed_text(place, target, text, figure))
        else:
            out.append("- %s: %s." % (text, figure))
    return out


def machine_lines(context):
    cpu, cores, memory, kernel, compiler = machine()
    out = ["## Machine\n",
           "- CPU: %s, %d logical processors (shared with other work while this ran)" % (cpu, cores),
           "- Memory: %s" % memory,
           "- Kernel: Linux %s" % kernel,
           "- Compiler: %s; the shipped build: Release (-O3, link-time optimisation), write-behind into reserved "
           "space and read-ahead on; the floor: `cc -O2`" % compiler]
    for place in context["places"]:
        out.append("- %s: `%s` on %s" % (place["title"], place["path"], place["fs"]))
    out.append("- Rounds: %d for each listing size and for the 1,000 listings, in each place. In a round every "
               "tool runs once, one after another; the order is rotated from round to round: with n tools, round "
               "r (from 0) starts with tool r mod n of the list and goes round, so no tool is always first. Each "
               "run on a fresh copy of the listing alone (no old backup), written out to the disk (`sync`) before "
               "the run; display live means a pseudo-terminal of 80x25 cells that is read as a terminal would"
               % context["runs"])
    out.append("- Ratios: taken per round, dravelt's wall time in a round divided by the peer's wall time in the "
               "same round, so a slow moment of the machine weighs on both; shown as the median of the rounds' "
               "ratios and, in brackets, their interquartile range (first to third quartile, interpolated "
               "between rounds). Each target is judged on the median ratio. Absolute times are the medians of "
               "the rounds\n")
    return out


def peers_lines():
    return ["The peers: `sed -i.bak '%s' L`; `cp -p L L.BAK && grep -vF 'Uploaded by:' L.BAK > L`; and both "
            "made durable as dravelt is, by `sync` of what they wrote: `sed -i.BAK '%s' L && sync L L.BAK .` and "
            "`cp -p L L.BAK && sync L.BAK . && grep -vF 'Uploaded by:' L.BAK > L && sync L` (the same commits in "
            "the same order as dravelt). For the 1,000 listings: the `sed -i` loop, and the same loop with "
            "`sync` of each listing, its backup and the directory.\n" % (SED_SCRIPT, SED_SCRIPT),
            "The floor (`bench/floor.c`) is the least that leaves a durable backup and a durable cleaned "
            "listing: it reads the listing (in the page cache) and writes its bytes to a new backup file, in "
            "blocks of 256 KiB, and fsyncs it; then it writes the cleaned bytes, taken from a cleaned copy made "
            "beforehand and read into the page cache before the run, to a new file and fsyncs that. No "
            "filtering, no display, no rename, no directory fsync, nothing removed; it takes its turn in every "
            "round as one more tool.\n",
            "Every dravelt run has a fixed cost (the one-line run): start, title screen and the growing "
            "window's animation, whose retrace delays sleep as the original program does. \"Net\" figures "
            "subtract its median from each round's dravelt time.\n"]


def place_lines(place):
    out = ["## %s\n" % place["title"]]
    size_table(place, out)
    out.append(many_text(place))
    if place.get("fsyncs"):
        out.append(fsyncs_text(place))
    one = fixed_cost(place)
    out.append("One-line listing, display live: %s over %d runs (medians: user %.3f s, system %.3f s).\n"
               % (spread_text([run["wall"] for run in place["one_line"]["runs"]], " s"),
                  len(place["one_line"]["runs"]), one["user"], one["sys"]))
    out.append(cpu_text(place) + "\n")
    out.append("### Targets (%s)\n" % place["title"].lower())
    out.append("Judged on the median of the per-round ratios; the interquartile range in brackets.\n")
    out.append("| target | figure | |")
    out.append("|---|---|---|")
    for text, figure, verdict, _ in target_rows(place):
        out.append("| %s | %s | %s |" % (text, figure, "**missed**" if verdict == "missed" else verdict))
    out.append("")
    return out


def missed_lines(places):
    missed = [(place["title"], missed_text(place)) for place in places]
    if not any(lines for _, lines in missed):
        return []
    out = ["## The targets missed: where the time goes\n"]
    for title, lines in missed:
        if lines:
            out.append("%s:\n" % title)
            out.extend(lines)
            out.append("")
    out.append("The times are the medians of the rounds. Off the processor is wall time spent neither computing "
               "nor in the kernel: waits for the disk (the fsyncs) and the fixed cost's sleeps (the window's "
               "animation, which sleeps as the program's display requires). The system time is the page cache's "
               "work on the bytes: reading the listing, writing its copy, reading the copy and writing the "
               "rewrite, as `cp`+`grep` and the floor do; `sed -i` renames the listing to its backup and so moves "
               "about half the bytes. See the profile below for the processor side.\n")
    return out


def write_results(path, context):
    out = ["# dravelt benchmark results\n",
           "Written by `bench/run` on %s. Do not edit by hand; run `bench/run` again%s.\n"
           % (context["date"], " (this was `bench/run --quick`: no 512 MB listing)" if context["quick"] else "")]
    out += machine_lines(context)
    out += peers_lines()
    out.append("![Ratios of dravelt's time to each peer's](ratios.svg)\n")
    for place in context["places"]:
        out += place_lines(place)
    out += missed_lines(context["places"])
    out += line_lengths_lines(context.get("lengths"))
    out += growth_lines(context.get("growth"))
    out += instructions.lines_text(context.get("instructions"))
    if context.get("headless"):
        out += headless_lines(context["headless"])
    out.append("## Profile\n")
    with open(os.path.join(HERE, "PROFILE.md")) as notes:
        out.append(notes.read().strip() + "\n")
    out.append("### perf, the shipped build now: display-live run on the %s\n" % context["profile_label"])
    out.append(context["profile"])
    with open(path, "w") as results:
        results.write("\n".join(out))


# ---------------------------------------------------------------- main

def report_again(kept_results, chart, results):
    with open(kept_results) as kept:
        context = json.load(kept)
    if context.get("format") != FORMAT:
        sys.exit("bench: %s has no per-round figures (an older bench/run wrote it): run bench/run again"
                 % kept_results)
    write_chart(chart, context["places"])
    write_results(results, context)


def measure_all(args, sizes):
    """Every place's figures, and the profile of the largest listing, in
    memory where there is a place there (no disk waits in it)."""
    scratches = [("On the disk", args.disk_scratch)]
    if os.path.isdir(os.path.dirname(args.memory_scratch)):
        scratches.append(("In memory (tmpfs)", args.memory_scratch))
    places = []
    profile, profile_label = "", ""
    try:
        for title, scratch in scratches:
            place, masters = measure_place(title, scratch, args, sizes)
            places.append(place)
            if title.startswith("In memory") or not profile:
                label = sizes[-1][0]
                profile = profile_text(args.dravelt, scratch, masters[label])
                profile_label = "%s listing, %s" % (label, title.lower())
            shutil.rmtree(scratch, ignore_errors=True)
    finally:
        for _, scratch in scratches:
            shutil.rmtree(scratch, ignore_errors=True)
    return places, profile, profile_label


def count_instructions(args):
    """Instructions per line (bench/instructions.py), where valgrind is installed."""
    if shutil.which("valgrind") is None:
        log("== valgrind is not installed: instructions per line not counted")
        return None
    log("== Instructions per line (callgrind)")
    try:
        return instructions.measure(args.dravelt, args.disk_scratch)
    finally:
        shutil.rmtree(args.disk_scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dravelt", required=True)
    parser.add_argument("--floor", required=True, help="the floor program built from bench/floor.c")
    parser.add_argument("--results", required=True)
    parser.add_argument("--quick", action="store_true", help="skip the 512 MB listing")
    parser.add_argument("--runs", type=int, default=9, help="rounds per size (every tool once a round)")
    parser.add_argument("--disk-scratch", default=os.path.join(ROOT, "build", "bench-scratch"))
    parser.add_argument("--memory-scratch", default="/dev/shm/dravelt-bench")
    parser.add_argument("--report-only", action="store_true", help="RESULTS.md and the chart again from results.json")
    parser.add_argument("--nosync", required=True, help="the preload built from bench/nosync.c")
    parser.add_argument("--headless", action="store_true",
                        help="only the headless runs, put into the kept results.json and its report")
    parser.add_argument("--only", choices=("lengths", "growth", "many"), action="append",
                        help="only this case (lengths: lines of one length; growth: 512 MB and 2 GB; many: "
                             "@LIST over 1,000 listings of 10 KB, on the disk), its "
                             "section printed and its figures written beside --results as cases.json; the kept "
                             "results stay as they are (may be given twice)")
    args = parser.parse_args()
    if args.runs < 1:
        parser.error("--runs must be at least 1")
    args.dravelt = os.path.abspath(args.dravelt)
    args.floor = os.path.abspath(args.floor)
    args.nosync = os.path.abspath(args.nosync)
    folder = os.path.dirname(os.path.abspath(args.results))
    kept_results = os.path.join(folder, "results.json")
    chart = os.path.join(folder, "ratios.svg")
    if args.report_only:
        report_again(kept_results, chart, args.results)
        return
    if args.only:
        cases = {}
        if "lengths" in args.only:
            cases["lengths"] = measure_line_lengths(args, args.disk_scratch)
        if "growth" in args.only:
            cases["growth"] = measure_growth(args, args.disk_scratch)
        if "many" in args.only:
            cases["many"] = measure_many_alone(args, args.disk_scratch)
        os.makedirs(os.path.join(ROOT, "build"), exist_ok=True)
        kept_cases = os.path.join(ROOT, "build", "bench-cases.json")
        with open(kept_cases, "w") as kept:
            json.dump(cases, kept, indent=1)
        print("\n".join(line_lengths_lines(cases.get("lengths")) + growth_lines(cases.get("growth")) +
                        many_lines(cases.get("many"))))
        log("Figures written to %s" % kept_cases)
        return
    if args.headless:
        with open(kept_results) as kept:
            context = json.load(kept)
        context["headless"] = measure_headless(args, args.disk_scratch)
        with open(kept_results, "w") as kept:
            json.dump(context, kept, indent=1)
        report_again(kept_results, chart, args.results)
        log("Headless results written to %s" % args.results)
        return

    sizes = [("1 MB", MB), ("64 MB", 64 * MB)]
    if not args.quick:
        sizes.append(("512 MB", 512 * MB))
    places, profile, profile_label = measure_all(args, sizes)
    headless = measure_headless(args, args.disk_scratch)
    lengths = measure_line_lengths(args, args.disk_scratch)
    growth = {"skipped": "`bench/run --quick`"} if args.quick else measure_growth(args, args.disk_scratch)
    context = {"format": FORMAT, "places": places, "runs": args.runs, "quick": args.quick, "profile": profile,
               "profile_label": profile_label, "headless": headless, "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M"),
               "lengths": lengths, "growth": growth, "instructions": count_instructions(args)}
    with open(kept_results, "w") as kept:
        json.dump(context, kept, indent=1)
    write_chart(chart, places)
    write_results(args.results, context)
    log("Results written to %s and %s" % (args.results, chart))


if __name__ == "__main__":
    main()
