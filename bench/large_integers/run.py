"""Multiplying and dividing 4,096-bit integers: the large-integer module against Python's own."""

import os
import random
import subprocess
import timeit

from bench.support.figure import Report

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def python_nanoseconds():
    rng = random.Random(4096)
    a = rng.getrandbits(4096) | 1 << 4095
    b = rng.getrandbits(4096) | 1 << 4095
    dividend = rng.getrandbits(8192) | 1 << 8191
    rounds = 2000
    multiply = min(timeit.repeat(lambda: a * b, number=rounds, repeat=5)) / rounds * 1e9
    divide = min(timeit.repeat(lambda: divmod(dividend, b), number=rounds, repeat=5)) / rounds * 1e9
    return multiply, divide


def module_nanoseconds():
    program = os.path.join(ROOT, "build", "windows", "bench", "bench_large_integers.exe")
    output = subprocess.run([os.path.join(ROOT, "scripts", "wine"), program], check=True, capture_output=True,
                            text=True).stdout
    figures = dict(line.split() for line in output.replace("\r", "").splitlines() if line.strip())
    return float(figures["multiply"]), float(figures["divide"])


def main():
    ours = module_nanoseconds()
    theirs = python_nanoseconds()
    report = Report()
    for name, our, their in zip(("multiply 4096 x 4096 bits", "divide 8192 by 4096 bits"), ours, theirs):
        # Operations per millisecond, so that a larger ratio is faster.
        report.figure(name + " (ops/ms)", 1e6 / our, "ops/ms", "Python 3 integers", 1e6 / their, at_least=1.0)
    raise SystemExit(report.exit_code)


main()
