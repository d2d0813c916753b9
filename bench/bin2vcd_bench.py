#!/usr/bin/env python3
"""Times bin2vcd on the largest signal-file shapes beside an I/O floor.

The floor reads the same input files and writes as many bytes as the dump, with plain read() and
write() calls; bin2vcd's ratio to it is what the export costs beyond moving the bytes. Workloads are
seeded random bits, generated once into the scratch directory and reused.
"""
import argparse
import os
import random
import statistics
import sys
import time

WORKLOADS = {
    # name: list of (file name, signals, positions)
    "8x50M": [("IFile.TXT", 8, 50_000_000)],
    "64x1M+256x1M": [("IFile.TXT", 64, 1_000_000), ("OFile.TXT", 256, 1_000_000)],
}
QUICK = {
    "8x50M": [("IFile.TXT", 8, 2_000_000)],
    "64x1M+256x1M": [("IFile.TXT", 64, 50_000), ("OFile.TXT", 256, 50_000)],
}
TO_BITS = bytes.maketrans(bytes(range(256)), b"01" * 128)


def generate(directory, files, seed):
    os.makedirs(directory, exist_ok=True)
    stamp = os.path.join(directory, "made-from")
    wanted = repr((files, seed))
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return
    rng = random.Random(seed)
    for name, signals, positions in files:
        with open(os.path.join(directory, name), "wb") as out:
            for i in range(signals):
                out.write(b"S%d=" % i)
                out.write(rng.randbytes(positions).translate(TO_BITS))
                out.write(b"\r\n")
    with open(stamp, "w") as out:
        out.write(wanted)


def measure(argv, stdout_path):
    """Wall seconds and peak RSS in MiB of one child run."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        fd = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(fd, 1)
        os.execv(argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    return wall, usage.ru_maxrss / 1024


def floor(inputs, output, size):
    """Reads the inputs and writes `size` bytes with plain system calls, in a child like bin2vcd."""
    code = (
        "import os,sys\n"
        "for p in sys.argv[3:]:\n"
        "    fd=os.open(p,os.O_RDONLY)\n"
        "    while os.read(fd,1<<20): pass\n"
        "    os.close(fd)\n"
        "fd=os.open(sys.argv[1],os.O_WRONLY|os.O_CREAT|os.O_TRUNC,0o644)\n"
        "block=b'0'*(1<<20); left=int(sys.argv[2])\n"
        "while left>0: left-=os.write(fd,block[:min(left,1<<20)])\n"
        "os.close(fd)\n"
    )
    return [sys.executable, "-c", code, output, str(size)] + inputs


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--scratch", default="/tmp/bineval-bench/bin2vcd")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="small sizes for a smoke run")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "bin2vcd"))
    workloads = QUICK if args.quick else WORKLOADS

    print(f"{'workload':14} {'input MB':>9} {'dump MB':>8} {'bin2vcd s':>10} {'floor s':>8} "
          f"{'ratio':>6} {'RSS MiB':>8}")
    for seed, (name, files) in enumerate(workloads.items(), start=1):
        directory = os.path.join(args.scratch, name + ("-quick" if args.quick else ""))
        generate(directory, files, seed)
        inputs = [os.path.join(directory, f[0]) for f in files]
        dump = os.path.join(directory, "out.vcd")
        runs = [measure([program, "-o", dump] + inputs, os.devnull) for _ in range(args.runs)]
        size = os.path.getsize(dump)
        floors = [measure(floor(inputs, dump + ".floor", size), os.devnull)[0]
                  for _ in range(args.runs)]
        os.remove(dump + ".floor")
        wall = statistics.median(r[0] for r in runs)
        rss = max(r[1] for r in runs)
        base = statistics.median(floors)
        input_mb = sum(os.path.getsize(p) for p in inputs) / 1e6
        print(f"{name:14} {input_mb:9.0f} {size / 1e6:8.0f} {wall:10.2f} {base:8.2f} "
              f"{wall / base:6.2f} {rss:8.0f}")


if __name__ == "__main__":
    main()
