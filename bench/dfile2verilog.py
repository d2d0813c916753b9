#!/usr/bin/env python3
"""Translates a DFile.TXT into a Verilog module for the compiled-simulation peer.

Usage: dfile2verilog.py DFILE OUTDIR

Writes OUTDIR/peer.v, a module `peer` in which every signal is a 64-bit vector, so that one
eval() of the model computes 64 positions, and OUTDIR/peerPorts.h, which tells the harness the
names behind the ports. Every leaf name that no line above defines becomes an input port; the
harness binds the IFile.TXT signal of that name to it at run time, and a name that IFile.TXT
lacks stays 0 (the peer writes no not-found reports). So the model depends on DFile.TXT alone.
Every definition is an output port of its own, numbered by line, so that a name defined twice
gives two ports and each use reads the latest definition above it.

Lines are parsed by the same rules as bineval: lexemes cut at every space and "=", AND over
OR, groups whose closing lexeme is skipped whatever it is. A line that defines nothing is
skipped with a warning, as bineval does.
"""

import sys
from pathlib import Path

NAME_BYTES = 5


class ParseEnd(Exception):
    """The line ends where an operand is needed."""


class Parser:
    """Recursive descent over one line's lexemes; trees are tuples ("leaf", name),
    ("and"|"or"|"define", left, right) and ("not", operand)."""

    def __init__(self, lexemes):
        self.lexemes = lexemes
        self.at = 0

    def peek(self):
        return self.lexemes[self.at] if self.at < len(self.lexemes) else None

    def take(self):
        if self.at >= len(self.lexemes):
            raise ParseEnd
        self.at += 1
        return self.lexemes[self.at - 1]

    def skip(self):
        """A group's closing lexeme; a line may end with groups still open."""
        self.at = min(self.at + 1, len(self.lexemes))

    def level(self, operator, kind, lower):
        tree = lower()
        while self.peek() == operator:
            self.at += 1
            tree = (kind, tree, lower())
        return tree

    def definition(self):
        return self.level(b"=", "define", self.or_level)

    def or_level(self):
        return self.level(b"OR", "or", self.and_level)

    def and_level(self):
        return self.level(b"AND", "and", self.primary)

    def primary(self):
        text = self.take()
        if text not in (b"(", b"NOT("):
            return ("leaf", text[:NAME_BYTES])
        inner = self.or_level()
        self.skip()
        return ("not", inner) if text == b"NOT(" else inner


def lexemes(line):
    """Every space and "=" closes the lexeme before it; a separator at the end adds none."""
    result, start = [], 0
    for i, byte in enumerate(line):
        if byte in b" =":
            result.append(line[start:i])
            if byte == ord("="):
                result.append(b"=")
            start = i + 1
    if start < len(line):
        result.append(line[start:])
    return result


def lines(data):
    """Lines end at CR (a LF right after it belongs to the end); Ctrl-Z ends the file."""
    parts = data.split(b"\x1a", 1)[0].split(b"\r")
    result = [part[1:] if k > 0 and part.startswith(b"\n") else part
              for k, part in enumerate(parts)]
    if result and result[-1] == b"":
        result.pop()  # the file ends in a line end: no empty line after it
    return result


class Translator:
    def __init__(self):
        self.inputs = {}  # free leaf name -> input port number
        self.defined = {}  # name -> output port number of its latest definition
        self.targets = []  # target name of each output port
        self.assigns = []

    def signal(self, name):
        if name in self.defined:
            return f"o{self.defined[name]}"
        if name not in self.inputs:
            self.inputs[name] = len(self.inputs)
        return f"i{self.inputs[name]}"

    def expression(self, tree):
        # An explicit stack: a definition may nest deeper than Python's recursion allows.
        out, work = [], [tree]
        while work:
            item = work.pop()
            if isinstance(item, str):
                out.append(item)
            elif item[0] == "leaf":
                out.append(self.signal(item[1]))
            elif item[0] == "not":
                work += [")", item[1], "(~"]
            else:  # "=" stands only at the root, so only AND and OR are left here
                work += [")", item[2], " & " if item[0] == "and" else " | ", item[1], "("]
        return "".join(out)

    def add(self, tree):
        """One definition: the value of the root, named after the leaf on its left."""
        kind = tree[0]
        if kind == "leaf" or tree[1][0] != "leaf":
            return False
        target = tree[1][1]
        value = tree[2] if kind == "define" else tree
        self.assigns.append(f"  assign o{len(self.targets)} = {self.expression(value)};")
        self.defined[target] = len(self.targets)
        self.targets.append(target)
        return True


def parse_line(line):
    parser = Parser(lexemes(line))
    try:
        return parser.definition()
    except ParseEnd:
        return None
    except RecursionError:
        sys.exit("dfile2verilog: a definition nests too deeply for this translator")


def c_string(name):
    """Octal escapes for every byte that is not a letter or digit: names may hold any byte."""
    return '"' + "".join(chr(b) if chr(b).isalnum() and b < 128 else f"\\{b:03o}"
                         for b in name) + '"'


def write_verilog(translator, path):
    ports = [f"  input wire [63:0] i{k}" for k in range(len(translator.inputs))]
    ports += [f"  output wire [63:0] o{k}" for k in range(len(translator.targets))]
    text = ["// Generated by bench/dfile2verilog.py: 64 positions per evaluation.",
            "module peer (", ",\n".join(ports), ");", *translator.assigns, "endmodule", ""]
    path.write_text("\n".join(text))


def write_ports(translator, path):
    def table(names):
        return ",\n".join(f"    {{{c_string(n)}, {len(n)}}}" for n in names) or "    {\"\", 0}"

    def binders(prefix, count):
        return "\n".join(f"  ports[{k}] = &top.{prefix}{k};" for k in range(count))

    text = f"""// Generated by bench/dfile2verilog.py: the names behind the peer's ports.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr std::size_t inputPorts = {len(translator.inputs)};
constexpr std::size_t outputPorts = {len(translator.targets)};
// The name each input port stands for, and the target name of each definition in line order.
inline const std::string_view inputNames[] = {{
{table(translator.inputs)}}};
inline const std::string_view targetNames[] = {{
{table(translator.targets)}}};

template <class Model>
void bindInputs(Model& top, std::uint64_t** ports) {{
  (void)top, (void)ports;
{binders("i", len(translator.inputs))}
}}

template <class Model>
void bindOutputs(Model& top, const std::uint64_t** ports) {{
  (void)top, (void)ports;
{binders("o", len(translator.targets))}
}}
"""
    path.write_text(text)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: dfile2verilog.py DFILE OUTDIR")
    dfile, outdir = Path(sys.argv[1]), Path(sys.argv[2])
    sys.setrecursionlimit(20000)
    translator = Translator()
    for number, line in enumerate(lines(dfile.read_bytes()), 1):
        if not line:
            continue
        tree = parse_line(line)
        if tree is None or not translator.add(tree):
            print(f"dfile2verilog: {dfile}:{number}: defines nothing; line skipped",
                  file=sys.stderr)
    outdir.mkdir(parents=True, exist_ok=True)
    write_verilog(translator, outdir / "peer.v")
    write_ports(translator, outdir / "peerPorts.h")


if __name__ == "__main__":
    main()
