#!/usr/bin/env python3
"""Runs wake_ways.exe under Wine with COM7 linked to a pseudo-terminal whose
other side answers each line at once; prints what wake_ways.exe measured.

Usage (WINGLOAD_WINE_TEMPLATE set, as scripts/bench sets it):
    PYTHONPATH=tests python3 tests/bench/wake_ways.py build/win/tests/bench/wake_ways.exe
"""
import os
import pty
import select
import subprocess
import sys
import tty

from support.wine import WinePrefix


def main():
    exe = os.path.abspath(sys.argv[1])
    master, slave = pty.openpty()
    tty.setraw(slave)
    with WinePrefix() as prefix:
        os.symlink(os.ttyname(slave), prefix.dosdevice("com7"))
        with open(os.devnull, "wb") as quiet:
            proc = subprocess.Popen(prefix.command(exe), env=prefix.env(), stderr=quiet)
            pending = b""
            while proc.poll() is None:
                if not select.select([master], [], [], 0.1)[0]:
                    continue
                pending += os.read(master, 4096)
                while b"\n" in pending:
                    _, pending = pending.split(b"\n", 1)
                    os.write(master, b"ok\n")
    os.close(master)
    os.close(slave)
    return proc.returncode


if __name__ == "__main__":
    sys.exit(main())
