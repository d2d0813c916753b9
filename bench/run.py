#!/usr/bin/env python3
"""Runs bineval beside the I/O floor, the compiled-simulation peer and the reference run.

Per workload it runs bineval on all CPUs and on one (and on 8 for bigscale), and prints the
median wall time and peak RSS of each program, the ratios the targets name, and whether each
target is met. It builds nothing in the CMake tree: point --build at a build directory that
holds bineval and the bench/ programs (default: build/default). The peer is built here, once
per workload, with Verilator (Debian package `verilator`); without it the peer columns are
skipped.
"""

import argparse
import datetime
import filecmp
import hashlib
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import multiplier  # noqa: E402

REPO = Path(__file__).resolve().parent.parent
BENCH = REPO / "bench"
OPERATORS = {b"AND", b"OR", b"NOT(", b"(", b")"}
WORD_BYTES = 8  # the packed bits of a signal of at most 64 positions
LABELS = {"bineval": "bineval", "bineval1": "1 CPU", "bineval8": "8 CPUs",
          "reference": "reference", "peer": "peer", "floor": "floor"}


@dataclass
class Workload:
    name: str
    what: str
    inputs: int
    positions: int
    defs: int
    leaves: str = "4:12"
    chain: bool = False
    missing: int = 0
    reference: bool = False  # affordable for the reference evaluator
    big: bool = False  # fewer runs
    seed: int = 1
    kind: str = "random"  # or "multiplier", "netlist" (through net2dfile), "longline"
    eight: bool = False  # also on 8 CPUs
    size: int = 0  # netlist: gates; longline: bytes of the line
    peer: bool = True  # worth building the compiled peer for

    def generator_args(self):
        if self.kind == "multiplier":
            return ["multiplier", "--pairs", str(self.positions), "--seed", str(self.seed)]
        if self.kind == "netlist":
            return ["netlist", "--gates", str(self.size), "--inputs", str(self.inputs),
                    "--vectors", str(self.positions), "--seed", str(self.seed)]
        if self.kind == "longline":
            return ["longline", "--bytes", str(self.size)]
        args = ["--seed", str(self.seed), "--inputs", str(self.inputs),
                "--positions", str(self.positions), "--defs", str(self.defs),
                "--leaves", self.leaves]
        if self.chain:
            args.append("--chain")
        if self.missing:
            args += ["--missing", str(self.missing)]
        return args


def workloads(quick):
    """The rows of the targets table; --quick shrinks the positions for a smoke run."""
    scale = (lambda full, small: small) if quick else (lambda full, small: full)
    return [
        Workload("wide", "64 inputs x 1,000,000 positions, 256 definitions of 4 to 12 leaves",
                 64, scale(1_000_000, 5_000), 256, big=True, reference=quick, seed=11),
        Workload("small", "16 inputs x 100,000 positions, 64 definitions",
                 16, scale(100_000, 10_000), 64, reference=True, seed=12),
        Workload("chain", "2,000 chained definitions over 32 inputs x 100,000 positions",
                 32, scale(100_000, 200), 2000, chain=True, big=True, reference=quick, seed=13),
        Workload("long", "8 inputs x 50,000,000 positions, 8 definitions",
                 8, scale(50_000_000, 1_000_000), 8, big=True, reference=quick, seed=14),
        Workload("reports", "16 definitions with missing names, 200,000 positions",
                 16, scale(200_000, 20_000), 16, missing=2, reference=True, seed=15),
        Workload("big", "10 definitions of 4,500 to 5,500 leaves over 64 inputs x 100,000 "
                 "positions", 64, scale(100_000, 2_000), 10, leaves="4500:5500", big=True,
                 reference=quick, seed=16),
        Workload("bigscale", "as big, with 1,000,000 positions", 64, scale(1_000_000, 20_000),
                 10, leaves="4500:5500", big=True, eight=True, seed=17),
        Workload("multiplier", "16 x 16 array multiplier, 2,352 gates, 100,000 (a, b) pairs",
                 32, scale(100_000, 500), 2352, kind="multiplier", big=True, reference=quick,
                 seed=18),
        Workload("signals", "1,600,000 input signals of one position, 5-byte names, 2 definitions",
                 scale(1_600_000, 20_000), 1, 2, leaves="3:3", peer=False, seed=19),
        Workload("signals2", "as signals, with half the signals", scale(800_000, 10_000), 1, 2,
                 leaves="3:3", peer=False, seed=19),
        Workload("defs", "1,000,000 chained definitions of 3 leaves over 64 inputs x 64 positions",
                 64, 64, scale(1_000_000, 10_000), leaves="3:3", chain=True, big=True, peer=False,
                 seed=20),
        Workload("netlist", "1,000,000 random gates through net2dfile, 256 inputs, 64 vectors",
                 256, 64, 0, kind="netlist", size=scale(1_000_000, 10_000), big=True, peer=False,
                 seed=21),
        Workload("longline", "one definition line of 100 MB over 4 positions", 2, 4, 1,
                 kind="longline", size=scale(100_000_000, 1_000_000), big=True, peer=False),
    ]


