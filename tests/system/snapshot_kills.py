"""Kills the VM at random moments while an image snapshots itself over and over, then runs what is on
disk: every time it must load and find itself whole. The kill is a SIGKILL of the VM's own process,
so nothing of the VM runs after it.

usage: snapshot_kills.py --vm "command words" --image built.image --work folder --kills n --seed s"""

import argparse
import os
import random
import shlex
import shutil
import signal
import subprocess
import sys
import time


def vm_processes(marker):
    """The processes whose command line holds the marker, apart from the shell scripts in between."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if any(marker.encode() in word for word in words) and not words[0].endswith((b"bash", b"sh")):
            found.append(int(pid))
    return found


def kill_all(process, marker):
    """Kills the VM; false when there was no VM process to kill or one survived."""
    victims = vm_processes(marker)
    for pid in victims:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.kill()
    process.wait()
    deadline = time.monotonic() + 10
    while vm_processes(marker) and time.monotonic() < deadline:
        time.sleep(0.05)
    return bool(victims) and not vm_processes(marker)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vm", required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--kills", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--longest", type=float, default=1.5, help="the latest moment of a kill, in seconds")
    args = parser.parse_args()
    vm = shlex.split(args.vm)
    rng = random.Random(args.seed)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    image = os.path.join(args.work, f"kill{os.getpid()}.image")
    snapshots = 0
    for kill in range(args.kills):
        shutil.copyfile(args.image, image)
        built = os.path.getsize(image)
        running = subprocess.Popen(vm + [image], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        moment = rng.uniform(0.0, args.longest)
        time.sleep(moment)
        if running.poll() is not None:
            print(f"kill {kill}: the VM ended by itself with {running.returncode}")
            return 1
        if not kill_all(running, os.path.basename(image)):
            print(f"kill {kill}: no VM process to kill was found, or it survived")
            return 1
        snapshots += os.path.getsize(image) != built
        checked = subprocess.run(vm + [image, "verify"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                 timeout=120)
        if checked.returncode != 0:
            print(f"kill {kill} at {moment:.3f} s: the image on disk answered {checked.returncode}")
            print(checked.stdout.decode(errors="replace")[-2000:])
            return 1
    print(f"{args.kills} kills, {snapshots} of them after a snapshot had replaced the image: every image was whole")
    return 0


sys.exit(main())
