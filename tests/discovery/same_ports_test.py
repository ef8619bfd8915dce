#!/usr/bin/env python3
"""One device set-up, two systems: the sysfs tree on Linux and the registry
under Wine must give the same ports, checked and unchecked.

usage: same_ports_test.py NATIVE_LIST_PORTS WINDOWS_LIST_PORTS_EXE

The set-up is a list of ports of the product (interface, tty name, terminal),
plus a port of another product. Linux sees it as a sysfs tree whose DEVNAME
lines name the terminals; Windows as Enum\\USB keys naming COM ports that are
dosdevices links to the same terminals. A port whose terminal is gone is
recorded on both and left out by both probes."""
import os
import pty
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
from winehelp import WinePrefix  # noqa: E402

NATIVE, WINDOWS = sys.argv[1], sys.argv[2]
VENDOR, PRODUCT, OTHER_PRODUCT = 0x0403, 0xE7B1, 0xE7B0
HUB = "devices/pci0000:00/0000:00:14.0/usb1"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def missing_terminal():
    used = set(os.listdir("/dev/pts"))
    return "/dev/pts/" + next(str(n) for n in range(900, 10000) if str(n) not in used)


class SysfsTree:
    """Ports as a kernel publishes them: ttyUSB below a port directory of the
    interface, ttyACM directly below the interface."""

    def __init__(self, root):
        self.root = root
        self.count = 0

    def add(self, product, interface, tty, terminal):
        self.count += 1
        device = f"{HUB}/1-{self.count}"
        write(f"{self.root}/{device}/idVendor", f"{VENDOR:04x}\n")
        write(f"{self.root}/{device}/idProduct", f"{product:04x}\n")
        iface = f"{device}/1-{self.count}:1.{interface}"
        write(f"{self.root}/{iface}/bInterfaceNumber", f"{interface:02x}\n")
        if tty.startswith("ttyUSB"):
            tty_dir, device_link = f"{iface}/{tty}/tty/{tty}", f"../../../{tty}"
        else:
            tty_dir, device_link = f"{iface}/tty/{tty}", f"../../../1-{self.count}:1.{interface}"
        write(f"{self.root}/{tty_dir}/uevent", f"MAJOR=188\nDEVNAME={terminal[len('/dev/'):]}\n")
        os.symlink(device_link, f"{self.root}/{tty_dir}/device")
        os.makedirs(f"{self.root}/class/tty", exist_ok=True)
        os.symlink(f"../../{tty_dir}", f"{self.root}/class/tty/{tty}")


def natural_key(name):
    return [int(part) if part.isdigit() else part for part in re.split(r"(\d+)", name)]


class SamePorts(unittest.TestCase):
    def setUp(self):
        self.masters = []
        self.terminals = []
        for _ in range(4):
            master, slave = pty.openpty()
            self.masters.append(master)
            self.terminals.append(os.ttyname(slave))
            os.close(slave)
        self.gone = missing_terminal()

    def tearDown(self):
        for master in self.masters:
            os.close(master)

    def test_same_device_set_up_gives_the_same_ports(self):
        a, b, c, d = self.terminals
        # (product, interface, tty, terminal)
        ports = [
            (PRODUCT, 0, "ttyUSB10", a),
            (PRODUCT, 0, "ttyUSB2", b),
            (PRODUCT, 0, "ttyACM0", self.gone),
            (PRODUCT, 1, "ttyUSB3", c),
            (PRODUCT, 2, "ttyACM7", a),  # the same terminal recorded twice
            (OTHER_PRODUCT, 0, "ttyUSB4", d),
        ]
        # Expected: interface 0 first, each group in natural order of tty name.
        def order(p):
            return (p[1] != 0, natural_key(p[2]))
        mine = sorted((p for p in ports if p[0] == PRODUCT), key=order)
        expected_unchecked = [p[3] for p in mine]
        expected = [t for t in expected_unchecked if t != self.gone]

        with tempfile.TemporaryDirectory() as sysfs, WinePrefix() as prefix:
            tree = SysfsTree(sysfs)
            for p in ports:
                tree.add(*p)
            # Registry: interface 0 under ...&Mi_00, the rest under the whole device.
            # Instances are enumerated in name order and the search lists them
            # last first, so name them downward.
            com = {}
            for index, (product, interface, tty, terminal) in enumerate(
                    sorted(ports, key=order)):
                name = f"COM{index + 3}"
                com[name] = terminal
                os.symlink(terminal, prefix.dosdevice(name))
                key = f"Vid_{VENDOR:04x}&Pid_{product:04x}" + ("&Mi_00" if interface == 0 else "")
                instance = f"{99 - index:02d}&0&1"
                prefix.reg_add(f"SYSTEM\\CurrentControlSet\\Enum\\USB\\{key}\\{instance}"
                               "\\Device Parameters", "PortName", name)

            for unchecked, want in ((True, expected_unchecked), (False, expected)):
                flag = ["--unchecked"] if unchecked else []
                native = subprocess.run([NATIVE, *flag, f"{PRODUCT:04x}"], capture_output=True,
                                        text=True, env=dict(os.environ, WINGLOAD_SYSFS=sysfs),
                                        check=True).stdout.split()
                windows = prefix.run(prefix.command(WINDOWS, *flag, f"{PRODUCT:04x}"),
                                     text=True, check=True).stdout.split()
                self.assertEqual(native, want, f"linux, unchecked={unchecked}")
                self.assertEqual([com.get(n, n) for n in windows], want,
                                 f"windows {windows}, unchecked={unchecked}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
