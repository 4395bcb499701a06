"""The language benchmark programs, for run.py and for other benchmarks that time the same work:
each Smalltalk program as an image run by the product, and its Lua twin run by a Lua of choice.
Every run checks its own answer; a wrong answer, a crash or a hang raises Failed."""

import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
VM = os.path.join(ROOT, "build", "windows", "Vesk32KezVM.exe")
IMAGES = os.path.join(ROOT, "build", "windows", "bench", "language")
TIMEOUT = 120


class Failed(Exception):
    pass


def names():
    """The programs, by file stem: recursive_sends, integer_sieve, ..."""
    return sorted(name[:-3] for name in os.listdir(HERE) if name.endswith(".st") and name != "Benchmark.st")


# Each program runs in this many processes and the best is taken: on a shared machine a whole
# process can run slower, by the processor it was given, than the next one of the same program.
PROCESSES = 3


def _best_seconds(command):
    return min(_seconds(command) for _ in range(PROCESSES))


def _seconds(command):
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failed(f"{' '.join(command)}: no answer within {TIMEOUT} s")
    lines = [line for line in result.stdout.replace("\r", "").splitlines() if line.strip()]
    if result.returncode != 0 or not lines or lines[-1].startswith("FAIL"):
        problem = lines[-1] if lines else (result.stderr.strip().splitlines() or ["no output"])[0]
        raise Failed(f"{' '.join(command)}: exit {result.returncode}: {problem}")
    # The programs print their best time in milliseconds.
    return max(float(lines[-1].split()[-1]), 0.001) / 1000.0


def vm_seconds(name, vm_options=()):
    """The best time of the Smalltalk program under the product, with the VM options given."""
    return _best_seconds([os.path.join(ROOT, "scripts", "wine"), VM, *vm_options, os.path.join(IMAGES, name + ".image")])


def lua_seconds(name, lua=("luajit",)):
    """The best time of the Lua twin under the Lua command given (luajit, luajit -joff, lua5.4)."""
    return _best_seconds([*lua, os.path.join(HERE, name + ".lua")])