@dataclass
class Run:
    wall: float
    rss_kib: int
    status: int
    timed_out: bool


@dataclass
class Result:
    runs: dict = field(default_factory=dict)  # program -> [Run]
    eval_seconds: list = field(default_factory=list)  # the peer's eval loop, per run
    digests: dict = field(default_factory=dict)  # program -> (OFile, stdout) of its first run
    ofile_bytes: int = 0
    stdout_bytes: int = 0
    ifile_bytes: int = 0
    dfile_bytes: int = 0
    signals: int = 0  # lines of IFile.TXT
    definitions: int = 0  # lines of DFile.TXT
    leaf_positions: int = 0
    notes: list = field(default_factory=list)
    failed: bool = False  # a wrong output or a failed run
    report_lines: int = 0

    def ok_runs(self, program):
        return [r for r in self.runs.get(program, []) if not r.timed_out and r.status == 0]

    def median_wall(self, program):
        runs = self.ok_runs(program)
        return statistics.median(r.wall for r in runs) if runs else None

    def peak_rss_kib(self, program):
        runs = self.ok_runs(program)
        return max(r.rss_kib for r in runs) if runs else None

    def note(self, text, failed=False):
        if text not in self.notes:
            self.notes.append(text)
        self.failed = self.failed or failed

    def timed_out(self, program):
        return any(r.timed_out for r in self.runs.get(program, []))


def run_child(build, argv, cwd, stdout_path, stderr_path, timeout, cpus=None):
    """Runs one program through measureRun, which forks it from a small process: a child forked
    from this script would count the script's resident pages in its peak RSS. With `cpus` the
    program is pinned to them, as taskset -c does, without taskset's exec in the timing."""
    report = Path(cwd) / "measure.txt"
    pin = ["--cpus", cpus] if cpus else []
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        subprocess.run([str(build / "bench" / "measureRun"), *pin, str(report), str(int(timeout)),
                        *argv],
                       cwd=cwd, stdout=out, stderr=err, stdin=subprocess.DEVNULL, check=True)
    wall, rss_kib, status, timed_out = report.read_text().split()
    report.unlink()
    return Run(float(wall), int(rss_kib), int(status), timed_out == "1")


