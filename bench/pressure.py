#!/usr/bin/env python3
"""The memory-pressure case: dravelt against durable cp -p + grep -vF on one
listing, with and without another process holding a large share of memory
in tmpfs, for builds of dravelt that differ only in the size of their
write-outs and of their largest reservation.

  pressure.py --variant LABEL=BINARY ... [--runs N] [--size-mb M]
              [--pressure-gb G] [--place disk|tmpfs ...] [--json FILE]

Every round runs every tool once in each condition (the order of the
conditions and of the tools rotated from round to round); the ratios to
durable cp+grep are taken per round, and their median and interquartile
range printed as a Markdown table. The memory is held by a child process in
an unlinked tmpfs file, so it goes back to the system when the child ends:
at the end of each stretch under pressure, and also when this script fails
or is killed (the child ends when its pipe from us closes).

Run through `bench/run --pressure`, which builds the variants.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402  (the tools, the timing and the checks)

GB = 1 << 30
HOLDER = r"""
import os, sys
size = int(sys.argv[1])
fd = os.open(sys.argv[2], os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
os.unlink(sys.argv[2])
block = b"\x5a" * (1 << 20)
written = 0
while written < size:
    written += os.write(fd, block[: min(len(block), size - written)])
sys.stdout.write("held\n")
sys.stdout.flush()
sys.stdin.read()
"""
CPGREP_DURABLE = bench.CPGREP_DURABLE
# The target: the shipped build (the first variant) on the disk under
# pressure, over durable cp+grep, the median of the per-round ratios.
TARGET_UNDER_PRESSURE = 1.0


def memory_kb(field):
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise RuntimeError("no %s in /proc/meminfo" % field)


def pressure_bytes(requested_gb):
    """A third of the memory, at most `requested_gb` and half of what is
    available now (others are working on this machine too)."""
    total = memory_kb("MemTotal") * 1024
    available = memory_kb("MemAvailable") * 1024
    return int(min(total // 3, requested_gb * GB, available // 2))


class Pressure:
    """Memory held in tmpfs by a child process while the context lasts."""

    def __init__(self, size):
        self.size = size
        self.child = None

    def __enter__(self):
        path = "/dev/shm/dravelt-pressure-%d" % os.getpid()
        self.child = subprocess.Popen([sys.executable, "-c", HOLDER, str(self.size), path],
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.child.stdout.readline().strip() != "held":
            self.__exit__(None, None, None)
            raise RuntimeError("the memory holder did not start")
        return self

    def __exit__(self, *_):
        if self.child is None:
            return False
        try:
            self.child.stdin.close()
            self.child.wait(timeout=60)
        except (OSError, subprocess.TimeoutExpired):
            self.child.kill()
            self.child.wait()
        self.child = None
        return False


class NoPressure:
    def __enter__(self):
        return self

    def __exit__(self, *_):
        return False


def tools(variants, scratch, cleaned):
    """A live dravelt run per variant, and durable cp+grep."""
    chosen = []
    for label, binary in variants:
        chosen.append(bench.Tool(label, lambda cwd, b=binary: bench.timed([b, bench.NAME], cwd, pty=True),
                                 bench.NAME + ".BAK", bench.NAME, True))
    peer = [t for t in bench.listing_tools(variants[0][1], "/bin/false", scratch, cleaned) if t.name == CPGREP_DURABLE]
    return chosen + peer


def measure_place(place, scratch, variants, args, size):
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    try:
        master = os.path.join(scratch, "master")
        bench.sh([sys.executable, bench.MAKE, "listing", master + "-64", str(64 * bench.MB)])
        with open(master, "wb") as big, open(master + "-64", "rb") as piece:
            data = piece.read()
            for _ in range(max(1, args.size_mb // 64)):
                big.write(data)
        os.remove(master + "-64")
        cleaned = os.path.join(scratch, "cleaned")
        chosen = tools(variants, scratch, cleaned)
        bench.log("  %s: checking that every build does the same work" % place)
        bench.check_listing_tools(chosen, master, cleaned, scratch)
        work = os.path.join(scratch, "work")
        conditions = [("without pressure", lambda: NoPressure()), ("under pressure", lambda: Pressure(size))]
        rounds = {name: [] for name, _ in conditions}
        for number in range(args.runs):
            for name, make in bench.rotated(conditions, number):
                with make():
                    order = bench.rotated(chosen, number)
                    times = {}
                    for tool in order:
                        bench.fresh_listing(master, work)
                        times[tool.name] = tool.run(work)
                    rounds[name].append({"order": [t.name for t in order], "times": times})
            bench.log("    %s round %d of %d done" % (place, number + 1, args.runs))
        return rounds
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def table(results, variants):
    lines = ["| place | condition | build | wall (median) | / durable cp+grep, median [IQR] |", "|---|---|---|---|---|"]
    for place, conditions in results.items():
        for condition, rounds in conditions.items():
            peer = [r["times"][CPGREP_DURABLE]["wall"] for r in rounds]
            lines.append("| %s | %s | durable cp+grep | %.2f s | |" % (place, condition, bench.statistics.median(peer)))
            for label, _ in variants:
                walls = [r["times"][label]["wall"] for r in rounds]
                ratios = [r["times"][label]["wall"] / r["times"][CPGREP_DURABLE]["wall"] for r in rounds]
                low, middle, high = bench.quartiles(ratios)
                lines.append("| %s | %s | %s | %.2f s | %.2f [%.2f-%.2f] |" % (
                    place, condition, label, bench.statistics.median(walls), middle, low, high))
    rounds = results.get("disk", {}).get("under pressure")
    if rounds:
        label = variants[0][0]
        middle = bench.quartiles([r["times"][label]["wall"] / r["times"][CPGREP_DURABLE]["wall"] for r in rounds])[1]
        lines.append("")
        lines.append("Target: on the disk under pressure, %s <= %.2f x durable cp+grep: %.2f, %s" % (
            label, TARGET_UNDER_PRESSURE, middle, "met" if middle <= TARGET_UNDER_PRESSURE else "**missed**"))
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--variant", action="append", required=True, help="LABEL=BINARY, a build of dravelt")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size-mb", type=int, default=512)
    parser.add_argument("--pressure-gb", type=float, default=8)
    parser.add_argument("--place", action="append", choices=["disk", "tmpfs"])
    parser.add_argument("--disk-scratch", default=os.path.join(bench.ROOT, "build", "bench-pressure"))
    parser.add_argument("--memory-scratch", default="/dev/shm/dravelt-bench-pressure")
    parser.add_argument("--json", help="the rounds, kept in FILE")
    args = parser.parse_args()
    variants = [tuple(v.split("=", 1)) for v in args.variant]
    variants = [(label, os.path.abspath(binary)) for label, binary in variants]
    size = pressure_bytes(args.pressure_gb)
    bench.log("memory held under pressure: %.1f GB" % (size / GB))
    # A terminating signal ends the script through its `finally` clauses.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    results = {}
    for place in args.place or ["disk"]:
        scratch = args.disk_scratch if place == "disk" else args.memory_scratch
        results[place] = measure_place(place, scratch, variants, args, size)
        if args.json:
            with open(args.json, "w") as kept:
                json.dump({"held_bytes": size, "results": results}, kept, indent=1)
    print(table(results, variants))


if __name__ == "__main__":
    main()
