#!/usr/bin/env python3
"""Times dravelt against sed -i.bak and cp -p + grep -vF; writes RESULTS.md.

Run through bench/run, which builds the binaries first.
"""

import argparse
import datetime
import filecmp
import json
import os
import platform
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
MARKER_SED = "/Uploaded by:/d"

# Targets on the 64 MB and 512 MB listings, display live.
TARGET_SED = 0.75
TARGET_CPGREP = 1.0
TARGET_LIST = 0.5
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
    """Seconds of one run (the exit status must be 0)."""
    arguments = [sys.executable, PTY_RUN]
    if pty:
        arguments.append("--pty")
    if stdout_path:
        arguments += ["--stdout", stdout_path]
    result = subprocess.run(arguments + ["--"] + command, cwd=cwd, capture_output=True, text=True, check=True)
    seconds, _, status, received = result.stdout.split()
    if int(status) != 0:
        raise RuntimeError("%s ended with %s" % (" ".join(command), status))
    if pty and int(received) == 0:
        raise RuntimeError("%s drew nothing on the terminal" % " ".join(command))
    return float(seconds)


def listing_tools(dravelt, dravelt_wb, scratch):
    """(name, function(cwd) -> seconds, backup name) for one listing."""
    redirected = os.path.join(scratch, "redirected-output.txt")
    return [
        ("dravelt, display live", lambda cwd: timed([dravelt, NAME], cwd, pty=True), NAME + ".BAK"),
        ("dravelt write-behind, display live", lambda cwd: timed([dravelt_wb, NAME], cwd, pty=True), NAME + ".BAK"),
        ("dravelt, output redirected", lambda cwd: timed([dravelt, NAME], cwd, stdout_path=redirected), NAME + ".BAK"),
        ("sed -i.bak", lambda cwd: timed(["sed", "-i.bak", MARKER_SED, NAME], cwd), NAME + ".bak"),
        ("cp -p + grep -vF", lambda cwd: timed(
            ["sh", "-c", 'cp -p %s %s.BAK && grep -vF "Uploaded by:" %s.BAK > %s' % ((NAME,) * 4)], cwd), NAME + ".BAK"),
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
    for name, run, backup in tools:
        cwd = os.path.join(scratch, "check")
        fresh_listing(master, cwd)
        run(cwd)
        listing = os.path.join(cwd, NAME)
        backup_path = os.path.join(cwd, backup)
        if not same_file(backup_path, master) or not same_stamp(backup_path, master):
            raise RuntimeError("%s: the backup is not the listing as it was" % name)
        kept = os.path.join(scratch, "reference-listing")
        if reference is None:
            shutil.copyfile(listing, kept)
            reference = name
        elif not same_file(listing, kept):
            raise RuntimeError("%s and %s leave different listings" % (name, reference))
    shutil.rmtree(os.path.join(scratch, "check"), ignore_errors=True)


def check_list_tools(tools, master_folder, scratch):
    results = []
    for name, run in tools:
        cwd = os.path.join(scratch, "check-many")
        fresh_folder(master_folder, cwd)
        run(cwd)
        kept = os.path.join(scratch, "check-" + str(len(results)))
        shutil.rmtree(kept, ignore_errors=True)
        os.rename(cwd, kept)
        results.append((name, kept))
    (first_name, first), (second_name, second) = results
    for entry in sorted(os.listdir(master_folder)):
        if entry == "LIST":
            continue
        original = os.path.join(master_folder, entry)
        for name, folder, backup in ((first_name, first, entry + ".BAK"), (second_name, second, entry + ".bak")):
            if not same_file(os.path.join(folder, backup), original):
                raise RuntimeError("%s: the backup of %s is not the listing as it was" % (name, entry))
        if not same_file(os.path.join(first, entry), os.path.join(second, entry)):
            raise RuntimeError("%s and %s leave different %s" % (first_name, second_name, entry))
    for _, folder in results:
        shutil.rmtree(folder)


# ---------------------------------------------------------------- timing

def alternate(tools, prepare, runs):
    """Runs every tool `runs` times, one after another in turn; medians."""
    times = {name: [] for name, *_ in tools}
    for round_number in range(runs):
        for name, run, *_ in tools:
            cwd = prepare()
            times[name].append(run(cwd))
        log("    round %d of %d done" % (round_number + 1, runs))
    return {name: statistics.median(values) for name, values in times.items()}


def peak_rss_kb(dravelt, cwd):
    rss_file = os.path.join(cwd, "..", "rss.txt")
    timed(["/usr/bin/time", "-o", rss_file, "-f", "%M", dravelt, NAME], cwd, pty=True)
    with open(rss_file) as kept:
        value = int(kept.read().split()[-1])
    os.remove(rss_file)
    return value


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


def profile_text(dravelt, scratch, master_small):
    """Where the time goes now: perf's flat profile of a display-live run
    (the shipped build, the 64 MB listing)."""
    if shutil.which("perf") is None:
        return "(perf is not installed here: no profile taken)\n"
    cwd = os.path.join(scratch, "profile")
    fresh_listing(master_small, cwd)
    data = os.path.join(scratch, "perf.data")
    try:
        timed(["perf", "record", "-q", "-o", data, dravelt, NAME], cwd, pty=True)
        report = subprocess.run(["perf", "report", "-i", data, "--no-children", "--stdio", "--sort", "dso,symbol"],
                                capture_output=True, text=True, check=False).stdout
    except (subprocess.CalledProcessError, RuntimeError):
        return "(perf could not record here)\n"
    lines = [line.rstrip() for line in report.splitlines() if "%" in line and not line.startswith("#")]
    return "```\n" + "\n".join(line[:110] for line in lines[:30]) + "\n```\n"


def lines_of(path):
    with open(path, "rb") as listing:
        return sum(chunk.count(b"\r") for chunk in iter(lambda: listing.read(1 << 20), b""))


def why_text(c):
    """Where the time of the missed targets goes, from the figures above."""
    out = ["## Why the listing targets are missed, and what it would take\n"]
    fixed = c["animation"]
    disk = next((p for p in c["places"] if p["title"].startswith("On the disk")), None)
    memory = next((p for p in c["places"] if p["title"].startswith("In memory")), None)
    for size in (memory or disk)["sizes"]:
        if not size["targeted"]:
            continue
        m = size["medians"]
        live, wb, sed = m["dravelt, display live"], m["dravelt write-behind, display live"], m["sed -i.bak"]
        lines = size["lines"]
        text = ("- %s (%d lines), in memory: dravelt %.3f s against sed %.3f s. Of it: the fixed cost %.3f s; "
                "writing 512-byte blocks through one by one %.3f s (the write-behind build takes %.3f s); "
                "the rest, %.0f ns per line, is the work per line: `ReadLine` (one new text per line, as its "
                "interface gives it), the marker search, `WriteLine`, and the five console operations the "
                "display asks for after every line (cursor, colours, label, the number's text)."
                % (size["label"], lines, live, sed, fixed, live - wb, wb, (wb - fixed) / lines * 1e9))
        if disk:
            on_disk = next(d for d in disk["sizes"] if d["label"] == size["label"])
            text += (" On the disk the same run takes %.3f s: %.3f s more, waiting for the backup and then the "
                     "listing to be committed (fsync) before the run may go on or end; sed and cp+grep wait for "
                     "no disk." % (on_disk["medians"]["dravelt, display live"],
                                   on_disk["medians"]["dravelt, display live"] - live))
        out.append(text)
    if disk and memory:
        out.append("- 1,000 listings: %.3f s on the disk against %.3f s in memory. Each listing commits its "
                   "backup, the backup's new directory entry and the listing: 3,000 waits for the disk. In "
                   "memory the target is met (ratio %.2f)." % (disk["many"]["dravelt"], memory["many"]["dravelt"],
                                                                ratio(memory["many"]["dravelt"], memory["many"]["sed"])))
    out.append("")
    out.append("What it would take: (1) on the disk, nothing short of dropping the commits, which the program "
               "requires (the backup must be on the disk before the listing is rewritten), so against tools "
               "that only fill the page cache the disk targets cannot be met; (2) in memory, switching "
               "write-behind on (the figures of the write-behind build; it needs a decision on the test "
               "`Writing.NothingReachesTheFileBeforeABlockIsFull`, which reads the file while the program "
               "writes it), and then roughly halving the work per line: inlining across the modules (LTO) "
               "for the console path, a `ReadLine` that fills the caller's text instead of making a new one, "
               "and a console print that skips the per-print bookkeeping when nothing but the row's cells "
               "change; (3) the fixed cost of the window animation stays, as it belongs to the program's "
               "display.\n")
    return "\n".join(out)


def write_results(path, context):
    c = context
    cpu, cores, memory, kernel, compiler = machine()
    out = []
    out.append("# dravelt benchmark results\n")
    out.append("Written by `bench/run` on %s. Do not edit by hand; run `bench/run` again.\n"
               % datetime.datetime.now().strftime("%Y-%m-%d %H:%M"))
    out.append("## Machine\n")
    out.append("- CPU: %s, %d logical processors (the machine is shared; the build uses -j2)" % (cpu, cores))
    out.append("- Memory: %s" % memory)
    out.append("- Kernel: Linux %s" % kernel)
    out.append("- Compiler: %s, Release build (-O3)" % compiler)
    for place in c["places"]:
        out.append("- %s: `%s` on %s" % (place["title"], place["path"], place["fs"]))
    out.append("- Runs: %d per tool and size, alternating between the tools, medians shown; each run on a fresh "
               "copy of the listing alone (no old backup), written out to the disk (`sync`) before the run\n" % c["runs"])
    out.append("`dravelt` commits its files as the program requires: closing a written file waits for it to be on "
               "the disk (fsync, and the directory of a new file), and the backup is on the disk before the listing "
               "is opened for writing. `sed` and `cp`+`grep` leave their data in the page cache. Every dravelt "
               "run also has a fixed cost of about %.2f s (the one-line run below): start, title screen and "
               "above all the growing window's animation, whose retrace delays sleep as the original program "
               "does.\n" % c["animation"])
    out.append("`dravelt write-behind` is the same program built with `-DDRAVELT_WRITE_BEHIND=1`: its DOS layer "
               "then also buffers writes, in space reserved on disk first (fallocate). The shipped build reads "
               "ahead only (see below).\n")
    for place in c["places"]:
        out.append("## %s\n" % place["title"])
        names = place["tool_names"]
        out.append("| listing | " + " | ".join(names) + " | dravelt / sed | dravelt / cp+grep | peak RSS of dravelt |")
        out.append("|---" * (len(names) + 4) + "|")
        for size in place["sizes"]:
            medians = size["medians"]
            live = medians["dravelt, display live"]
            cells = ["%.3f s" % medians[name] for name in names]
            out.append("| %s | %s | %.2f | %.2f | %d KB |" % (
                size["label"], " | ".join(cells), ratio(live, medians["sed -i.bak"]),
                ratio(live, medians["cp -p + grep -vF"]), size["rss"]))
        out.append("")
        many = place["many"]
        out.append("1,000 listings of 10 KB: `dravelt @LIST` (display live) %.3f s, the `sed -i.bak` loop %.3f s, "
                   "ratio %.2f (write-behind build: %.3f s, ratio %.2f).\n" % (
                       many["dravelt"], many["sed"], ratio(many["dravelt"], many["sed"]),
                       many["dravelt_wb"], ratio(many["dravelt_wb"], many["sed"])))
        out.append("One-line listing, display live, window animation included: %.3f s (median).\n"
                   % place["one_line"])
        out.append("### Targets (%s)\n" % place["title"])
        out.append("| target | figure | |")
        out.append("|---|---|---|")
        for size in place["sizes"]:
            if not size["targeted"]:
                continue
            medians = size["medians"]
            live = medians["dravelt, display live"]
            to_sed = ratio(live, medians["sed -i.bak"])
            to_cpgrep = ratio(live, medians["cp -p + grep -vF"])
            out.append("| %s: dravelt <= %.2f x sed | %.2f | %s |" % (size["label"], TARGET_SED, to_sed,
                                                                   verdict(to_sed <= TARGET_SED)))
            out.append("| %s: dravelt <= %.2f x cp+grep | %.2f | %s |" % (size["label"], TARGET_CPGREP, to_cpgrep,
                                                                       verdict(to_cpgrep <= TARGET_CPGREP)))
        to_loop = ratio(many["dravelt"], many["sed"])
        out.append("| @LIST over 1,000 listings <= %.2f x sed loop | %.2f | %s |" % (TARGET_LIST, to_loop,
                                                                                   verdict(to_loop <= TARGET_LIST)))
        rss = max(size["rss"] for size in place["sizes"])
        out.append("| peak RSS <= 8 MB at every size | %d KB | %s |" % (rss, verdict(rss <= TARGET_RSS_KB)))
        out.append("| one-line run <= %.2f s | %.3f s | %s |\n" % (TARGET_ONE_LINE, place["one_line"],
                                                                verdict(place["one_line"] <= TARGET_ONE_LINE)))
    out.append(why_text(c))
    if c["skipped_large"]:
        out.append("The 512 MB listing was skipped (--quick): these figures do not decide the targets on it.\n")
    out.append("## Profile\n\n")
    with open(os.path.join(HERE, "PROFILE.md")) as before:
        out.append(before.read().strip() + "\n")
    out.append("### After: perf, display-live run on the 64 MB listing (%s)\n" % c["profile_place"])
    out.append(c["profile"])
    with open(path, "w") as results:
        results.write("\n".join(out))


# ---------------------------------------------------------------- main

def generate(scratch, sizes):
    masters = {}
    os.makedirs(scratch, exist_ok=True)
    for label, size in sizes:
        path = os.path.join(scratch, "master-" + label.replace(" ", ""))
        if size <= 64 * MB:
            sh([sys.executable, MAKE, "listing", path, str(size)])
        else:
            # The big listing is the 64 MB one over and over (generating is slow).
            unit = masters.get("64 MB")
            with open(path, "wb") as big, open(unit, "rb") as piece:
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


def measure_place(title, scratch, args, sizes):
    log("== %s: %s" % (title, scratch))
    shutil.rmtree(scratch, ignore_errors=True)
    masters, many_master, one_master = generate(scratch, sizes)
    tools = listing_tools(args.dravelt, args.dravelt_writebehind, scratch)
    place = {"title": title, "path": scratch, "fs": file_system(scratch), "sizes": [],
             "tool_names": [name for name, *_ in tools]}
    work = os.path.join(scratch, "work")
    for label, _ in sizes:
        log("  %s listing: checking that every tool does the same work" % label)
        check_listing_tools(tools, masters[label], scratch)
        log("  %s listing: timing" % label)
        medians = alternate(tools, lambda m=masters[label]: (fresh_listing(m, work), work)[1], args.runs)
        fresh_listing(masters[label], work)
        rss = peak_rss_kb(args.dravelt, work)
        place["sizes"].append({"label": label, "medians": medians, "rss": rss, "targeted": label != "1 MB",
                               "lines": lines_of(masters[label])})
    log("  1,000 listings")
    list_tools = [
        ("dravelt", lambda cwd: timed([args.dravelt, "@LIST"], cwd, pty=True)),
        ("sed", lambda cwd: timed(["bash", "-c", "for f in L????; do sed -i.bak '%s' \"$f\"; done" % MARKER_SED], cwd)),
    ]
    check_list_tools(list_tools, many_master, scratch)
    list_tools.append(("dravelt_wb", lambda cwd: timed([args.dravelt_writebehind, "@LIST"], cwd, pty=True)))
    place["many"] = alternate(list_tools, lambda: (fresh_folder(many_master, work), work)[1], args.runs)
    log("  one-line listing")
    one_line = []
    for _ in range(max(args.runs, 5)):
        fresh_listing(one_master, work)
        one_line.append(timed([args.dravelt, NAME], work, pty=True))
    place["one_line"] = statistics.median(one_line)
    return place, masters


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dravelt", required=True)
    parser.add_argument("--dravelt-writebehind", required=True)
    parser.add_argument("--results", required=True)
    parser.add_argument("--quick", action="store_true", help="skip the 512 MB listing, 3 runs")
    parser.add_argument("--runs", type=int, default=0)
    parser.add_argument("--disk-scratch", default=os.path.join(ROOT, "build", "bench-scratch"))
    parser.add_argument("--memory-scratch", default="/dev/shm/dravelt-bench")
    parser.add_argument("--report-only", action="store_true", help="write RESULTS.md again from results.json")
    args = parser.parse_args()
    args.dravelt = os.path.abspath(args.dravelt)
    args.dravelt_writebehind = os.path.abspath(args.dravelt_writebehind)
    if args.report_only:
        # The figures of the last full run, with the profile taken again.
        with open(os.path.join(os.path.dirname(os.path.abspath(args.results)), "results.json")) as kept:
            context = json.load(kept)
        scratch = args.disk_scratch
        try:
            shutil.rmtree(scratch, ignore_errors=True)
            os.makedirs(scratch)
            master = os.path.join(scratch, "master-64MB")
            sh([sys.executable, MAKE, "listing", master, str(64 * MB)])
            context["profile"] = profile_text(args.dravelt, scratch, master)
            context["profile_place"] = "on the disk"
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
        write_results(args.results, context)
        return
    if args.runs <= 0:
        args.runs = 3 if args.quick else 5
    sizes = [("1 MB", MB), ("64 MB", 64 * MB)]
    if not args.quick:
        sizes.append(("512 MB", 512 * MB))

    places = []
    scratches = [("On the disk", args.disk_scratch)]
    if os.path.isdir(os.path.dirname(args.memory_scratch)):
        scratches.append(("In memory (tmpfs)", args.memory_scratch))
    profile, profile_place = "", ""
    try:
        for title, scratch in scratches:
            place, masters = measure_place(title, scratch, args, sizes)
            places.append(place)
            if not profile:
                profile = profile_text(args.dravelt, scratch, masters["64 MB"])
                profile_place = title.lower()
            shutil.rmtree(scratch, ignore_errors=True)
    finally:
        for _, scratch in scratches:
            shutil.rmtree(scratch, ignore_errors=True)

    animation = min(place["one_line"] for place in places)
    context = {"places": places, "runs": args.runs, "skipped_large": args.quick,
               "profile": profile, "profile_place": profile_place, "animation": animation}
    with open(os.path.join(os.path.dirname(os.path.abspath(args.results)), "results.json"), "w") as kept:
        json.dump(context, kept, indent=1)
    write_results(args.results, context)
    log("Results written to %s" % args.results)


if __name__ == "__main__":
    main()