def generate(workload, build, scratch):
    """Writes the workload into its directory unless the same parameters are already there."""
    directory = scratch / workload.name
    stamp = directory / "params.txt"
    args = workload.generator_args()
    wanted = " ".join(args) + "\n"
    if (stamp.exists() and stamp.read_text() == wanted and (directory / "IFile.TXT").exists()
            and (directory / "DFile.TXT").exists()):
        return directory
    if directory.exists():
        shutil.rmtree(directory)
    directory.mkdir(parents=True)
    start = time.perf_counter()
    if workload.kind == "multiplier":
        multiplier.generate(directory, workload.positions, workload.seed)
    elif workload.kind == "netlist":
        netlist = directory / "gates.blif"
        subprocess.run([sys.executable, str(BENCH / "gen_netlist.py"), "--inputs",
                        str(workload.inputs), "--gates", str(workload.size), "--seed",
                        str(workload.seed), str(netlist)], check=True)
        subprocess.run([str(build / "net2dfile"), "-o", str(directory), "--stimulus",
                        f"random:{workload.positions}:{workload.seed}", str(netlist)], check=True,
                       stdout=subprocess.DEVNULL)
    elif workload.kind == "longline":
        write_long_line(directory, workload.size)
    else:
        subprocess.run([str(build / "bench" / "genWorkload"), *args, str(directory)], check=True)
    print(f"  generated {workload.name} in {time.perf_counter() - start:.1f} s", flush=True)
    stamp.write_text(wanted)
    return directory


def write_long_line(directory, size):
    """One definition line of about `size` bytes that the parser takes whole, and two inputs."""
    (directory / "IFile.TXT").write_bytes(b"A=0110\r\nB=1100\r\n")
    with open(directory / "DFile.TXT", "wb") as out:
        out.write(b"X=A")
        step = b" AND B OR A"
        chunk = step * (1 << 16)
        left = size // len(step)
        while left > 0:
            count = min(left, 1 << 16)
            out.write(chunk if count == 1 << 16 else step * count)
            left -= count
        out.write(b"\r\n")


def peer_key(dfile):
    """What the compiled peer depends on: the definitions, its two sources and Verilator."""
    digest = hashlib.sha256(dfile.read_bytes())
    for source in ("dfile2verilog.py", "peerHarness.cpp"):
        digest.update((BENCH / source).read_bytes())
    version = subprocess.run(["verilator", "--version"], capture_output=True, text=True).stdout
    digest.update(version.encode())
    return digest.hexdigest() + "\n"


def build_peer(directory):
    """The peer's program for this workload, built beside it unless the build there is current.
    Returns (path or None, problem or None)."""
    peer = directory / "peer"
    program, stamp = peer / "peerRun", peer / "key.txt"
    key = peer_key(directory / "DFile.TXT")
    if program.exists() and stamp.exists() and stamp.read_text() == key:
        return program, None
    if peer.exists():
        shutil.rmtree(peer)
    peer.mkdir()
    log = peer / "build.log"
    start = time.perf_counter()
    steps = [
        [sys.executable, str(BENCH / "dfile2verilog.py"), str(directory / "DFile.TXT"), str(peer)],
        ["verilator", "--cc", "--exe", "--build", "-j", "8", "-O3", "--top-module", "peer",
         "-Mdir", str(peer / "obj"), "-CFLAGS", f"-std=c++20 -O3 -I{peer}",
         "-MAKEFLAGS", "OPT_FAST=-O3 OPT_SLOW=-O3 OPT_GLOBAL=-O3", "-o", str(program),
         str(peer / "peer.v"), str(BENCH / "peerHarness.cpp")],
    ]
    with open(log, "wb") as out:
        for step in steps:
            if subprocess.run(step, stdout=out, stderr=subprocess.STDOUT).returncode != 0:
                return None, f"the peer did not build: see {log}"
    print(f"  built the peer in {time.perf_counter() - start:.1f} s", flush=True)
    shutil.rmtree(peer / "obj")  # only the program is needed
    stamp.write_text(key)
    return program, None


def definition_figures(dfile):
    """The leaf count over all definitions and the OFile.TXT size they give per position."""
    leaves = 0
    names_bytes = 0
    lines = 0
    for line in dfile.read_bytes().split(b"\r\n"):
        if not line:
            continue
        target, _, expression = line.partition(b"=")
        leaves += sum(1 for lexeme in expression.split(b" ") if lexeme not in OPERATORS)
        names_bytes += len(target) + 3  # "=" and CR LF
        lines += 1
    return leaves, names_bytes, lines


def count_lines(path):
    lines = 0
    with open(path, "rb") as file:
        while block := file.read(1 << 20):
            lines += block.count(b"\n")
    return lines


