"""Runs the soak image and watches the VM's process from outside while it works: its resident memory,
its threads and its open file descriptors. The image saves itself every few rounds and now and then
quits with 10 to be started again from the saved file; every start is a new VM process, watched
from its own warm-up on. It fails on a crash, an exit other than 0 or 10, a FAIL the image prints,
a round that never ends, or growth beyond the allowances: within one process, from its first sample
after the warm-up to its last, and across processes, from the first process's first sample to the
last process's last.

usage: soak.py --vm "command words and VM options" --image built.image --work folder
               (--seconds n | --rounds n) --seed s --snapshot-every rounds"""

import argparse
import os
import queue
import shlex
import shutil
import subprocess
import sys
import threading
import time

from vm_processes import kill_all, vm_processes

RESTART = 10  # the image's exit code after a snapshot it wants to be resumed from


class Figures:
    def __init__(self, moment, memory, threads, descriptors):
        self.moment = moment
        self.memory = memory
        self.threads = threads
        self.descriptors = descriptors

    @staticmethod
    def of(pid, moment):
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
        return Figures(moment, int(fields["VmRSS"].split()[0]) * 1024, len(os.listdir(f"/proc/{pid}/task")),
                       len(os.listdir(f"/proc/{pid}/fd")))

    @staticmethod
    def largest(samples):
        return Figures(samples[-1].moment, max(each.memory for each in samples),
                       max(each.threads for each in samples), max(each.descriptors for each in samples))

    def __str__(self):
        return f"{self.memory / 2**20:.1f} MB, {self.threads} threads, {self.descriptors} fds"


class Allowances:
    def __init__(self, args):
        self.memory = args.memory_allowance * 2**20
        self.threads = args.thread_allowance
        self.descriptors = args.fd_allowance

    def excess(self, first, later):
        """What grew beyond its allowance from the first sample to the later one, or None."""
        grown = []
        if later.memory > first.memory + self.memory:
            grown.append(f"memory grew by {(later.memory - first.memory) / 2**20:.1f} MB")
        if later.threads > first.threads + self.threads:
            grown.append(f"threads grew by {later.threads - first.threads}")
        if later.descriptors > first.descriptors + self.descriptors:
            grown.append(f"file descriptors grew by {later.descriptors - first.descriptors}")
        return "; ".join(grown) or None


def read_lines(stream, lines):
    for line in iter(stream.readline, b""):
        lines.put(line.decode(errors="replace").rstrip())
    lines.put(None)


