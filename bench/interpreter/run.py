"""The interpreter alone against Lua 5.4: the language benchmarks, each Smalltalk program run with no
method compiled to machine code (`--kezmaxlits 0`), beside its Lua twin under Debian's lua5.4. Each
program checks its own answer and prints its best time; the figures compare runs per second, so a
ratio of 1 or more means the interpreter is no slower. Then the image-loading benchmark."""

import math
import os
import subprocess
import sys

from bench.support.figure import Report

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PROGRAMS = os.path.join(ROOT, "bench", "language")
IMAGES = os.path.join(ROOT, "build", "windows", "bench", "language")
VM = os.path.join(ROOT, "build", "windows", "Vesk32KezVM.exe")
WINE = os.path.join(ROOT, "scripts", "wine")
TIMEOUT = 300


def best_milliseconds(command):
    """Runs one program and answers the best time it printed, or None when it failed."""
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        print(f"{' '.join(command)}: no answer within {TIMEOUT} s", flush=True)
        return None
    lines = [line for line in result.stdout.replace("\r", "").splitlines() if line.strip()]
    if result.returncode != 0 or not lines or lines[-1].startswith("FAIL"):
        print(f"{' '.join(command)}: exit {result.returncode}: {lines[-1] if lines else 'no output'}", flush=True)
        return None
    # The clocks tick in milliseconds; a run below one counts as half of one.
    return max(float(lines[-1].split()[-1]), 0.5)


def geometric_mean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def language_figures(report):
    if not os.path.isdir(PROGRAMS):
        print("the language benchmarks (bench/language) are not in this tree", flush=True)
        report.exit_code = 1
        return
    names = sorted(name[:-3] for name in os.listdir(PROGRAMS) if name.endswith(".st") and name != "Benchmark.st")
    ours, theirs = [], []
    for name in names:
        interpreted = best_milliseconds([WINE, VM, "--kezmaxlits", "0", os.path.join(IMAGES, name + ".image")])
        lua = best_milliseconds(["lua5.4", os.path.join(PROGRAMS, name + ".lua")])
        if interpreted is None or lua is None:
            report.exit_code = 1
            continue
        ours.append(1000.0 / interpreted)
        theirs.append(1000.0 / lua)
        report.figure(name, ours[-1], "runs/s", "lua5.4", theirs[-1])
    if ours and len(ours) == len(names):
        report.figure("geometric mean, interpreter alone", geometric_mean(ours), "runs/s", "lua5.4",
                      geometric_mean(theirs), at_least=1.0)


def main():
    report = Report()
    language_figures(report)
    loading = subprocess.run([WINE, os.path.join(ROOT, "build", "windows", "bench", "bench_interpreter.exe")],
                             capture_output=True, text=True, env=dict(os.environ, DISPLAY=""))
    print(loading.stdout.replace("\r", ""), end="", flush=True)
    report.exit_code |= loading.returncode != 0
    sys.exit(report.exit_code)


main()
