"""Kills the VM at random moments of its run (counted from the start of its own process) while an
image snapshots itself over and over, then runs what is on disk: every time it must load and find
itself whole. The kill is a SIGKILL of the VM's own process, so nothing of the VM runs after it.

usage: snapshot_kills.py --vm "command words" --image built.image --work folder --kills n --seed s"""

import argparse
import os
import random
import shlex
import shutil
import subprocess
import sys
import time

from vm_processes import kill_all, wait_for_start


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
        if not wait_for_start(running, os.path.basename(image)):
            print(f"kill {kill}: the VM did not start (the command answered {running.poll()})")
            return 1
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