class Run:
    """One VM process, from its start to its exit: the lines it printed and the samples taken."""

    def __init__(self, command, marker, warmup):
        self.started = time.monotonic()
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.marker = marker
        self.warmup = warmup
        self.lines = queue.Queue()
        self.output = []
        self.samples = []
        threading.Thread(target=read_lines, args=(self.process.stdout, self.lines), daemon=True).start()

    def take_lines(self):
        """Takes what the VM printed; answers whether there was a line."""
        took = False
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return took
            if line is not None:
                self.output.append(line)
                took = True

    def sample(self):
        """Samples the VM process once its warm-up is over; it may be gone already."""
        moment = time.monotonic() - self.started
        pids = vm_processes(self.marker)
        if moment < self.warmup or len(pids) != 1:
            return
        try:
            self.samples.append(Figures.of(pids[0], moment))
        except (OSError, KeyError):
            pass

    def threads(self):
        """What each thread of the VM process is doing: its state, the CPU ticks it used in a second
        and where in the kernel it waits; it tells a loop from a deadlock."""
        pids = vm_processes(self.marker)
        if len(pids) != 1:
            return "the VM process is gone"

        def ticks():
            found = {}
            for task in os.listdir(f"/proc/{pids[0]}/task"):
                with open(f"/proc/{pids[0]}/task/{task}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                found[task] = (fields[0], int(fields[11]) + int(fields[12]))
            return found

        try:
            before = ticks()
            time.sleep(1)
            after = ticks()
            lines = []
            for task, (state, used) in after.items():
                with open(f"/proc/{pids[0]}/task/{task}/wchan") as f:
                    wchan = f.read()
                lines.append(f"thread {task}: {state}, {used - before.get(task, (state, used))[1]} ticks, in {wchan}")
            return "\n".join(lines)
        except OSError:
            return "the VM process went away while it was looked at"

    def kill(self):
        kill_all(self.process, self.marker)


def soak(args):
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    image = os.path.join(args.work, f"soak{os.getpid()}.image")
    shutil.copyfile(args.image, image)
    runs, image_sizes = [], []
    if problem := run_to_the_end(args, image, runs, image_sizes):
        return fail(runs, problem)
    report(runs, image_sizes)
    if problem := growth(args, runs, image_sizes):
        return fail(runs, problem)
    return 0


def run_to_the_end(args, image, runs, image_sizes):
    """Starts the VM again after each restart until the image ends; answers what went wrong, if anything."""
    until = ["seconds", str(args.seconds)] if args.seconds else ["rounds", str(args.rounds)]
    command = shlex.split(args.vm) + [image, "seed", str(args.seed), *until, "snapshot", str(args.snapshot_every)]
    deadline = time.monotonic() + (args.seconds or args.rounds) * 3 + 300
    while True:
        run = Run(command, os.path.basename(image), args.warmup)
        runs.append(run)
        name = f"process {len(runs) - 1}"
        last_line = time.monotonic()
        while run.process.poll() is None:
            time.sleep(args.interval)
            if run.take_lines():
                last_line = time.monotonic()
            run.sample()
            if time.monotonic() - last_line > args.stall or time.monotonic() > deadline:
                print(run.threads())
                run.kill()
                return f"{name}: no round ended for {args.stall} s, or time ran out"
        time.sleep(0.2)
        run.take_lines()
        if any(line.startswith("FAIL") for line in run.output):
            return f"{name}: the image found a wrong result"
        if run.process.returncode == RESTART:
            image_sizes.append(os.path.getsize(image))
            continue
        if run.process.returncode != 0 or not any(line.startswith("soak ended") for line in run.output):
            return f"{name}: the VM ended with {run.process.returncode}"
        return None


def report(runs, image_sizes):
    print(next(line for line in runs[-1].output if line.startswith("soak ended")),
          f"in {time.monotonic() - runs[0].started:.0f} s")
    for number, run in enumerate(runs):
        if len(run.samples) >= 2:
            print(f"process {number}: {run.samples[0]} after {run.samples[0].moment:.0f} s, "
                  f"{run.samples[-1]} after {run.samples[-1].moment:.0f} s")
        else:
            print(f"process {number}: ended within its warm-up")
    if image_sizes:
        print(f"image after each restart's snapshot: {', '.join(str(size) for size in image_sizes)} bytes")


def growth(args, runs, image_sizes):
    """What grew beyond its allowance, within a process or from the first to the last, if anything."""
    allowances = Allowances(args)
    watched = [(number, run) for number, run in enumerate(runs) if len(run.samples) >= 2]
    if not watched:
        return "no process lived past its warm-up"
    for number, run in watched:
        if grown := allowances.excess(run.samples[0], Figures.largest(run.samples[1:])):
            return f"process {number}: {grown}"
    if grown := allowances.excess(watched[0][1].samples[0], watched[-1][1].samples[-1]):
        return f"from the first process to the last: {grown}"
    if image_sizes and image_sizes[-1] > image_sizes[0] + args.image_allowance:
        return f"the saved image grew from {image_sizes[0]} to {image_sizes[-1]} bytes"
    return None


def fail(runs, reason):
    print(f"soak failed: {reason}")
    print("\n".join(runs[-1].output[-40:]))
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vm", required=True, help="the command that runs an image, with the VM's options")
    parser.add_argument("--image", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--seconds", type=int, default=0)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--snapshot-every", type=int, default=40, help="rounds between snapshots")
    parser.add_argument("--warmup", type=float, default=5, help="seconds of each process left unwatched")
    parser.add_argument("--interval", type=float, default=0.5, help="seconds between samples")
    parser.add_argument("--stall", type=float, default=60, help="the longest wait for a round to end")
    parser.add_argument("--memory-allowance", type=float, default=32, help="megabytes")
    parser.add_argument("--thread-allowance", type=int, default=2)
    parser.add_argument("--fd-allowance", type=int, default=16)
    parser.add_argument("--image-allowance", type=int, default=1 << 17, help="bytes")
    return soak(parser.parse_args())


sys.exit(main())
