"""The VM's own processes, found by a word of their command lines, for the system tests that watch
or kill the VM from outside. Under Wine the VM runs behind shell scripts and a loader; the process
that counts is the one whose command line holds the image's name and which is not a shell."""

import os
import signal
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


def wait_for_start(process, marker, seconds=60):
    """Waits until the VM's own process runs (the scripts before it may first start a Wine server);
    false when the command ended or the time ran out first."""
    deadline = time.monotonic() + seconds
    while not vm_processes(marker):
        if process.poll() is not None or time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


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
