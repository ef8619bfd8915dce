"""The updater's end of voltwing-sim's pseudo-terminal, for the simulator's tests."""

import os
import select
import termios
import time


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
