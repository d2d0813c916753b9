#!/usr/bin/env python3
"""Times vcd2bin on 100 MB dumps and bincmp on 100 MB signal files, on one CPU.

The figure is the input's megabytes a second: the dump's for vcd2bin, EXPECTED's and ACTUAL's
together for bincmp, which compares two equal files, so every word of both is looked at. Dumps are
seeded random values, generated once into the scratch directory and reused: one of scalars that
toggle at every time stamp (the shape of a gate-level dump), one of 32-bit vectors written as
b... values (the shape of a testbench's buses).
"""
import argparse
import os
import random
import statistics
import sys
import time

TO_BITS = bytes.maketrans(bytes(range(256)), b"01" * 128)


def code(index):
    """A VCD identifier code, as bin2vcd hands them out."""
    text = ""
    while True:
        text += chr(33 + index % 94)
        if index < 94:
            return text
        index = index // 94 - 1


def scalar_dump(path, signals, stamps, rng):
    with open(path, "wb") as out:
        out.write(b"$timescale 1ns $end\n$scope module tb $end\n")
        for i in range(signals):
            out.write(b"$var wire 1 %s s%d $end\n" % (code(i).encode(), i))
        out.write(b"$upscope $end\n$enddefinitions $end\n")
        codes = [code(i).encode() + b"\n" for i in range(signals)]
        for t in range(stamps):
            bits = rng.randbytes(signals).translate(TO_BITS)
            out.write(b"#%d\n" % t + b"".join(bits[i:i + 1] + codes[i] for i in range(signals)))


def vector_dump(path, buses, width, stamps, rng):
    with open(path, "wb") as out:
        out.write(b"$timescale 1ps $end\n$scope module tb $end\n$scope module dut $end\n")
        for i in range(buses):
            out.write(b"$var wire %d %s v%d [%d:0] $end\n" % (width, code(i).encode(), i, width - 1))
        out.write(b"$upscope $end\n$upscope $end\n$enddefinitions $end\n")
        codes = [b" " + code(i).encode() + b"\n" for i in range(buses)]
        for t in range(stamps):
            bits = rng.randbytes(buses * width).translate(TO_BITS)
            out.write(b"#%d\n" % (t * 10000) + b"".join(
                b"b" + bits[i * width:(i + 1) * width] + codes[i] for i in range(buses)))


def signal_file(path, signals, positions, rng):
    with open(path, "wb") as out:
        for i in range(signals):
            out.write(b"S%d=" % i + rng.randbytes(positions).translate(TO_BITS) + b"\r\n")


def generate(directory, quick):
    scale = 50 if quick else 1
    os.makedirs(directory, exist_ok=True)
    stamp = os.path.join(directory, "made-from")
    wanted = repr(("v1", quick))
    if os.path.exists(stamp) and open(stamp).read() == wanted:
        return
    rng = random.Random(18)
    scalar_dump(os.path.join(directory, "scalars.vcd"), 64, 740_000 // scale, rng)
    vector_dump(os.path.join(directory, "vectors.vcd"), 8, 32, 370_000 // scale, rng)
    signal_file(os.path.join(directory, "expected.TXT"), 64, 1_560_000 // scale, rng)
    with open(os.path.join(directory, "expected.TXT"), "rb") as source, \
            open(os.path.join(directory, "actual.TXT"), "wb") as copy:
        copy.write(source.read())
    with open(stamp, "w") as out:
        out.write(wanted)


def measure(argv, cpu):
    """Wall seconds and peak RSS in MiB of one child run on CPU `cpu`."""
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.sched_setaffinity(0, {cpu})
        fd = os.open(os.devnull, os.O_WRONLY)
        os.dup2(fd, 1)
        os.execv(argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    return wall, usage.ru_maxrss / 1024


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build/default")
    parser.add_argument("--scratch", default="/tmp/bineval-bench/vcd2bin")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--quick", action="store_true", help="small sizes for a smoke run")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    directory = args.scratch + ("-quick" if args.quick else "")
    generate(directory, args.quick)
    cpu = min(os.sched_getaffinity(0))
    d = lambda name: os.path.join(directory, name)
    cases = [
        ("vcd2bin scalars", [d("scalars.vcd")],
         [os.path.join(build, "vcd2bin"), "-o", d("scalars.TXT"), d("scalars.vcd")]),
        ("vcd2bin vectors", [d("vectors.vcd")],
         [os.path.join(build, "vcd2bin"), "--scope", "tb.dut", "--period", "10ns", "-o",
          d("vectors.TXT"), d("vectors.vcd")]),
        ("bincmp equal", [d("expected.TXT"), d("actual.TXT")],
         [os.path.join(build, "bincmp"), d("expected.TXT"), d("actual.TXT")]),
    ]
    # The machine may be shared: the best run shows the program, the median the machine.
    print(f"{'case':16} {'input MB':>9} {'best s':>7} {'median s':>9} {'best MB/s':>10} "
          f"{'median MB/s':>12} {'RSS MiB':>8}")
    for name, inputs, argv in cases:
        runs = [measure(argv, cpu) for _ in range(args.runs)]
        best = min(r[0] for r in runs)
        wall = statistics.median(r[0] for r in runs)
        rss = max(r[1] for r in runs)
        size = sum(os.path.getsize(p) for p in inputs) / 1e6
        print(f"{name:16} {size:9.0f} {best:7.2f} {wall:9.2f} {size / best:10.0f} "
              f"{size / wall:12.0f} {rss:8.0f}")


if __name__ == "__main__":
    main()