def cpu_list(count):
    """The first `count` CPUs this process may run on; None if there are fewer."""
    allowed = sorted(os.sched_getaffinity(0))
    return ",".join(map(str, allowed[:count])) if len(allowed) >= count else None


def programs_for(workload, build, peer):
    """The programs of one round, in the order they take turns: program -> (argv, CPU list)."""
    bineval = [str(build / "bineval")]
    programs = {"bineval": (bineval, None)}
    for key, count in (("bineval1", 1), ("bineval8", 8)):
        if (key != "bineval8" or workload.eight) and cpu_list(count):
            programs[key] = (bineval, cpu_list(count))
    if workload.reference:
        programs["reference"] = ([str(build / "bench" / "binevalReference")], None)
    if peer:
        programs["peer"] = ([str(peer)], None)
    return programs


def digest(path):
    hasher = hashlib.sha256()
    with open(path, "rb") as file:
        while block := file.read(1 << 20):
            hasher.update(block)
    return hasher.hexdigest()


def run_once(workload, program, command, directory, build, timeout, result):
    """One run and its guards. Outputs are compared by digest and then deleted, so that the
    rounds do not pile up gigabytes of dirty pages whose writeback would slow the later runs;
    bineval's and the reference's first outputs are kept, and any output that differs."""
    ofile = directory / "OFile.TXT"
    ofile.unlink(missing_ok=True)
    stdout = directory / f"stdout.{program}.new"
    stderr = directory / f"stderr.{program}"
    argv, cpus = command
    run = run_child(build, argv, directory, stdout, stderr, timeout, cpus)
    result.runs[program].append(run)
    label = LABELS[program]
    if run.timed_out:
        result.note(f"{label} stopped after {timeout:.0f} s")
        return
    # Workloads with missing names get one note per name; anything else on standard error is a
    # fault of the workload or the program.
    if any(not line.endswith(b"is not defined and reads as 0")
           for line in stderr.read_bytes().splitlines()):
        result.note(f"{label} wrote to standard error (see {stderr})", failed=True)
    if run.status != 0:
        result.note(f"{label} exited with status {run.status}", failed=True)
        return
    if workload.kind == "multiplier":
        problem = multiplier.check(directory, ofile)
        if problem:
            result.note(f"{label}: {problem}", failed=True)
    if program == "peer":
        found = re.search(rb"eval ([0-9.]+) s", stdout.read_bytes())
        if found:
            result.eval_seconds.append(float(found[1]))
    if not result.ofile_bytes and program != "peer":
        result.ofile_bytes = ofile.stat().st_size
        result.stdout_bytes = stdout.stat().st_size
    got = (digest(ofile), None if program == "peer" else digest(stdout))
    first_run = program not in result.digests
    first = result.digests.setdefault(program, got)
    if got != first:
        result.note(f"{label}: output of run {len(result.runs[program])} differs from the "
                    "first run's", failed=True)
    base = result.digests.get("bineval", got)
    differs = got[0] != base[0] or None not in (got[1], base[1]) and got[1] != base[1]
    if (first_run and program in ("bineval", "reference")) or got != first or differs:
        suffix = program if first_run else f"{program}.run{len(result.runs[program])}"
        ofile.replace(directory / f"OFile.{suffix}")
        stdout.replace(directory / f"stdout.{suffix}")
    else:
        ofile.unlink()
        stdout.unlink()


def compare_outputs(result):
    """Every program's OFile.TXT must equal the first engine's; its standard output too, except
    the peer's, which writes no reports."""
    ran = [p for p in result.runs if p in result.digests]
    if len(ran) < 2:
        return
    base, same = ran[0], []
    for other in ran[1:]:
        kinds = ("OFile",) if other == "peer" else ("OFile", "stdout")
        differ = [kind for k, kind in enumerate(kinds)
                  if result.digests[other][k] != result.digests[base][k]]
        for kind in differ:
            result.note(f"{kind}: {LABELS[other]} DIFFERS FROM {LABELS[base]} (see "
                        f"{kind}.{other})", failed=True)
        if not differ:
            same.append(LABELS[other] + ("'s OFile" if other == "peer" else ""))
    if same:
        result.note(f"same output as {LABELS[base]}: {', '.join(same)}")


