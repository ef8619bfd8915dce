#!/usr/bin/env python3
"""Runs serial_win32_test.exe under Wine with COM7 linked to a pseudo-terminal
and answers it from the master side: each "check RATE PARITY" line is compared
with the terminal settings the Win32 backend made, "ati" gets "OK", and
"hangup" closes the terminal, as an unplugged device's port goes, and links a
new one as COM7."""
import os
import pty
import select
import subprocess
import sys
import termios
import threading
import time

from support.checks import passed, run_harness, show, summary
from support.wine import WinePrefix

RATES = {38400: termios.B38400, 115200: termios.B115200}
CMSPAR = getattr(termios, "CMSPAR", 0o10000000000)


def settings_problem(master, rate, parity):
    """What differs from raw 8N1 at rate with the parity code, or None."""
    iflag, oflag, cflag, lflag, ispeed, ospeed, _ = termios.tcgetattr(master)
    problems = []
    if ospeed != RATES[rate] or ispeed != RATES[rate]:
        problems.append("rate %o/%o" % (ispeed, ospeed))
    if cflag & termios.CSIZE != termios.CS8:
        problems.append("size")
    if cflag & (termios.CSTOPB | termios.CRTSCTS):
        problems.append("stop bits or hardware flow control")
    if iflag & (termios.IXON | termios.IXOFF):
        problems.append("software flow control")
    if lflag & (termios.ICANON | termios.ECHO | termios.ISIG) or oflag & termios.OPOST:
        problems.append("not raw")
    # A pseudo-terminal clears PARENB; the code shows in PARODD and INPCK.
    if bool(cflag & termios.PARODD) != (parity == 1) or bool(cflag & CMSPAR):
        problems.append("parity bits %o" % cflag)
    if bool(iflag & termios.INPCK) != (parity != 0):
        problems.append("parity check")
    return "; ".join(problems) or None


def collect(stream, into):
    into.append(stream.read())


def main():
    exe = sys.argv[1]
    master, slave = pty.openpty()
    # The driver keeps the slave open too, so the master reads no hang-up
    # between the test's opens.
    with WinePrefix() as prefix:
        link = prefix.dosdevice("com7")
        os.symlink(os.ttyname(slave), link)
        proc = subprocess.Popen(prefix.command(exe), env=prefix.env({"WINEDEBUG": "+debugstr"}),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = [], []
        readers = [threading.Thread(target=collect, args=(proc.stdout, out)),
                   threading.Thread(target=collect, args=(proc.stderr, err))]
        for reader in readers:
            reader.start()
        checks = 0
        pending = b""
        deadline = time.monotonic() + 120
        while proc.poll() is None and time.monotonic() < deadline:
            if not select.select([master], [], [], 0.1)[0]:
                continue
            pending += os.read(master, 1024)
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                words = line.decode("ascii", "replace").split()
                if words[:1] == ["check"]:
                    problem = settings_problem(master, int(words[1]), int(words[2]))
                    os.write(master, b"ok\n" if problem is None else
                             ("bad %s\n" % problem).encode())
                    checks += 1
                elif words == ["ati"]:
                    os.write(master, b"OK\r\n")
                elif words == ["hangup"]:
                    os.close(master)
                    os.close(slave)
                    master, slave = pty.openpty()
                    os.remove(link)
                    os.symlink(os.ttyname(slave), link)
                    pending = b""
                    break
                else:
                    os.write(master, b"unknown\n")
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        for reader in readers:
            reader.join()
    os.close(master)
    os.close(slave)

    out, err = out[0].decode(errors="replace"), err[0].decode(errors="replace")
    sys.stdout.write(out)
    failures = []
    if proc.returncode != 0:
        failures.append("test program exited with %d" % proc.returncode)
    if checks != 5:
        failures.append("%d settings checks instead of 5" % checks)
    # OutputDebugStringA's text as Wine shows it: the dump of "ati\n".
    dump = "W 61 74 69 0A " + " " * 36 + "ati."
    if dump not in err:
        failures.append("no traffic dump in the debugger output")
    if failures:
        sys.stderr.write(err[-4000:])
        for failure in failures:
            show(failure, False)
        return summary(0, len(failures))
    return passed("Win32 backend on COM7")


if __name__ == "__main__":
    run_harness(main)
