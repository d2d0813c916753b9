#!/usr/bin/env python3
"""Runs the built bineval on full-size hostile inputs and prints wall time and peak memory
against input size. Each input runs at a quarter, half and all of its full size, so that the
growth of time and memory with the input can be read off; every run must end with status 0
and, where it is cheap to know, the exact OFile.TXT.

usage: bench/hostile.py [--bineval PATH] [--scale F] [--only NAME ...]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

TIME = "/usr/bin/time"  # GNU time (Debian package "time")
MB = 1000 * 1000
MILLION = 1000 * 1000


def short_name(n):
    digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
    name = "N"
    for _ in range(4):
        name += digits[n % 36]
        n //= 36
    return name.encode()


# Each job maker takes a size and returns (IFile bytes, DFile bytes, expected OFile or None).

def ifile_long_line(size):
    groups = size // 4
    return (b"A=" + b"0110" * groups + b"\r\n", b"X=NOT( A )\r\n",
            b"X=" + b"1001" * groups + b"\r\n")


def dfile_long_expression(size):
    return (b"A=0110\r\nB=1100\r\n", b"X=A" + b" AND B OR A" * (size // 11) + b"\r\n",
            b"X=0110\r\n")


def dfile_long_spaces(size):
    return b"A=0110\r\n", b"X=NOT( A )" + b" " * size + b"AND Q\r\n", b"X=1001\r\n"


def dfile_long_name(size):
    return b"A=0110\r\n", b"X" * size + b"=A\r\n", b"XXXXX=0110\r\n"


def nested_groups(count):
    return (b"A=0110\r\n", b"X=" + b"( " * count + b"A" + b" )" * count + b"\r\n",
            b"X=0110\r\n")


def not_groups(count):
    count += count % 2  # an even count: the result is A again
    return (b"A=0110\r\n", b"X=" + b"NOT( " * count + b"A" + b" )" * count + b"\r\n",
            b"X=0110\r\n")


def operand_chain(count):
    return b"A=0110\r\nB=1100\r\n", b"X=A" + b" OR B" * (count - 1) + b"\r\n", b"X=1110\r\n"


def odd_bytes(size):
    rng = random.Random(6)
    ifile_pieces = [b"\0", b"\xff", b"\r", b"\n", b"=", b" ", b"0", b"1", b"A", b"B", b"\x80"]
    dfile_pieces = [b"\0", b"\xff", b"\r", b"\n", b"=", b" ", b"A", b"B", b"Q", b"(", b"NOT(",
                    b")", b" AND ", b" OR "]
    ifile = b"".join(rng.choices(ifile_pieces, k=size))
    dfile = b"".join(rng.choices(dfile_pieces, k=size // 3))
    return ifile, dfile, None


def many_inputs(count):
    ifile = b"".join(short_name(i) + (b"=10\r\n" if i % 2 else b"=01\r\n") for i in range(count))
    dfile = (b"X=" + short_name(0) + b" AND " + short_name(count - 1) + b"\r\nY=" +
             short_name(count // 2) + b" OR " + short_name(count + 1) + b"\r\n")
    def bits(i):
        return b"10" if i % 2 else b"01"
    both = bytes(b"01"[x == y == ord("1")] for x, y in zip(bits(0), bits(count - 1)))
    return ifile, dfile, b"Y=" + bits(count // 2) + b"\r\nX=" + both + b"\r\n"


def many_definitions(count):
    lines = [short_name(0) + b"=NOT( A )\r\n"]
    lines += [short_name(i) + b"=NOT( " + short_name(i - 1) + b" ) OR Q AND A\r\n"
              for i in range(1, count)]
    expected = b"".join(short_name(i) + (b"=0110\r\n" if i % 2 else b"=1001\r\n")
                        for i in reversed(range(count)))
    return b"A=0110\r\n", b"".join(lines), expected


def missing_leaves(count):
    # Every leaf is reached at every one of the 640 positions: 640 reports a leaf, 2.9 GB of
    # standard output at the full size, which must not be held in memory.
    return (b"A=" + b"0" * 640 + b"\r\n", b"X=A" + b" OR Q" * count + b"\r\n",
            b"X=" + b"0" * 640 + b"\r\n")


def separator_lines(count):
    pieces = [b"   \r\n", b"===\r\n", b" = \r\n", b"\r\n", b"=\r\n"]
    body = b"".join(pieces[i % len(pieces)] for i in range(count))
    return body, body, b""


# name, job maker, full size, what the size counts
JOBS = [
    ("IFile: one 100 MB line", ifile_long_line, 100 * MB, "bytes"),
    ("DFile: one 100 MB expression", dfile_long_expression, 100 * MB, "bytes"),
    ("DFile: 100 MB of spaces", dfile_long_spaces, 100 * MB, "bytes"),
    ("DFile: a 100 MB name", dfile_long_name, 100 * MB, "bytes"),
    ("1,000,000 nested groups", nested_groups, MILLION, "groups"),
    ("1,000,000 NOT( groups", not_groups, MILLION, "groups"),
    ("1,000,000 operands in a chain", operand_chain, MILLION, "operands"),
    ("NUL, FF, CR bytes everywhere", odd_bytes, 30 * MB, "pieces"),
    ("1,000,000 input signals", many_inputs, MILLION, "signals"),
    ("100,000 definitions", many_definitions, 100 * 1000, "definitions"),
    ("lines of separators only", separator_lines, MILLION, "lines"),
    ("200,000 missing leaves, all reached", missing_leaves, 200 * 1000, "leaves"),
]


def run_job(bineval, ifile, dfile):
    """Runs one job; returns (status, wall seconds, peak RSS bytes, OFile.TXT bytes).

    The peak comes from GNU time, which forks the run itself: a child forked straight from this
    script would count the script's own memory, input files included, as its peak."""
    work = tempfile.mkdtemp(prefix="bineval-hostile-")
    try:
        with open(os.path.join(work, "IFile.TXT"), "wb") as f:
            f.write(ifile)
        with open(os.path.join(work, "DFile.TXT"), "wb") as f:
            f.write(dfile)
        peak_file = os.path.join(work, "peak")
        start = time.perf_counter()
        with open(os.devnull, "wb") as null:
            status = subprocess.call([TIME, "-q", "-f", "%M", "-o", peak_file, bineval],
                                     cwd=work, stdout=null, stderr=null)
        seconds = time.perf_counter() - start
        with open(peak_file) as f:
            peak = int(f.read().split()[-1]) * 1024
        with open(os.path.join(work, "OFile.TXT"), "rb") as f:
            ofile = f.read()
        return status, seconds, peak, ofile
    finally:
        shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bineval", default=os.path.join(here, "..", "build", "default", "bineval"))
    parser.add_argument("--scale", type=float, default=1.0, help="fraction of the full sizes")
    parser.add_argument("--only", nargs="*", help="run the jobs whose name contains one of these")
    args = parser.parse_args()
    if not os.access(TIME, os.X_OK):
        sys.exit(f"{TIME} is missing: apt-get install time")

    print(f"{'input':32} {'size':>12} {'unit':>11} {'file MB':>8} {'wall s':>8} "
          f"{'peak MB':>8} {'RSS/file':>8}")
    failed = False
    for name, make, full, unit in JOBS:
        if args.only and not any(word in name for word in args.only):
            continue
        for fraction in (0.25, 0.5, 1.0):
            size = max(1, int(full * fraction * args.scale))
            ifile, dfile, expected = make(size)
            status, seconds, peak, ofile = run_job(args.bineval, ifile, dfile)
            files = len(ifile) + len(dfile)
            ok = status == 0 and (expected is None or ofile == expected)
            failed |= not ok
            print(f"{name:32} {size:12,} {unit:>11} {files / MB:8.1f} {seconds:8.2f} "
                  f"{peak / MB:8.1f} {peak / max(files, 1):8.1f}"
                  + ("" if ok else f"   WRONG (status {status})"), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