def clear_outputs(directory):
    for stale in directory.glob("OFile.*"):
        if stale.name != "OFile.TXT":
            stale.unlink()
    for stale in directory.glob("stdout.*"):
        stale.unlink()


def measure(workload, build, scratch, runs, timeout, with_peer):
    directory = generate(workload, build, scratch)
    clear_outputs(directory)
    result = Result()
    peer = None
    if with_peer and workload.peer:
        peer, problem = build_peer(directory)
        if problem:
            result.note(problem, failed=True)
    result.ifile_bytes = (directory / "IFile.TXT").stat().st_size
    result.dfile_bytes = (directory / "DFile.TXT").stat().st_size
    result.signals = count_lines(directory / "IFile.TXT")
    leaves, names_bytes, lines = definition_figures(directory / "DFile.TXT")
    result.definitions = lines
    result.leaf_positions = leaves * workload.positions
    expected_ofile = names_bytes + lines * workload.positions

    programs = programs_for(workload, build, peer)
    for program in list(programs) + ["floor"]:
        result.runs[program] = []
    for _ in range(runs):
        for program, command in programs.items():
            if not result.timed_out(program):
                run_once(workload, program, command, directory, build, timeout, result)
        if not result.ofile_bytes:  # nothing finished: the floor writes what bineval must write
            result.ofile_bytes = expected_ofile
            result.note("floor sized from the definitions; its standard output unknown")
        floor = [str(build / "bench" / "ioFloor"), str(result.ofile_bytes), str(result.stdout_bytes)]
        result.runs["floor"].append(run_child(build, floor, directory, directory / "stdout.floor",
                                              directory / "stderr.floor", timeout))
        (directory / "OFile.TXT").unlink(missing_ok=True)
        (directory / "stdout.floor").unlink(missing_ok=True)

    if result.ok_runs("bineval"):
        size = (directory / "OFile.bineval").stat().st_size
        if size != expected_ofile:
            result.note(f"bineval's OFile.TXT has {size} bytes, {expected_ofile} expected",
                        failed=True)
        if workload.missing:
            result.report_lines = count_lines(directory / "stdout.bineval")
    compare_outputs(result)
    return result


def seconds(value):
    return "-" if value is None else f"{value:.3f}"


def mib(kib):
    return "-" if kib is None else f"{kib / 1024:.1f}"


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def verdict(value, limit, at_most):
    if value is None:
        return "n/a"
    return "met" if (value <= limit if at_most else value >= limit) else "NOT met"


FLOOR_LIMITS = {"wide": 0.8, "chain": 0.8, "long": 1.0, "multiplier": 0.8, "small": 1.5,
                "signals": 20.0, "defs": 6.0, "netlist": 6.0}


def bytes_each(result, count, beyond=0, smaller=None):
    """bineval's peak RSS per thing counted, less `beyond` bytes of each: beyond the floor's RSS,
    or with `smaller` (the same job with fewer things) what the things added cost each."""
    rss = result.peak_rss_kib("bineval")
    base = smaller.peak_rss_kib("bineval") if smaller else result.peak_rss_kib("floor")
    if smaller:
        count -= smaller.signals
    return None if rss is None or base is None else (rss - base) * 1024 / count - beyond


