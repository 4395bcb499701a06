"""The language benchmarks: each Smalltalk program run by the VM with its defaults and with no method
compiled that has a literal (the interpreter, near enough), beside its Lua twin under LuaJIT with and
without LuaJIT's compiler. Each program checks its own answer and prints its best time; the
figures compare runs per second, so that a ratio above 1 means ours is faster."""

import math
import os
import subprocess
import sys

from bench.support.figure import Report

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
VM = os.path.join(ROOT, "build", "windows", "Vesk32KezVM.exe")
IMAGES = os.path.join(ROOT, "build", "windows", "bench", "language")
TIMEOUT = 120


class Failed(Exception):
    pass


def best_milliseconds(command):
    """Runs one program and answers the time it printed."""
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failed(f"{' '.join(command)}: no answer within {TIMEOUT} s")
    lines = [line for line in result.stdout.replace("\r", "").splitlines() if line.strip()]
    if result.returncode != 0 or not lines or lines[-1].startswith("FAIL"):
        problem = (lines[-1] if lines else result.stderr.strip().splitlines()[:1]) or "no output"
        raise Failed(f"{' '.join(command)}: exit {result.returncode}: {problem}")
    # The clocks tick in milliseconds; a run below one counts as half of one.
    return max(float(lines[-1].split()[-1]), 0.5)


def geometric_mean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def main():
    names = sorted(name[:-3] for name in os.listdir(HERE) if name.endswith(".st") and name != "Benchmark.st")
    wine = os.path.join(ROOT, "scripts", "wine")
    columns = {
        "ours": lambda name: [wine, VM, os.path.join(IMAGES, name + ".image")],
        "our interpreter": lambda name: [wine, VM, "--kezmaxlits", "0", os.path.join(IMAGES, name + ".image")],
        "luajit -joff": lambda name: ["luajit", "-joff", os.path.join(HERE, name + ".lua")],
        "luajit": lambda name: ["luajit", os.path.join(HERE, name + ".lua")],
    }
    report = Report()
    rates = {column: [] for column in columns}
    for name in names:
        try:
            times = {column: best_milliseconds(command(name)) for column, command in columns.items()}
        except Failed as failure:
            print(f"{name}: {failure}", flush=True)
            report.exit_code = 1
            continue
        for column, ms in times.items():
            rates[column].append(1000.0 / ms)
        ours = 1000.0 / times["ours"]
        for reference in ("luajit -joff", "luajit", "our interpreter"):
            target = 1.0 if name == "recursive_sends" and reference == "luajit" else None
            report.figure(f"{name}", ours, "runs/s", reference, 1000.0 / times[reference], at_least=target)
    if len(rates["ours"]) == len(names):
        ours = geometric_mean(rates["ours"])
        report.figure("geometric mean", ours, "runs/s", "luajit -joff", geometric_mean(rates["luajit -joff"]),
                      at_least=2.5)
        report.figure("geometric mean", ours, "runs/s", "our interpreter", geometric_mean(rates["our interpreter"]),
                      at_least=3.0)
        report.figure("geometric mean", ours, "runs/s", "luajit", geometric_mean(rates["luajit"]))
    sys.exit(report.exit_code)


main()
