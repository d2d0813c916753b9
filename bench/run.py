#!/usr/bin/env python3
"""Runs bineval, the I/O floor and the reference run side by side on generated workloads.

Per workload it prints the median wall time and peak RSS of each program, the ratios the
targets name, and whether each target is met. It builds nothing: point --build at a build
directory that holds bineval and the bench/ programs (default: build/default).
"""

import argparse
import datetime
import filecmp
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
OPERATORS = {b"AND", b"OR", b"NOT(", b"(", b")"}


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

    def generator_args(self):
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
    ofile_bytes: int = 0
    stdout_bytes: int = 0
    ifile_bytes: int = 0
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


def run_child(build, argv, cwd, stdout_path, stderr_path, timeout):
    """Runs one program through measureRun, which forks it from a small process: a child forked
    from this script would count the script's resident pages in its peak RSS."""
    report = Path(cwd) / "measure.txt"
    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        subprocess.run([str(build / "bench" / "measureRun"), str(report), str(int(timeout)), *argv],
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
    subprocess.run([str(build / "bench" / "genWorkload"), *args, str(directory)], check=True)
    print(f"  generated {workload.name} in {time.perf_counter() - start:.1f} s", flush=True)
    stamp.write_text(wanted)
    return directory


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


def measure(workload, build, scratch, runs, timeout):
    directory = generate(workload, build, scratch)
    result = Result()
    result.ifile_bytes = (directory / "IFile.TXT").stat().st_size
    leaves, names_bytes, lines = definition_figures(directory / "DFile.TXT")
    result.leaf_positions = leaves * workload.positions
    expected_ofile = names_bytes + lines * workload.positions

    programs = {"bineval": [str(build / "bineval")]}
    if workload.reference:
        programs["reference"] = [str(build / "bench" / "binevalReference")]
    for program in list(programs) + ["floor"]:
        result.runs[program] = []

    for _ in range(runs):
        for program, argv in programs.items():
            if result.timed_out(program):
                continue
            (directory / "OFile.TXT").unlink(missing_ok=True)
            run = run_child(build, argv, directory, directory / f"stdout.{program}",
                            directory / f"stderr.{program}", timeout)
            result.runs[program].append(run)
            if run.timed_out:
                result.note(f"{program} stopped after {timeout:.0f} s")
                continue
            if (directory / f"stderr.{program}").stat().st_size:
                result.note(f"{program} wrote to standard error (see "
                            f"{directory / ('stderr.' + program)})", failed=True)
            if run.status != 0:
                result.note(f"{program} exited with status {run.status}", failed=True)
                continue
            (directory / "OFile.TXT").replace(directory / f"OFile.{program}")
            if not result.ofile_bytes:
                result.ofile_bytes = (directory / f"OFile.{program}").stat().st_size
                result.stdout_bytes = (directory / f"stdout.{program}").stat().st_size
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
    if result.ok_runs("bineval") and workload.missing:
        result.report_lines = count_lines(directory / "stdout.bineval")
    if result.ok_runs("bineval") and result.ok_runs("reference"):
        for kind in ("OFile", "stdout"):
            same = filecmp.cmp(directory / f"{kind}.bineval", directory / f"{kind}.reference",
                               shallow=False)
            result.note(f"{kind}: bineval {'equals' if same else 'DIFFERS FROM'} the reference",
                        failed=not same)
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


def checks(name, results):
    """The targets of one row: (description, measured value, limit, at_most)."""
    r = results[name]
    b, f = r.median_wall("bineval"), r.median_wall("floor")
    rows = []
    if name in ("wide", "small", "long"):
        rows.append(("bineval / floor wall time", ratio(b, f), 1.5, True))
    if name == "small":
        rows.append(("reference / bineval wall time", ratio(r.median_wall("reference"), b),
                     100.0, False))
    if name == "chain":
        small = results.get("small")
        per = lambda res: ratio(res.median_wall("bineval"), res.leaf_positions)
        rows.append(("time per leaf per position, chain / small",
                     ratio(per(r), per(small)) if small else None, 1.5, True))
    if name == "long":
        rss = r.peak_rss_kib("bineval")
        rows.append(("bineval peak RSS / (IFile + OFile)",
                     None if rss is None else rss * 1024 / (r.ifile_bytes + r.ofile_bytes),
                     0.25, True))
    if name == "reports":
        rows.append(("bineval stdout bytes/s / floor's", ratio(f, b), 0.5, False))
    return rows


def print_report(chosen, results, args):
    print()
    header = (f"{'workload':<9} {'bineval s':>10} {'floor s':>9} {'reference s':>12} "
              f"{'RSS MiB b/f/r':>20} {'IFile MB':>9} {'OFile MB':>9} {'stdout MB':>9}")
    print(header)
    print("-" * len(header))
    for w in chosen:
        r = results[w.name]
        def wall(program):
            if r.timed_out(program) and not r.ok_runs(program):
                return f">{args.timeout:.0f}"
            return seconds(r.median_wall(program))

        b, ref = wall("bineval"), wall("reference")
        rss = "/".join(mib(r.peak_rss_kib(p)) for p in ("bineval", "floor", "reference"))
        print(f"{w.name:<9} {b:>10} {seconds(r.median_wall('floor')):>9} {ref:>12} {rss:>20} "
              f"{r.ifile_bytes / 1e6:>9.1f} {r.ofile_bytes / 1e6:>9.1f} "
              f"{r.stdout_bytes / 1e6:>9.1f}")
    print()
    print("targets:")
    for w in chosen:
        r = results[w.name]
        for description, value, limit, at_most in checks(w.name, results):
            shown = "-" if value is None else f"{value:.3g}"
            mark = verdict(value, limit, at_most)
            print(f"  {w.name:<8} {description:<44} {shown:>10}  "
                  f"({'<=' if at_most else '>='} {limit:g})  {mark}")
        if r.report_lines:
            print(f"  {'':<8} {r.report_lines:,} not-found reports")
        if w.name == "reports" and r.median_wall("bineval") and r.median_wall("floor"):
            print(f"  {'':<8} stdout MB/s: bineval {r.stdout_bytes / 1e6 / r.median_wall('bineval'):.0f}"
                  f", floor {r.stdout_bytes / 1e6 / r.median_wall('floor'):.0f}")
        if w.name in ("chain", "small") and r.median_wall("bineval"):
            ns = r.median_wall("bineval") / r.leaf_positions * 1e9
            print(f"  {'':<8} {r.leaf_positions:,} leaf positions, {ns:.3g} ns per leaf position")
        for note in r.notes:
            print(f"  {'':<8} note: {note}")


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
    chosen = [w for w in every if not only or w.name in only]

    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), platform.processor())
    print(f"{datetime.date.today()}  {platform.node()}  nproc {os.cpu_count()}  {cpu}"
          f"{'  (quick)' if args.quick else ''}")
    results = {}
    for w in chosen:
        runs = args.runs or (3 if w.big else 5)
        print(f"{w.name}: {w.what}{' (quick size: %d positions)' % w.positions if args.quick else ''}"
              f", {runs} runs", flush=True)
        results[w.name] = measure(w, build, scratch, runs, args.timeout)
    print_report(chosen, results, args)
    if any(r.failed for r in results.values()):
        print("\na run failed or bineval's output is wrong: see the notes above")
        sys.exit(1)


if __name__ == "__main__":
    main()