def checks(name, results):
    """The targets of one row: (CPUs, description, measured value, limit, at_most)."""
    r = results[name]
    b, one, f = r.median_wall("bineval"), r.median_wall("bineval1"), r.median_wall("floor")
    peer = r.median_wall("peer")
    rows = []
    if name in FLOOR_LIMITS:
        rows.append(("all", "bineval / floor wall time", ratio(b, f), FLOOR_LIMITS[name], True))
    if name == "big":
        rows.append(("all", "bineval / peer wall time", ratio(b, peer), 0.4, True))
    if name == "small":
        rows.append(("all", "reference / bineval wall time", ratio(r.median_wall("reference"), b),
                     100.0, False))
    if name == "chain":
        small = results.get("small")
        per = lambda res: ratio(res.median_wall("bineval"), res.leaf_positions)
        rows.append(("all", "time per leaf per position, chain / small",
                     ratio(per(r), per(small)) if small else None, 1.5, True))
    if name == "long":
        rss = r.peak_rss_kib("bineval")
        rows.append(("all", "bineval peak RSS / (IFile + OFile)",
                     None if rss is None else rss * 1024 / (r.ifile_bytes + r.ofile_bytes),
                     0.25, True))
    if name == "reports":
        rows.append(("all", "bineval stdout bytes/s / floor's", ratio(f, b), 0.5, False))
    if name == "big":
        rows.append(("1", "bineval / peer wall time", ratio(one, peer), 1.0, True))
    if name == "wide":
        rows.append(("1", "bineval / floor wall time", ratio(one, f), 1.2, True))
    if name == "signals":
        half = results.get("signals2")
        rows.append(("all", "RSS per added signal beyond its bits, bytes",
                     bytes_each(r, r.signals, WORD_BYTES, half) if half else None, 32.0, True))
        rows.append(("all", "wall time, signals / half the signals",
                     ratio(b, half.median_wall("bineval")) if half else None, 2.2, True))
    if name in ("defs", "netlist"):
        rows.append(("1", "bineval / floor wall time", ratio(one, f), 15.0, True))
        rows.append(("all", "RSS per definition, bytes", bytes_each(r, r.definitions), 120.0,
                     True))
    if name == "longline":
        rss = r.peak_rss_kib("bineval")
        rows.append(("all", "bineval peak RSS / DFile bytes",
                     None if rss is None else rss * 1024 / r.dfile_bytes, 4.0, True))
    if name == "bigscale":
        rows.append(("1 vs 8", "1-CPU / 8-CPU wall time", ratio(one, r.median_wall("bineval8")),
                     5.0, False))
    return rows


def print_times(chosen, results, args):
    columns = ("bineval", "bineval1", "bineval8", "floor", "peer", "reference")
    header = (f"{'workload':<10}" + "".join(f"{LABELS[c]:>10}" for c in columns[:4])
              + f"{'peer (eval)':>18}{'reference':>11}")
    print("wall time, median seconds (bineval on all CPUs, on 1 and on 8; floor, peer and "
          "reference single-threaded)")
    print(header)
    print("-" * len(header))
    for w in chosen:
        r = results[w.name]

        def wall(program):
            if r.timed_out(program) and not r.ok_runs(program):
                return f">{args.timeout:.0f}"
            return seconds(r.median_wall(program))

        evals = statistics.median(r.eval_seconds) if r.eval_seconds else None
        peer = wall("peer") + (f" ({evals:.3f})" if evals is not None else "")
        print(f"{w.name:<10}" + "".join(f"{wall(c):>10}" for c in columns[:4])
              + f"{peer:>18}{wall('reference'):>11}")


def print_sizes(chosen, results):
    columns = ("bineval", "bineval1", "bineval8", "floor", "peer", "reference")
    header = (f"{'workload':<10}" + "".join(f"{LABELS[c]:>10}" for c in columns)
              + f"{'IFile MB':>10}{'OFile MB':>10}{'stdout MB':>10}")
    print("peak RSS, MiB, and file sizes")
    print(header)
    print("-" * len(header))
    for w in chosen:
        r = results[w.name]
        print(f"{w.name:<10}" + "".join(f"{mib(r.peak_rss_kib(c)):>10}" for c in columns)
              + f"{r.ifile_bytes / 1e6:>10.1f}{r.ofile_bytes / 1e6:>10.1f}"
              f"{r.stdout_bytes / 1e6:>10.1f}")


