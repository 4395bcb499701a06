"""A bound named primitive against a numbered primitive that is not compiled inline."""

import os
import subprocess

from bench.support.figure import Report

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    image = os.path.join(ROOT, "build", "windows", "bench", "named_primitives.image")
    subprocess.run([os.path.join(ROOT, "scripts", "image"), "-o", image,
                    os.path.join(ROOT, "bench", "named_primitives", "bench.st")], check=True)
    vm = os.path.join(ROOT, "build", "windows", "Vesk32KezVM.exe")
    output = subprocess.run([os.path.join(ROOT, "scripts", "wine"), vm, "--headless", image], check=True,
                            capture_output=True, text=True).stdout
    figures = dict(line.split() for line in output.replace("\r", "").splitlines() if line.strip())
    report = Report()
    report.figure("bound named primitive (ns/call)", float(figures["named"]), "ns", "numbered primitive 176",
                  float(figures["numbered"]), at_most=2.0)
    raise SystemExit(report.exit_code)


main()
