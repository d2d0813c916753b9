#!/usr/bin/env python3
"""Times net2dfile on generated netlists of up to a million gates and records its peak memory.

The netlists come from gen_netlist.py, seeded, generated once into the scratch directory and reused
while their arguments are the same. net2dfile runs through measureRun (built with the benchmark
programs), so that its peak RSS is its own. Each row is the median wall time over the runs and the
largest peak RSS. The script exits with 1 if a run fails, and with 0 otherwise, met or not.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

TARGET_SECONDS = 2.0  # for a netlist of a million gates
ROWS = [  # name: generator arguments
    ("blif-10k", ["--format", "blif", "--shape", "random", "--gates", "10000"]),
    ("blif-100k", ["--format", "blif", "--shape", "random", "--gates", "100000"]),
    ("blif-1M", ["--format", "blif", "--shape", "random", "--gates", "1000000"]),
    ("blif-1M-shuffled", ["--format", "blif", "--shape", "shuffled", "--gates", "1000000"]),
    ("blif-1M-chain", ["--format", "blif", "--shape", "chain", "--gates", "1000000"]),
    ("bench-1M", ["--format", "bench", "--shape", "random", "--gates", "1000000"]),
]


def generate(scratch, name, arguments, quick):
    if quick:
        arguments = [str(int(a) // 100) if arguments[i - 1] == "--gates" else a
                     for i, a in enumerate(arguments)]
    extension = "bench" if "bench" in arguments else "blif"
    path = os.path.join(scratch, name + "." + extension)
    stamp = path + ".args"
    wanted = " ".join(arguments)
    if not (os.path.exists(path) and os.path.exists(stamp) and open(stamp).read() == wanted):
        generator = os.path.join(os.path.dirname(os.path.abspath(__file__)), "gen_netlist.py")
        subprocess.run([sys.executable, generator, *arguments, path], check=True)
        with open(stamp, "w") as out:
            out.write(wanted)
    return path, int(arguments[arguments.index("--gates") + 1])


def measure(measure_run, argv, directory):
    """Wall seconds and peak RSS in MiB of one run."""
    with tempfile.NamedTemporaryFile("r", dir=directory) as report:
        subprocess.run([measure_run, report.name, "600", *argv], check=True, cwd=directory,
                       stdout=subprocess.DEVNULL)
        wall, rss_kib, code, timed_out = report.read().split()
    if int(code) != 0 or int(timed_out):
        sys.exit("failed: " + " ".join(argv))
    return float(wall), int(rss_kib) / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--scratch", default="/tmp/bineval-bench/net2dfile")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="netlists 100 times smaller")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "net2dfile"))
    measure_run = os.path.abspath(os.path.join(args.build, "bench", "measureRun"))
    scratch = os.path.join(args.scratch, "quick" if args.quick else "full")
    os.makedirs(scratch, exist_ok=True)

    print(f"{'netlist':17} {'gates':>9} {'file MB':>8} {'wall s':>7} {'RSS MiB':>8} "
          f"{'RSS B/gate':>10} {'DFile MB':>9}")
    for name, arguments in ROWS:
        path, gates = generate(scratch, name, arguments, args.quick)
        out = os.path.join(scratch, name + ".out")
        runs = [measure(measure_run, [program, "-o", out, path], scratch) for _ in range(args.runs)]
        wall = statistics.median(r[0] for r in runs)
        rss = max(r[1] for r in runs)
        dfile = os.path.getsize(os.path.join(out, "DFile.TXT"))
        print(f"{name:17} {gates:9,} {os.path.getsize(path) / 1e6:8.1f} {wall:7.3f} {rss:8.1f} "
              f"{rss * 1024 * 1024 / gates:10.0f} {dfile / 1e6:9.1f}")
    if not args.quick:
        print(f"target: a netlist of 1,000,000 gates in at most {TARGET_SECONDS:.0f} s")


if __name__ == "__main__":
    main()
