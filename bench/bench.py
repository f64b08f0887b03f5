#!/usr/bin/env python3
"""Times dravelt against sed -i and cp -p + grep -vF, each also made durable
with sync; writes RESULTS.md, results.json and ratios.svg.

Run through bench/run, which builds the binary and checks the tools first.
"""

import argparse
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

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PTY_RUN = os.path.join(HERE, "pty_run.py")
MAKE = os.path.join(HERE, "make_listings.py")
MB = 1 << 20
NAME = "LISTING"
SED_SCRIPT = "/Uploaded by:/d"

# The tools, by the names the tables use.
LIVE = "dravelt, display live"
REDIRECTED = "dravelt, output redirected"
SED = "sed -i"
SED_DURABLE = "sed -i, durable"
CPGREP = "cp -p + grep -vF"
CPGREP_DURABLE = "cp -p + grep -vF, durable"
LOOP = "sed -i loop"
LOOP_DURABLE = "sed -i loop, durable"
DRAVELT_LIST = "dravelt @LIST"

# Targets, display live.
TARGET_MEMORY_SED = 0.75      # tmpfs, 512 MB and 64 MB net of the fixed cost
TARGET_MEMORY_CPGREP = 1.0    # tmpfs, 512 MB
TARGET_MEMORY_LIST = 0.5      # tmpfs, @LIST against the sed loop
TARGET_DISK_CPGREP = 1.0      # disk, 512 MB against the durable cp+grep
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

def timed(command, cwd, pty=False, stdout_path=None):
    """Wall, user and system seconds of one run (the exit status must be 0)."""
    arguments = [sys.executable, PTY_RUN]
    if pty:
        arguments.append("--pty")
    if stdout_path:
        arguments += ["--stdout", stdout_path]
    result = subprocess.run(arguments + ["--"] + command, cwd=cwd, capture_output=True, text=True, check=True)
    wall, _, status, received, user, system = result.stdout.split()
    if int(status) != 0:
        raise RuntimeError("%s ended with %s" % (" ".join(command), status))
    if pty and int(received) == 0:
        raise RuntimeError("%s drew nothing on the terminal" % " ".join(command))
    return {"wall": float(wall), "user": float(user), "sys": float(system)}


def shell(script):
    return ["sh", "-c", script]


def listing_tools(dravelt, scratch):
    """(name, function(cwd) -> times, backup name) for one listing."""
    redirected = os.path.join(scratch, "redirected-output.txt")
    n = NAME
    return [
        (LIVE, lambda cwd: timed([dravelt, n], cwd, pty=True), n + ".BAK"),
        (REDIRECTED, lambda cwd: timed([dravelt, n], cwd, stdout_path=redirected), n + ".BAK"),
        (SED, lambda cwd: timed(["sed", "-i.bak", SED_SCRIPT, n], cwd), n + ".bak"),
        (SED_DURABLE, lambda cwd: timed(shell("sed -i.BAK '%s' %s && sync %s %s.BAK ." % (SED_SCRIPT, n, n, n)), cwd),
         n + ".BAK"),
        (CPGREP, lambda cwd: timed(shell("cp -p %s %s.BAK && grep -vF 'Uploaded by:' %s.BAK > %s" % ((n,) * 4)), cwd),
         n + ".BAK"),
        # The same commits in the same order as dravelt: the backup and its
        # directory entry, then the rewritten listing.
        (CPGREP_DURABLE, lambda cwd: timed(shell(
            "cp -p %s %s.BAK && sync %s.BAK . && grep -vF 'Uploaded by:' %s.BAK > %s && sync %s" % ((n,) * 6)), cwd),
         n + ".BAK"),
    ]


SED_LOOP = "for f in L????; do sed -i.bak '%s' \"$f\"; done" % SED_SCRIPT
SED_LOOP_DURABLE = "for f in L????; do sed -i.BAK '%s' \"$f\" && sync \"$f\" \"$f.BAK\" . || exit 1; done" % SED_SCRIPT


