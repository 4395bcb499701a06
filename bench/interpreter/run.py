"""The interpreter alone against Lua 5.4: the language benchmarks, each Smalltalk program run with no
method compiled to machine code (`--kezmaxlits 0`), beside its Lua twin under Debian's lua5.4. Each
program checks its own answer and prints its best time; the figures compare runs per second, so a
ratio of 1 or more means the interpreter is no slower. Then the image-loading benchmark."""

import math
import os
import subprocess
import sys

from bench.language.programs import ROOT, Failed, lua_seconds, names, vm_seconds
from bench.support.figure import Report


def geometric_mean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def language_figures(report):
    programs = names()
    ours, theirs = [], []
    for name in programs:
        try:
            interpreted = vm_seconds(name, ["--kezmaxlits", "0"])
            lua = lua_seconds(name, ["lua5.4"])
        except Failed as failure:
            print(f"{name}: {failure}", flush=True)
            report.exit_code = 1
            continue
        ours.append(1.0 / interpreted)
        theirs.append(1.0 / lua)
        report.figure(name, ours[-1], "runs/s", "lua5.4", theirs[-1])
    if ours and len(ours) == len(programs):
        report.figure("geometric mean, interpreter alone", geometric_mean(ours), "runs/s", "lua5.4",
                      geometric_mean(theirs), at_least=1.0)


def main():
    report = Report()
    language_figures(report)
    loading = subprocess.run([os.path.join(ROOT, "scripts", "wine"),
                              os.path.join(ROOT, "build", "windows", "bench", "bench_interpreter.exe")],
                             capture_output=True, text=True, env=dict(os.environ, DISPLAY=""))
    print(loading.stdout.replace("\r", ""), end="", flush=True)
    report.exit_code |= loading.returncode != 0
    sys.exit(report.exit_code)


main()
