"""A port that is listed as the device's bootloader but is none: a pseudo-terminal
published in a sysfs tree, or linked as the bootloader's COM port of a Wine
prefix, with a thread on its master side. "silent" never answers; "chatter"
sends 40 bytes every 50 ms and never says "bootloader". Either reads and drops
what is written to it."""
import os
import pty
import select
import threading
import tty

from support.sysfs import SysfsTree

CHATTER = b"0123456789" * 4
CHATTER_EVERY = 0.05


class Peer:
    """Started by the constructor; stop() ends it. name: the port as wingload
    names it (the terminal natively, the COM port under Wine)."""

    def __init__(self, kind, index, ids, sysfs=None, link=None, com=None):
        self.kind = kind
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        terminal = os.ttyname(self.slave)
        if link:
            os.symlink(terminal, link)
            self.name = com
        else:
            tree = SysfsTree(sysfs, ids.vendor, hub="devices/peer%d" % index)
            tree.add(ids.bootloader, 0, "ttyPEER%d" % index, terminal=terminal)
            self.name = terminal
        self.received = b""
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping.is_set():
            ready, _, _ = select.select([self.master], [], [], CHATTER_EVERY)
            if ready:
                try:
                    self.received += os.read(self.master, 4096)
                except OSError:
                    pass  # no opener at the moment
            if self.kind == "chatter":
                try:
                    os.write(self.master, CHATTER)
                except OSError:
                    pass  # its buffer full while no one reads

    def wait_for(self, role, count=1, timeout=None):
        return self.name

    def stop(self):
        """Ends the thread and closes the terminal; returns what it said (nothing)."""
        if not self.stopping.is_set():
            self.stopping.set()
            self.thread.join(timeout=5)
            os.close(self.master)
            os.close(self.slave)
        return ""