def list_tools(dravelt):
    """(name, function(cwd) -> times, backup suffix) for the 1,000 listings."""
    return [
        (DRAVELT_LIST, lambda cwd: timed([dravelt, "@LIST"], cwd, pty=True), ".BAK"),
        (LOOP, lambda cwd: timed(["bash", "-c", SED_LOOP], cwd), ".bak"),
        (LOOP_DURABLE, lambda cwd: timed(["bash", "-c", SED_LOOP_DURABLE], cwd), ".BAK"),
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


# ---------------------------------------------------------------- checks

def same_file(left, right):
    return filecmp.cmp(left, right, shallow=False)


def same_stamp(left, right):
    return os.stat(left).st_mtime_ns == os.stat(right).st_mtime_ns


def check_listing_tools(tools, master, scratch):
    """Every tool leaves the same listing and a backup equal to the original."""
    reference = None
    kept = os.path.join(scratch, "reference-listing")
    for name, run, backup in tools:
        cwd = os.path.join(scratch, "check")
        fresh_listing(master, cwd)
        run(cwd)
        listing = os.path.join(cwd, NAME)
        backup_path = os.path.join(cwd, backup)
        if not same_file(backup_path, master) or not same_stamp(backup_path, master):
            raise RuntimeError("%s: the backup is not the listing as it was" % name)
        if reference is None:
            shutil.copyfile(listing, kept)
            reference = name
        elif not same_file(listing, kept):
            raise RuntimeError("%s and %s leave different listings" % (name, reference))
    shutil.rmtree(os.path.join(scratch, "check"), ignore_errors=True)
    os.remove(kept)


def check_list_tools(tools, master_folder, scratch):
    """Every tool backs up and cleans every listing the same way."""
    results = []
    for name, run, suffix in tools:
        cwd = os.path.join(scratch, "check-many")
        fresh_folder(master_folder, cwd)
        run(cwd)
        kept = os.path.join(scratch, "check-%d" % len(results))
        shutil.rmtree(kept, ignore_errors=True)
        os.rename(cwd, kept)
        results.append((name, kept, suffix))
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

def alternate(tools, prepare, runs):
    """Runs every tool `runs` times, one after another in turn; the medians
    of wall, user and system time."""
    times = {name: [] for name, *_ in tools}
    for round_number in range(runs):
        for name, run, *_ in tools:
            times[name].append(run(prepare()))
        log("    round %d of %d done" % (round_number + 1, runs))
    return {name: {kind: statistics.median(t[kind] for t in values) for kind in ("wall", "user", "sys")}
            for name, values in times.items()}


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


def measure_place(title, scratch, args, sizes):
    log("== %s: %s" % (title, scratch))
    shutil.rmtree(scratch, ignore_errors=True)
    masters, many_master, one_master = generate(scratch, sizes)
    tools = listing_tools(args.dravelt, scratch)
    place = {"title": title, "path": scratch, "fs": file_system(scratch), "sizes": []}
    work = os.path.join(scratch, "work")
    for label, _ in sizes:
        log("  %s listing: checking that every tool does the same work" % label)
        check_listing_tools(tools, masters[label], scratch)
        log("  %s listing: timing" % label)
        medians = alternate(tools, lambda m=masters[label]: (fresh_listing(m, work), work)[1], args.runs)
        fresh_listing(masters[label], work)
        rss = peak_rss_kb(args.dravelt, work)
        place["sizes"].append({"label": label, "bytes": os.path.getsize(masters[label]),
                               "lines": lines_of(masters[label]), "times": medians, "rss": rss})

    log("  1,000 listings")
    many_tools = list_tools(args.dravelt)
    check_list_tools(many_tools, many_master, scratch)
    place["many"] = alternate(many_tools, lambda: (fresh_folder(many_master, work), work)[1], args.runs)
    fresh_folder(many_master, work)
    place["many_rss"] = peak_rss_kb(args.dravelt, work, "@LIST")
    place["fsyncs"] = {}
    if shutil.which("strace"):
        redirected = os.path.join(scratch, "redirected-output.txt")
        for name, command in ((DRAVELT_LIST, [args.dravelt, "@LIST"]), (LOOP, ["bash", "-c", SED_LOOP]),
                              (LOOP_DURABLE, ["bash", "-c", SED_LOOP_DURABLE])):
            fresh_folder(many_master, work)
            counts = sync_calls(command, work, scratch)
            place["fsyncs"][name] = {"calls": counts}
            place["fsyncs"][name]["per_listing"] = waits_per_listing(place["fsyncs"][name])
        if os.path.exists(redirected):
            os.remove(redirected)

    log("  one-line listing")
    one_line = []
    for _ in range(max(args.runs, 5)):
        fresh_listing(one_master, work)
        one_line.append(timed([args.dravelt, NAME], work, pty=True))
    place["one_line"] = {kind: statistics.median(t[kind] for t in one_line) for kind in ("wall", "user", "sys")}
    return place, masters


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


# ---------------------------------------------------------------- the report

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


def verdict(ok):
    return "met" if ok else "**missed**"


def is_memory(place):
    return place["title"].startswith("In memory")


def size_of(place, label):
    return next((s for s in place["sizes"] if s["label"] == label), None)


def largest(place):
    return place["sizes"][-1]


def wall(size, tool):
    return size["times"][tool]["wall"]


def net_ratio(place, size, peer):
    """dravelt's time without its fixed cost (the one-line run), against a peer."""
    return ratio(wall(size, LIVE) - place["one_line"]["wall"], wall(size, peer))


def target_rows(place, quick):
    """(target, figure, met or None when not measured) for one place."""
    rows = []
    big = size_of(place, "512 MB")
    mid = size_of(place, "64 MB")
    many = place["many"]
    if is_memory(place):
        if big:
            r = ratio(wall(big, LIVE), wall(big, SED))
            rows.append(("512 MB: dravelt <= %.2f x `sed -i`" % TARGET_MEMORY_SED, "%.2f" % r, r <= TARGET_MEMORY_SED))
            r = ratio(wall(big, LIVE), wall(big, CPGREP))
            rows.append(("512 MB: dravelt <= %.2f x `cp`+`grep`" % TARGET_MEMORY_CPGREP, "%.2f" % r,
                         r <= TARGET_MEMORY_CPGREP))
        else:
            rows.append(("512 MB targets", "not measured (--quick)", None))
        if mid:
            r = net_ratio(place, mid, SED)
            rows.append(("64 MB net of the fixed cost: dravelt <= %.2f x `sed -i`" % TARGET_MEMORY_SED, "%.2f" % r,
                         r <= TARGET_MEMORY_SED))
        r = ratio(many[DRAVELT_LIST]["wall"], many[LOOP]["wall"])
        rows.append(("`@LIST` of 1,000: dravelt <= %.2f x the `sed -i` loop" % TARGET_MEMORY_LIST, "%.2f" % r,
                     r <= TARGET_MEMORY_LIST))
    else:
        if big:
            r = ratio(wall(big, LIVE), wall(big, CPGREP_DURABLE))
            rows.append(("512 MB: dravelt <= %.2f x durable `cp`+`grep`" % TARGET_DISK_CPGREP, "%.2f" % r,
                         r <= TARGET_DISK_CPGREP))
            rows.append(("512 MB: dravelt / durable `sed -i` (reported)",
                         "%.2f" % ratio(wall(big, LIVE), wall(big, SED_DURABLE)), None))
        else:
            rows.append(("512 MB targets", "not measured (--quick)", None))
        fsyncs = place.get("fsyncs", {})
        if fsyncs:
            rows.append(("`@LIST`: waits for the disk per listing (reported; the durable loop's in brackets)",
                         "%.1f (%.1f)" % (waits_per_listing(fsyncs[DRAVELT_LIST]), waits_per_listing(fsyncs[LOOP_DURABLE])),
                         None))
    rss = max([s["rss"] for s in place["sizes"]] + [place["many_rss"]])
    rows.append(("peak RSS <= 8 MB at every size", "%d KB" % rss, rss <= TARGET_RSS_KB))
    one = place["one_line"]["wall"]
    rows.append(("one-line run <= %.2f s" % TARGET_ONE_LINE, "%.3f s" % one, one <= TARGET_ONE_LINE))
    return rows


def chart_bars(places):
    """(group, label, ratio, target or None) for the chart."""
    bars = []
    for place in places:
        group = "on the disk" if not is_memory(place) else "in memory (tmpfs)"
        size = largest(place)
        memory = is_memory(place)
        for peer, target in ((SED, TARGET_MEMORY_SED if memory and size["label"] == "512 MB" else None),
                             (SED_DURABLE, None),
                             (CPGREP, TARGET_MEMORY_CPGREP if memory and size["label"] == "512 MB" else None),
                             (CPGREP_DURABLE, TARGET_DISK_CPGREP if not memory and size["label"] == "512 MB" else None)):
            bars.append((group, "%s, %s" % (size["label"], peer), ratio(wall(size, LIVE), wall(size, peer)), target))
        mid = size_of(place, "64 MB")
        if mid:
            bars.append((group, "64 MB net, %s" % SED, net_ratio(place, mid, SED), TARGET_MEMORY_SED if memory else None))
        many = place["many"]
        bars.append((group, "@LIST, %s" % LOOP, ratio(many[DRAVELT_LIST]["wall"], many[LOOP]["wall"]),
                     TARGET_MEMORY_LIST if memory else None))
        bars.append((group, "@LIST, %s" % LOOP_DURABLE, ratio(many[DRAVELT_LIST]["wall"], many[LOOP_DURABLE]["wall"]),
                     None))
    return bars


def write_chart(path, places):
    """A horizontal bar per ratio (dravelt's time over the peer's; below 1
    dravelt is faster), with the target as a mark where there is one."""
    bars = chart_bars(places)
    label_width, plot_width, bar_height, gap, top = 300, 420, 16, 6, 40
    groups = []
    for group, *_ in bars:
        if group not in groups:
            groups.append(group)
    height = top + len(bars) * (bar_height + gap) + len(groups) * 24 + 40
    scale_max = max(2.0, min(8.0, max((b[2] for b in bars if b[2] == b[2]), default=1.0) * 1.1))
    x_of = lambda value: label_width + plot_width * min(value, scale_max) / scale_max
    out = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" font-size="12">'
           % (label_width + plot_width + 80, height),
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="10" y="20" font-size="14" font-weight="bold">dravelt\'s time / the peer\'s time (display live; '
           'below 1: dravelt faster)</text>']
    y = top
    colours = {"on the disk": "#4a6fa5", "in memory (tmpfs)": "#6aa56a"}
    for group in groups:
        out.append('<text x="10" y="%d" font-weight="bold">%s</text>' % (y + 14, group))
        y += 24
        for bar_group, label, value, target in bars:
            if bar_group != group:
                continue
            out.append('<text x="%d" y="%d" text-anchor="end">%s</text>' % (label_width - 8, y + 12, label))
            if value == value:
                missed = target is not None and value > target
                out.append('<rect x="%d" y="%d" width="%.1f" height="%d" fill="%s"/>'
                           % (label_width, y, x_of(value) - label_width, bar_height,
                              "#c0504d" if missed else colours.get(group, "#888")))
                out.append('<text x="%.1f" y="%d">%.2f%s</text>' % (x_of(value) + 4, y + 12, value,
                                                                    "" if target is None else
                                                                    " (target %.2f)" % target))
            if target is not None:
                out.append('<line x1="%.1f" x2="%.1f" y1="%d" y2="%d" stroke="black" stroke-width="2"/>'
                           % (x_of(target), x_of(target), y - 2, y + bar_height + 2))
            y += bar_height + gap
    out.append('<line x1="%.1f" x2="%.1f" y1="%d" y2="%d" stroke="#444" stroke-dasharray="4,3"/>'
               % (x_of(1.0), x_of(1.0), top, y))
    for tick in range(0, int(scale_max) + 1):
        out.append('<text x="%.1f" y="%d" text-anchor="middle" fill="#444">%d</text>' % (x_of(tick), y + 16, tick))
    out.append('<text x="10" y="%d" fill="#444">Red: a target missed; black mark: the target.</text>' % (y + 34))
    out.append("</svg>")
    with open(path, "w") as chart:
        chart.write("\n".join(out) + "\n")