def print_targets(chosen, results):
    print("targets (CPUs bineval ran on; ratios of medians within this run):")
    for w in chosen:
        r = results[w.name]
        for cpus, description, value, limit, at_most in checks(w.name, results):
            shown = "-" if value is None else f"{value:.3g}"
            mark = verdict(value, limit, at_most)
            print(f"  {w.name:<10} {cpus:<7} {description:<44} {shown:>10}  "
                  f"({'<=' if at_most else '>='} {limit:g})  {mark}")
        if r.report_lines:
            print(f"  {'':<18} {r.report_lines:,} not-found reports")
        if w.name == "reports" and r.median_wall("bineval") and r.median_wall("floor"):
            print(f"  {'':<18} stdout MB/s: bineval "
                  f"{r.stdout_bytes / 1e6 / r.median_wall('bineval'):.0f}, floor "
                  f"{r.stdout_bytes / 1e6 / r.median_wall('floor'):.0f}")
        if w.name in ("chain", "small") and r.median_wall("bineval"):
            ns = r.median_wall("bineval") / r.leaf_positions * 1e9
            print(f"  {'':<18} {r.leaf_positions:,} leaf positions, {ns:.3g} ns per leaf "
                  "position")
        for note in r.notes:
            print(f"  {'':<18} note: {note}")


def print_report(chosen, results, args):
    print()
    print_times(chosen, results, args)
    print()
    print_sizes(chosen, results)
    print()
    print_targets(chosen, results)


def have_verilator():
    if shutil.which("verilator"):
        return True
    print("verilator is not installed: the peer columns are skipped. Install Debian's package "
          "`verilator` (apt-get install verilator) to get them.")
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", type=Path, default=REPO / "build" / "default",
                        help="build directory (default: build/default)")
    parser.add_argument("--scratch", type=Path, default=Path("/tmp/bineval-bench"),
                        help="where the workloads are generated and run (default: %(default)s)")
    parser.add_argument("--quick", action="store_true", help="small sizes, for a smoke run")
    parser.add_argument("--only", action="append", default=[],
                        help="run only this workload (repeatable, or comma-separated)")
    parser.add_argument("--runs", type=int, help="runs per program (default 5, 3 for big rows)")
    parser.add_argument("--timeout", type=float, default=600.0,
                        help="seconds before one run is stopped (default: %(default)s)")
    args = parser.parse_args()

    build = args.build.resolve()
    for program in ("bineval", "bench/genWorkload", "bench/ioFloor", "bench/binevalReference",
                    "bench/measureRun"):
        if not (build / program).exists():
            sys.exit(f"{build / program} is missing: build with the default preset first")
    scratch = args.scratch.resolve() / ("quick" if args.quick else "full")

    every = workloads(args.quick)
    only = {name for item in args.only for name in item.split(",") if name}
    unknown = only - {w.name for w in every}
    if unknown:
        sys.exit(f"unknown workload(s): {', '.join(sorted(unknown))}; "
                 f"known: {', '.join(w.name for w in every)}")
    if "chain" in only:
        only.add("small")  # the chain target is measured against the small row
    if "signals" in only:
        only.add("signals2")  # the growth of time with the count of signals
    chosen = [w for w in every if not only or w.name in only]

    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), platform.processor())
    print(f"{datetime.date.today()}  {platform.node()}  nproc {os.cpu_count()}  {cpu}"
          f"{'  (quick)' if args.quick else ''}")
    with_peer = have_verilator()
    if not cpu_list(8):
        print("fewer than 8 CPUs: the 8-CPU column is skipped")
    results = {}
    for w in chosen:
        runs = args.runs or (3 if w.big else 5)
        print(f"{w.name}: {w.what}{' (quick size: %d positions)' % w.positions if args.quick else ''}"
              f", {runs} runs", flush=True)
        results[w.name] = measure(w, build, scratch, runs, args.timeout, with_peer)
    print_report(chosen, results, args)
    if any(r.failed for r in results.values()):
        print("\na run failed or an output is wrong: see the notes above")
        sys.exit(1)


if __name__ == "__main__":
    main()
