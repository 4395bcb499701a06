"""The language benchmarks: each Smalltalk program run by the VM with its defaults and with no method
compiled that has a literal (the interpreter, near enough), beside its Lua twin under LuaJIT with and
without LuaJIT's compiler. The figures compare runs per second, so that a ratio above 1 means ours is
faster; the targets are judged by geometric means within this one run."""

import math
import sys

from bench.language.programs import Failed, lua_seconds, names, vm_seconds
from bench.support.figure import Report


def geometric_mean(values):
    return math.exp(sum(math.log(v) for v in values) / len(values))


def main():
    columns = {
        "ours": lambda name: vm_seconds(name),
        "our interpreter": lambda name: vm_seconds(name, ["--kezmaxlits", "0"]),
        "luajit -joff": lambda name: lua_seconds(name, ["luajit", "-joff"]),
        "luajit": lambda name: lua_seconds(name, ["luajit"]),
    }
    report = Report()
    rates = {column: [] for column in columns}
    programs = names()
    for name in programs:
        try:
            times = {column: measure(name) for column, measure in columns.items()}
        except Failed as failure:
            print(f"{name}: {failure}", flush=True)
            report.exit_code = 1
            continue
        for column, seconds in times.items():
            rates[column].append(1.0 / seconds)
        for reference in ("luajit -joff", "luajit", "our interpreter"):
            target = 1.0 if name == "recursive_sends" and reference == "luajit" else None
            report.figure(name, 1.0 / times["ours"], "runs/s", reference, 1.0 / times[reference], at_least=target)
    if len(rates["ours"]) == len(programs):
        ours = geometric_mean(rates["ours"])
        for reference, target in (("luajit -joff", 2.5), ("our interpreter", 3.0), ("luajit", None)):
            report.figure("geometric mean", ours, "runs/s", reference, geometric_mean(rates[reference]),
                          at_least=target)
    sys.exit(report.exit_code)


main()
