"""Helpers for driving voltwing-sim through its pseudo-terminal, as the updater does."""

import os
import queue
import select
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import stop_process  # noqa: E402

SIM = os.environ.get("VOLTWING_SIM", "voltwing-sim")
PACK = os.environ.get("VOLTWING_PACK", "voltwing-pack")


def record(kind, address, payload=b"", checksum_delta=0):
    """The bootloader's record: type, address (BE32), length (BE16), payload, checksum."""
    body = kind.encode() + address.to_bytes(4, "big") + len(payload).to_bytes(2, "big") + payload
    return body + bytes([(-sum(body) + checksum_delta) & 0xFF])


def hex_decode(line):
    """Decodes a flash-file line the way the updater does: stop at the first non-digit."""
    digits = []
    for c in line:
        if c not in "0123456789ABCDEF":
            break
        digits.append(c)
    text = "".join(digits)
    return bytes.fromhex(text[: len(text) // 2 * 2])


class Sim:
    """One voltwing-sim process; its stdout lines arrive on a queue."""

    def __init__(self, *args):
        self.proc = subprocess.Popen(
            [SIM, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True
        )
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        try:
            for line in self.proc.stdout:
                self.lines.put(line.rstrip("\n"))
        except (ValueError, OSError):
            pass  # closed by stop()
        self.lines.put(None)

    def line(self, timeout=5.0):
        """The next stdout line, or None when none comes in time (or at end of output)."""
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            return None

    def plugged(self, mode, timeout=5.0):
        """Waits for "<mode> /dev/pts/N" and returns the port name."""
        line = self.line(timeout)
        if line is None or not line.startswith(mode + " "):
            raise AssertionError("expected a %s plug-in, got %r" % (mode, line))
        return line.split(" ", 1)[1]

    def wait(self, timeout=5.0):
        return self.proc.wait(timeout)

    def stop(self):
        stop_process(self.proc, 5)
        self.proc.stderr.close()
        self.proc.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def set_line(fd, rate=termios.B115200, raw=True, cflag_bits=termios.CS8):
    """Line settings as the updater makes them (or, with other arguments, wrong ones)."""
    attrs = termios.tcgetattr(fd)
    if raw:
        attrs[0] = 0
        attrs[1] = 0
        attrs[3] = 0
    else:
        attrs[0] |= termios.ICRNL
        attrs[1] |= termios.OPOST
        attrs[3] |= termios.ICANON | termios.ECHO
    attrs[2] = cflag_bits | termios.CREAD | termios.CLOCAL
    attrs[4] = attrs[5] = rate
    attrs[6][termios.VMIN] = 1
    attrs[6][termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


class Port:
    """The updater's end of the device's pseudo-terminal."""

    def __init__(self, name, **line):
        self.fd = os.open(name, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        set_line(self.fd, **line)

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def read(self, idle):
        """Collects bytes until the line has been quiet for idle seconds."""
        data = b""
        while True:
            ready, _, _ = select.select([self.fd], [], [], idle)
            if not ready:
                return data
            try:
                chunk = os.read(self.fd, 8192)
            except (BlockingIOError, OSError):
                return data
            if not chunk:
                return data
            data += chunk

    def exchange(self, data, idle=0.3):
        os.write(self.fd, data)
        return self.read(idle)

    def timed_exchange(self, data, idle=0.3):
        """Like exchange, and also the seconds until the first reply byte (None if silent)."""
        start = time.monotonic()
        os.write(self.fd, data)
        ready, _, _ = select.select([self.fd], [], [], idle)
        if not ready:
            return b"", None
        first = time.monotonic() - start
        return self.read(idle), first


def read_text(path):
    with open(path) as f:
        return f.read().strip()


def sysfs_ports(root):
    """Walks a sysfs tree as the discovery code does: [(vid, pid, interface, port)]."""
    found = []
    root = os.path.realpath(root)
    tty_dir = os.path.join(root, "class", "tty")
    for name in sorted(os.listdir(tty_dir)) if os.path.isdir(tty_dir) else []:
        entry = os.path.join(tty_dir, name)
        here = os.path.realpath(os.path.join(entry, "device"))
        interface = ids = None
        while here.startswith(root + os.sep):
            if interface is None and os.path.exists(os.path.join(here, "bInterfaceNumber")):
                interface = read_text(os.path.join(here, "bInterfaceNumber"))
            if ids is None and os.path.exists(os.path.join(here, "idVendor")):
                ids = tuple(read_text(os.path.join(here, f)) for f in ("idVendor", "idProduct"))
            here = os.path.dirname(here)
        devname = name
        for line in read_text(os.path.join(entry, "uevent")).splitlines():
            if line.startswith("DEVNAME="):
                devname = line[len("DEVNAME="):]
        found.append((ids[0], ids[1], interface, "/dev/" + devname))
    return found
