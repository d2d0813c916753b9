#!/usr/bin/env python3
"""A gate-level 16 x 16 array multiplier as a bineval workload, and its checker.

  multiplier.py generate --pairs N [--seed S] OUTDIR   writes IFile.TXT and DFile.TXT
  multiplier.py check DIR [OFILE]                      checks OFile.TXT against a * b

IFile.TXT holds a0..a15 and b0..b15 (bit 0 first), one (a, b) pair per position: a few edge
pairs first, then seeded random ones. DFile.TXT has one gate per line: 256 AND partial
products, then 15 rows of ripple-carry adders, each full adder 9 NAND gates
('NOT( x AND y )') and each half adder 5. The product bits are the gates named p0..p31.
"""

import argparse
import mmap
import random
import sys
from pathlib import Path

BITS = 16
EDGE_PAIRS = [(0, 0), (0xFFFF, 0xFFFF), (0xFFFF, 1), (1, 0xFFFF), (0x8000, 0x8000),
              (0xAAAA, 0x5555), (0xFFFF, 0), (12345, 54321)]
DIGITS = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
TO_BITS = bytes.maketrans(bytes(range(256)), b"0" * 49 + b"1" * 207)  # '1' and above are true


def base36(number):
    text = ""
    while True:
        number, digit = divmod(number, 36)
        text = DIGITS[digit] + text
        if number == 0:
            return text


class Circuit:
    """Gates in the order they are defined; unnamed gates get g0, g1, ... (base 36)."""

    def __init__(self):
        self.lines = []
        self.unnamed = 0

    def gate(self, expression, name=None):
        if name is None:
            name = "g" + base36(self.unnamed)
            self.unnamed += 1
        self.lines.append(f"{name}={expression}")
        return name

    def nand(self, x, y, name=None):
        return self.gate(f"NOT( {x} AND {y} )", name)

    def half_adder(self, x, y, sum_name=None, carry_name=None):
        n1 = self.nand(x, y)
        s = self.nand(self.nand(x, n1), self.nand(y, n1), sum_name)
        return s, self.gate(f"NOT( {n1} )", carry_name)

    def full_adder(self, x, y, carry, sum_name=None, carry_name=None):
        n1 = self.nand(x, y)
        half = self.nand(self.nand(x, n1), self.nand(y, n1))  # x XOR y
        n5 = self.nand(half, carry)
        s = self.nand(self.nand(half, n5), self.nand(carry, n5), sum_name)
        return s, self.nand(n1, n5, carry_name)


def multiplier_lines():
    """Row i adds a * b_i, shifted by i, to the sum of the rows above it."""
    c = Circuit()
    pp = {(i, j): c.gate(f"a{j} AND b{i}", "p0" if i == j == 0 else None)
          for i in range(BITS) for j in range(BITS)}
    acc = {j: pp[0, j] for j in range(BITS)}  # weight -> signal
    last = BITS - 1
    for i in range(1, BITS):
        carry = None
        for j in range(BITS):
            weight = i + j
            final = j == 0 or i == last  # no later row adds at this weight
            name = f"p{weight}" if final else None
            carry_name = f"p{2 * BITS - 1}" if i == last and j == last else None
            x = acc.get(weight)
            if carry is None:
                acc[weight], carry = c.half_adder(x, pp[i, j], name, carry_name)
            elif x is None:
                acc[weight], carry = c.half_adder(pp[i, j], carry, name, carry_name)
            else:
                acc[weight], carry = c.full_adder(x, pp[i, j], carry, name, carry_name)
        acc[i + BITS] = carry
    return c.lines


def pairs(count, seed):
    rng = random.Random(seed)
    chosen = EDGE_PAIRS[:count]
    chosen += [(rng.getrandbits(BITS), rng.getrandbits(BITS)) for _ in range(count - len(chosen))]
    return chosen


def bit_line(values, bit):
    return bytes(48 + ((v >> bit) & 1) for v in values)


def generate(outdir, count, seed):
    outdir.mkdir(parents=True, exist_ok=True)
    chosen = pairs(count, seed)
    lines = []
    for letter, values in (("a", [a for a, _ in chosen]), ("b", [b for _, b in chosen])):
        lines += [f"{letter}{bit}=".encode() + bit_line(values, bit) for bit in range(BITS)]
    (outdir / "IFile.TXT").write_bytes(b"".join(line + b"\r\n" for line in lines))
    (outdir / "DFile.TXT").write_bytes("".join(line + "\r\n" for line in multiplier_lines())
                                       .encode())


def signal_lines(path, wanted):
    """The bits of the lines named in `wanted`, found without splitting the whole file."""
    found = {}
    with open(path, "rb") as file, mmap.mmap(file.fileno(), 0, access=mmap.ACCESS_READ) as data:
        start = 0
        while start < len(data):
            end = data.find(b"\r\n", start)
            end = len(data) if end < 0 else end
            equals = data.find(b"=", start, end)
            if equals >= 0 and data[start:equals] in wanted:
                found[data[start:equals]] = data[equals + 1:end].translate(TO_BITS)
            start = end + 2
    return found


def values(lines, count):
    """Per position, the number whose bit k is position's byte of lines[k]."""
    width = len(lines)
    digits = bytearray(b"0" * width * count)
    for bit, line in enumerate(lines):
        column = line[:count].ljust(count, b"0")  # a shorter line reads 0 past its end
        digits[width - 1 - bit::width] = column
    return [int(digits[k * width:(k + 1) * width], 2) for k in range(count)]


def check(directory, ofile):
    """None when every position's product is a * b, else what is wrong."""
    names = [f"{letter}{bit}".encode() for letter in "ab" for bit in range(BITS)]
    inputs = signal_lines(directory / "IFile.TXT", set(names))
    if len(inputs) != len(names):
        return "IFile.TXT lacks some of a0..a15, b0..b15"
    count = max(len(line) for line in inputs.values())
    a = values([inputs[n] for n in names[:BITS]], count)
    b = values([inputs[n] for n in names[BITS:]], count)
    products = [f"p{k}".encode() for k in range(2 * BITS)]
    outputs = signal_lines(ofile, set(products))
    missing = [p.decode() for p in products if p not in outputs]
    if missing:
        return f"{ofile.name} lacks {', '.join(missing)}"
    short = [p.decode() for p in products if len(outputs[p]) != count]
    if short:
        return f"{ofile.name}: {', '.join(short)} not {count} positions long"
    got = values([outputs[p] for p in products], count)
    for position, (x, y, product) in enumerate(zip(a, b, got), 1):
        if product != x * y:
            wrong = sum(1 for x, y, p in zip(a, b, got) if p != x * y)
            return (f"{ofile.name}: {wrong} wrong products; first at position {position}: "
                    f"{x} * {y} gave {product}, not {x * y}")
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("generate")
    make.add_argument("--pairs", type=int, required=True)
    make.add_argument("--seed", type=int, default=1)
    make.add_argument("outdir", type=Path)
    test = commands.add_parser("check")
    test.add_argument("directory", type=Path)
    test.add_argument("ofile", type=Path, nargs="?")
    args = parser.parse_args()
    if args.command == "generate":
        generate(args.outdir, args.pairs, args.seed)
        return
    problem = check(args.directory, args.ofile or args.directory / "OFile.TXT")
    if problem:
        sys.exit(f"multiplier.py: {problem}")
    print("multiplier.py: every product is right")


if __name__ == "__main__":
    main()
