"""What the host costs around an image, against a small windowed program of our own: starting the
kernel image and quitting, against making a window and quitting; and the processor time of an idle
image, against a thread that wakes every millisecond. Times are taken on this side of Wine, so both
sides pay its start-up alike; processor time is read from the kernel's accounting of the process."""

import os
import subprocess
import time

from bench.support.figure import Report

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BENCH = os.path.join(ROOT, "build", "windows", "bench")
WINE = os.path.join(ROOT, "scripts", "wine")
VM = os.path.join(ROOT, "build", "windows", "Vesk32KezVM.exe")
REFERENCE = os.path.join(BENCH, "bench_host_reference.exe")
SETTLE, MEASURE = 1.5, 5.0


def best_seconds(command, runs=7):
    best = float("inf")
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        best = min(best, time.perf_counter() - start)
    return best


def ticks_of(marker):
    """The processor ticks used so far by the processes whose command line holds the marker."""
    total = 0
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                line = f.read().replace(b"\0", b" ")
            if marker.encode() not in line or WINE.encode() in line:
                continue
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total


def idle_share(command, marker):
    """The share of one core that a program uses once it has settled."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(SETTLE)
        before = ticks_of(marker)
        time.sleep(MEASURE)
        used = ticks_of(marker) - before
    finally:
        process.kill()
        subprocess.run(["pkill", "-f", marker], check=False)
        process.wait()
    return used / os.sysconf("SC_CLK_TCK") / MEASURE


def main():
    report = Report()
    quit_image = os.path.join(BENCH, "host_quit.image")
    vm_start = best_seconds([WINE, VM, quit_image])
    window_start = best_seconds([WINE, REFERENCE, "--window"])
    report.figure("start the kernel image and quit", vm_start * 1000, "ms", "make a window and quit",
                  window_start * 1000, at_most=2.0)

    vm_idle = idle_share([WINE, VM, os.path.join(BENCH, "host_idle.image")], "host_idle.image") * 100
    tick_idle = idle_share([WINE, REFERENCE, "--tick"], "bench_host_reference.exe --tick") * 100
    # Either bound will do: under 5% of a core, or at most 1.5 times the waking thread.
    report.figure("idle image (% of one core)", vm_idle, "%", "thread waking every ms", max(tick_idle, 0.01))
    met = vm_idle < 5 or vm_idle <= 1.5 * tick_idle
    print(f"{'':42} target below 5% or ratio <= 1.50  {'met' if met else 'MISSED'}", flush=True)
    raise SystemExit(report.exit_code | (not met))


main()
