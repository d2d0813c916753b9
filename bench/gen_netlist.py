#!/usr/bin/env python3
"""Writes a seeded random combinational netlist as BLIF or .bench, for net2dfile's benchmark.

Shapes: `random` draws each gate's inputs from all earlier nets and writes the gates in that
order; `shuffled` writes the same gates in random order, so that the converter has to order them;
`chain` makes every gate read the one before it (a netlist as deep as it is large) and writes the
chain backwards. Same arguments, same bytes.
"""
import argparse
import random

BLIF_COVERS = [  # (fan-in, rows)
    (2, ["11 1"]),
    (2, ["1- 1", "-1 1"]),
    (2, ["10 1", "01 1"]),
    (2, ["11 0"]),
    (3, ["1-1 1", "01- 1"]),
    (3, ["000 0"]),
    (1, ["0 1"]),
]
BENCH_GATES = ["AND", "NAND", "OR", "NOR", "XOR", "XNOR", "NOT", "BUFF"]


def gates(shape, inputs, count, rng):
    """(output, kind index, input nets) per gate, each reading nets named before it."""
    nets = ["i%d" % i for i in range(inputs)]
    made = []
    for g in range(count):
        kind = rng.randrange(len(BLIF_COVERS))
        fan_in = BLIF_COVERS[kind][0]
        if shape == "chain":
            ins = ["g%d" % (g - 1) if g else nets[0]] + [rng.choice(nets[:inputs]) for _ in range(fan_in - 1)]
        else:
            ins = [nets[rng.randrange(len(nets))] for _ in range(fan_in)]
        made.append(("g%d" % g, kind, ins))
        nets.append("g%d" % g)
    if shape == "shuffled":
        rng.shuffle(made)
    elif shape == "chain":
        made.reverse()
    return made


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--format", choices=["blif", "bench"], default="blif")
    parser.add_argument("--shape", choices=["random", "shuffled", "chain"], default="random")
    parser.add_argument("--inputs", type=int, default=256)
    parser.add_argument("--gates", type=int, default=1000)
    parser.add_argument("--outputs", type=int, default=256)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("out")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    made = gates(args.shape, args.inputs, args.gates, rng)
    inputs = ["i%d" % i for i in range(args.inputs)]
    outputs = ["g%d" % g for g in range(max(0, args.gates - args.outputs), args.gates)]
    lines = []
    if args.format == "blif":
        lines += [".model gen", ".inputs " + " ".join(inputs), ".outputs " + " ".join(outputs)]
        for out, kind, ins in made:
            lines.append(".names %s %s" % (" ".join(ins), out))
            lines += BLIF_COVERS[kind][1]
        lines.append(".end")
    else:
        lines += ["INPUT(%s)" % net for net in inputs] + ["OUTPUT(%s)" % net for net in outputs]
        for out, kind, ins in made:
            gate = BENCH_GATES[kind % len(BENCH_GATES)]
            if gate in ("NOT", "BUFF"):
                ins = ins[:1]
            lines.append("%s = %s(%s)" % (out, gate, ", ".join(ins)))
    with open(args.out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