def seconds(value):
    return "%.3f s" % value


def size_table(place, out):
    names = [LIVE, REDIRECTED, SED, SED_DURABLE, CPGREP, CPGREP_DURABLE]
    out.append("| listing | " + " | ".join(names) + " | peak RSS of dravelt |")
    out.append("|---" * (len(names) + 2) + "|")
    for size in place["sizes"]:
        out.append("| %s | %s | %d KB |" % (size["label"], " | ".join(seconds(wall(size, n)) for n in names),
                                             size["rss"]))
    out.append("")
    out.append("| listing | dravelt / `sed -i` | / durable `sed -i` | / `cp`+`grep` | / durable `cp`+`grep` | "
               "net of the fixed cost / `sed -i` | net / `cp`+`grep` |")
    out.append("|---" * 7 + "|")
    for size in place["sizes"]:
        live = wall(size, LIVE)
        # Net figures only where the fixed cost is small beside the rest.
        net = ("%.2f | %.2f" % (net_ratio(place, size, SED), net_ratio(place, size, CPGREP))
               if size["bytes"] >= 64 * MB else "- | -")
        out.append("| %s | %.2f | %.2f | %.2f | %.2f | %s |" % (
            size["label"], ratio(live, wall(size, SED)), ratio(live, wall(size, SED_DURABLE)),
            ratio(live, wall(size, CPGREP)), ratio(live, wall(size, CPGREP_DURABLE)), net))
    out.append("")


