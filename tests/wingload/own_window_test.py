"""wingload.exe in a console of its own, under Wine on a pseudo-terminal.

Usage: own_window_test.py EXE

Wine gives a program that it starts on a terminal a console that no other
process shares, read from and written to the terminal: the Win32 calls answer
as they do for a window that Explorer, a shortcut or a drop opened. Each case:
the arguments, whether standard input and output are the terminal or
redirected, what the run prints, whether it then waits for a key, and its exit
status once the key is pressed (or without one).
"""
import os
import pty
import re
import select
import subprocess
import sys
import tempfile
import time

from support.checks import run_harness, summary
from support.texts import NO_DEVICE, USAGE
from support.wine import WinePrefix

CLOSE = "press any key to close this window."
VERSION = "flash file version is 2.01.0000"
# Time a waiting run must still be running after it said so.
STILL_WAITING_S = 1.5

# (name, arguments, input is the terminal, output is the terminal, texts in
# order, waits for a key, exit status)
CASES = [
    ("no arguments", [], True, True, [USAGE, CLOSE], True, 0),
    ("a dropped file is an update", ["v.flash"], True, True, [VERSION, NO_DEVICE, CLOSE], True, 1),
    ("a dropped folder is not", ["folder"], True, True, [USAGE, CLOSE], True, 0),
    ("an error ends", ["/f", "missing.flash"], True, True,
     ["can't open flash file.", CLOSE], True, 1),
    ("an error without a line end", ["/f", "empty.flash"], True, True,
     ["unable to read version information from file", CLOSE], True, 1),
    ("output redirected", ["v.flash"], True, False, [USAGE], False, 0),
    ("input redirected", ["v.flash"], False, True, [USAGE], False, 0),
]

ESCAPE = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]")


def plain(data):
    """What the terminal shows, without Wine's cursor sequences and without white
    space (Wine moves the cursor over a blank rather than write it)."""
    return re.sub(r"\s", "", ESCAPE.sub(b"", data).decode("latin-1"))


def in_order(texts, shown):
    at = 0
    for text in texts:
        found = shown.find(plain(text.encode()), at)
        if found < 0:
            return False
        at = found + len(plain(text.encode()))
    return True


def run_case(exe, prefix, work, args, input_terminal, output_terminal):
    """Runs wingload.exe with the terminal as its controlling one; returns what
    the terminal and the redirected output got, whether it still ran
    STILL_WAITING_S after its last text, and its exit status after a key."""
    read_end, write_end = os.pipe()
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.environ.update(prefix.env())
        if not output_terminal:
            os.dup2(write_end, 1)
        if not input_terminal:
            os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
        os.execvp("wine", prefix.command(exe, *args))
    os.close(write_end)
    terminal = redirected = b""
    quiet_since = time.monotonic()
    deadline = time.monotonic() + 60
    status = None
    waited = False
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master, read_end], [], [], 0.1)
        for fd in ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                chunk = b""
            if fd == master:
                terminal += chunk
            else:
                redirected += chunk
            if chunk:
                quiet_since = time.monotonic()
        pid_done, raw = os.waitpid(pid, os.WNOHANG)
        if pid_done:
            status = os.waitstatus_to_exitcode(raw)
            break
        if not waited and plain(CLOSE.encode()) in plain(terminal) \
                and time.monotonic() - quiet_since > STILL_WAITING_S:
            waited = True
            os.write(master, b"x")
    if status is None:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
    os.close(master)
    os.close(read_end)
    return terminal, redirected, waited, status


def main():
    exe = os.path.abspath(sys.argv[1])
    failures = 0
    with tempfile.TemporaryDirectory() as work, WinePrefix() as prefix:
        with open(os.path.join(work, "v.flash"), "wb") as f:
            f.write(b"2.01.0000\nE000\n")
        open(os.path.join(work, "empty.flash"), "wb").close()
        os.mkdir(os.path.join(work, "folder"))
        for name, args, input_terminal, output_terminal, texts, waits, want in CASES:
            terminal, redirected, waited, status = run_case(
                exe, prefix, work, args, input_terminal, output_terminal)
            shown = plain(terminal if output_terminal else redirected)
            problems = []
            if not in_order(texts, shown):
                problems.append("shows %r" % shown[-400:])
            if not output_terminal and plain(CLOSE.encode()) in plain(terminal + redirected):
                problems.append("says it waits")
            if waited != waits:
                problems.append("waited for a key" if waited else "did not wait for a key")
            if status != want:
                problems.append("status %s (want %d)" % (status, want))
            if problems:
                failures += 1
                print("FAIL %s: %s" % (name, "; ".join(problems)))
            else:
                print("ok   %s" % name)
    return summary(len(CASES) - failures, failures)


if __name__ == "__main__":
    run_harness(main)
