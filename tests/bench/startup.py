#!/usr/bin/env python3
"""Start-up time of Windows programs under Wine: each run with no arguments,
from the start of `wine` to its end, in one Wine prefix whose server and
services are already up (as in the bench's updates). The programs take turns,
round after round, so that the machine's load falls on all of them alike.

Usage (WINGLOAD_WINE_TEMPLATE set, as scripts/bench sets it):
    PYTHONPATH=tests python3 tests/bench/startup.py [--rounds N] EXE...

Prints, per program, the median, lowest and highest time and the median less
the first program's (give an empty program first: startup_empty.exe).
wingload.exe with no arguments prints its usage and ends.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

from support.wine import WinePrefix


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("exe", nargs="+")
    args = parser.parse_args()
    exes = [os.path.abspath(exe) for exe in args.exe]
    times = {exe: [] for exe in exes}
    failed = False
    with WinePrefix() as prefix:
        env = prefix.env()
        for _ in range(args.rounds):
            for exe in exes:
                started = time.monotonic()
                status = subprocess.run(prefix.command(exe), env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL).returncode
                times[exe].append((time.monotonic() - started) * 1000)
                if status != 0:
                    print("%s: exit status %d" % (exe, status))
                    failed = True
    base = statistics.median(times[exes[0]])
    print("%-28s %9s %9s %9s %12s" % ("program", "median", "lowest", "highest", "median - 1st"))
    for exe in exes:
        median = statistics.median(times[exe])
        print("%-28s %6.1f ms %6.1f ms %6.1f ms %+9.1f ms" %
              (os.path.basename(exe), median, min(times[exe]), max(times[exe]), median - base))
    print("(%d rounds; load average %s)" % (args.rounds, " ".join(open("/proc/loadavg").read().split()[:3])))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