def cpu_text(place):
    size = largest(place)
    t = size["times"][LIVE]
    one = place["one_line"]
    per_line = lambda value: value / size["lines"] * 1e9
    return ("- The %s run (%d lines), display live: wall %.3f s, user %.3f s, system %.3f s; %.0f ns of wall time "
            "and %.0f ns of processor time per line (%.0f ns and %.0f ns without the one-line run's %.3f s wall, "
            "%.3f s user, %.3f s system). `cp`+`grep`: wall %.3f s, user %.3f s, system %.3f s."
            % (size["label"], size["lines"], t["wall"], t["user"], t["sys"], per_line(t["wall"]),
               per_line(t["user"] + t["sys"]), per_line(t["wall"] - one["wall"]),
               per_line(t["user"] + t["sys"] - one["user"] - one["sys"]), one["wall"], one["user"], one["sys"],
               wall(size, CPGREP), size["times"][CPGREP]["user"], size["times"][CPGREP]["sys"]))


def missed_text(place, quick):
    """For each missed target: where dravelt's time goes, against the peer's."""
    out = []
    one = place["one_line"]
    for target, figure, met in target_rows(place, quick):
        if met is not False:
            continue
        if target.startswith("512 MB") or target.startswith("64 MB"):
            size = size_of(place, "512 MB" if target.startswith("512 MB") else "64 MB")
            peer = SED if "sed" in target else CPGREP_DURABLE if "durable" in target else CPGREP
            goal = float(re.search(r"<= ([0-9.]+)", target).group(1))
            d, p = size["times"][LIVE], size["times"][peer]
            fixed = one["wall"] if not target.startswith("64 MB") else 0.0
            allowed = goal * p["wall"] + (one["wall"] if target.startswith("64 MB") else 0.0)
            out.append("- %s (%s): dravelt %.3f s, of it the fixed cost %.3f s; beyond it user %.3f s and "
                       "system %.3f s of processor time (%.0f ns per line), against %s's %.3f s wall, user %.3f s, "
                       "system %.3f s. Meeting it takes %.3f s less%s." % (
                           target, figure, d["wall"], one["wall"], d["user"] - one["user"], d["sys"] - one["sys"],
                           (d["user"] + d["sys"] - one["user"] - one["sys"]) / size["lines"] * 1e9, peer, p["wall"],
                           p["user"], p["sys"], d["wall"] - allowed,
                           ", more than the fixed cost itself" if d["wall"] - allowed > fixed > 0 else ""))
        else:
            out.append("- %s: %s." % (target, figure))
    return out


