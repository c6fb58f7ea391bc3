#!/usr/bin/python3
"""The processes that hold a run's lock open: every process of a run
inherits it, so these are what still runs of it.

usage: lockholders.py LOCK    (one "PID NAME" a line; the processes that
                               ask, this one and those it runs under, left out)
"""
import os
import sys


def comm(pid):
    try:
        with open("/proc/%d/comm" % pid) as name:
            return name.read().strip() or "?"
    except OSError:
        return "?"


def _parent(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            # After the name, which may hold anything: state, parent, ...
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return 0


def _asking():
    """This process and those it runs under: the shell that looks (which
    holds the lock it asks about) is not what still runs of a run."""
    found = set()
    pid = os.getpid()
    while pid > 1 and pid not in found:
        found.add(pid)
        pid = _parent(pid)
    return found


def holders(lock, only=None):
    """The ids of the processes that hold the lock (among `only`'s, when
    given), but for this one and those it runs under. A holder is known by the name the kernel
    gives the file it has open, which is the resolved lock path: each
    descriptor's link is read, never the file it names, so that a hung
    mount elsewhere cannot hold the look."""
    found = []
    asking = _asking()
    pids = [only] if only is not None else sorted(int(p) for p in os.listdir("/proc") if p.isdigit())
    for pid in pids:
        if pid in asking:
            continue
        folder = "/proc/%d/fd" % pid
        try:
            names = os.listdir(folder)
        except OSError:   # ended while we looked, or not ours to look into
            continue
        for name in names:
            try:
                if os.readlink(os.path.join(folder, name)) == lock:
                    found.append(pid)
                    break
            except OSError:
                continue
    return found


if __name__ == "__main__":
    if len(sys.argv) != 2:
        print("usage: lockholders.py LOCK", file=sys.stderr)
        sys.exit(2)
    for pid in holders(sys.argv[1]):
        print(pid, comm(pid))