def write_results(path, context):
    c = context
    places = c["places"]
    cpu, cores, memory, kernel, compiler = machine()
    out = ["# dravelt benchmark results\n",
           "Written by `bench/run` on %s. Do not edit by hand; run `bench/run` again%s.\n"
           % (c["date"], " (this was `bench/run --quick`: no 512 MB listing)" if c["quick"] else ""),
           "## Machine\n",
           "- CPU: %s, %d logical processors (shared with other work while this ran)" % (cpu, cores),
           "- Memory: %s" % memory,
           "- Kernel: Linux %s" % kernel,
           "- Compiler: %s; the shipped build: Release (-O3, link-time optimisation), write-behind into reserved "
           "space and read-ahead on" % compiler]
    for place in places:
        out.append("- %s: `%s` on %s" % (place["title"], place["path"], place["fs"]))
    out.append("- Runs: %d per tool and size, taking turns, medians shown; each run on a fresh copy of the listing "
               "alone (no old backup), written out to the disk (`sync`) before the run; display live means a "
               "pseudo-terminal of 80x25 cells that is read as a terminal would\n" % c["runs"])
    out.append("The peers: `sed -i.bak '%s' L`; `cp -p L L.BAK && grep -vF 'Uploaded by:' L.BAK > L`; and both "
               "made durable as dravelt is, by `sync` of what they wrote: `sed -i.BAK '%s' L && sync L L.BAK .` and "
               "`cp -p L L.BAK && sync L.BAK . && grep -vF 'Uploaded by:' L.BAK > L && sync L` (the same commits in "
               "the same order as dravelt). For the 1,000 listings: the `sed -i` loop, and the same loop with "
               "`sync` of each listing, its backup and the directory.\n" % (SED_SCRIPT, SED_SCRIPT))
    out.append("Every dravelt run has a fixed cost (the one-line run): start, title screen and the growing window's "
               "animation, whose retrace delays sleep as the original program does. \"Net\" figures subtract it.\n")
    out.append("![Ratios of dravelt's time to each peer's](ratios.svg)\n")
    for place in places:
        out.append("## %s\n" % place["title"])
        size_table(place, out)
        many = place["many"]
        out.append("1,000 listings of 10 KB: `dravelt @LIST` (display live) %.3f s; the `sed -i` loop %.3f s "
                   "(ratio %.2f); the durable loop %.3f s (ratio %.2f); peak RSS %d KB.\n" % (
                       many[DRAVELT_LIST]["wall"], many[LOOP]["wall"],
                       ratio(many[DRAVELT_LIST]["wall"], many[LOOP]["wall"]), many[LOOP_DURABLE]["wall"],
                       ratio(many[DRAVELT_LIST]["wall"], many[LOOP_DURABLE]["wall"]), place["many_rss"]))
        if place.get("fsyncs"):
            out.append("Calls that commit to the disk over the 1,000 listings (strace -c -f): " + "; ".join(
                "%s %s (%.1f waits per listing)" % (name, ", ".join("%d %s" % (n, call) for call, n in
                                                                    sorted(f["calls"].items())) or "none",
                                                    waits_per_listing(f)) for name, f in place["fsyncs"].items()) +
                       "; `sync_file_range` only starts the writeback and is not counted as a wait. dravelt's four "
                       "per listing are what its order of commits needs: the backup's data and its directory entry "
                       "are on disk before the listing is renamed over, then the rewrite's data and its entry; the "
                       "durable loop's single `sync` of the directory commits both of its renames at once, after "
                       "the listing is already replaced.\n")
        one = place["one_line"]
        out.append("One-line listing, display live: %.3f s (user %.3f s, system %.3f s).\n"
                   % (one["wall"], one["user"], one["sys"]))
        out.append(cpu_text(place) + "\n")
        out.append("### Targets (%s)\n" % place["title"].lower())
        out.append("| target | figure | |")
        out.append("|---|---|---|")
        for target, figure, met in target_rows(place, c["quick"]):
            out.append("| %s | %s | %s |" % (target, figure, "reported" if met is None else verdict(met)))
        out.append("")
    missed = [(place["title"], missed_text(place, c["quick"])) for place in places]
    if any(lines for _, lines in missed):
        out.append("## The targets missed: where the time goes\n")
        for title, lines in missed:
            if lines:
                out.append("%s:\n" % title)
                out.extend(lines)
                out.append("")
        out.append("The system time is the page cache's work on the bytes: reading the listing, writing its copy, "
                   "reading the copy and writing the rewrite, as `cp`+`grep` do; `sed -i` renames the listing to "
                   "its backup and so moves about half the bytes. The fixed cost is the window's animation, "
                   "which sleeps as the program's display requires. See the profile below for the processor "
                   "side.\n")
    out.append("## Profile\n")
    with open(os.path.join(HERE, "PROFILE.md")) as notes:
        out.append(notes.read().strip() + "\n")
    out.append("### perf, the shipped build now: display-live run on the %s\n" % c["profile_label"])
    out.append(c["profile"])
    with open(path, "w") as results:
        results.write("\n".join(out))


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dravelt", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--quick", action="store_true", help="skip the 512 MB listing")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--disk-scratch", default=os.path.join(ROOT, "build", "bench-scratch"))
    parser.add_argument("--memory-scratch", default="/dev/shm/dravelt-bench")
    parser.add_argument("--report-only", action="store_true", help="RESULTS.md and the chart again from results.json")
    args = parser.parse_args()
    args.dravelt = os.path.abspath(args.dravelt)
    folder = os.path.dirname(os.path.abspath(args.results))
    kept_results = os.path.join(folder, "results.json")
    chart = os.path.join(folder, "ratios.svg")
    if args.report_only:
        with open(kept_results) as kept:
            context = json.load(kept)
        write_chart(chart, context["places"])
        write_results(args.results, context)
        return

    sizes = [("1 MB", MB), ("64 MB", 64 * MB)]
    if not args.quick:
        sizes.append(("512 MB", 512 * MB))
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
                # The profile of the largest listing, in memory where there is one (no disk waits in it).
                label = sizes[-1][0]
                profile = profile_text(args.dravelt, scratch, masters[label])
                profile_label = "%s listing, %s" % (label, title.lower())
            shutil.rmtree(scratch, ignore_errors=True)
    finally:
        for _, scratch in scratches:
            shutil.rmtree(scratch, ignore_errors=True)

    context = {"places": places, "runs": args.runs, "quick": args.quick, "profile": profile,
               "profile_label": profile_label, "date": datetime.datetime.now().strftime("%Y-%m-%d %H:%M")}
    with open(kept_results, "w") as kept:
        json.dump(context, kept, indent=1)
    write_chart(chart, places)
    write_results(args.results, context)
    log("Results written to %s and %s" % (args.results, chart))


if __name__ == "__main__":
    main()
