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

from support.build import current
from support.checks import run_harness, unittest_main
from support.sysfs import SysfsTree
from support.wine import WinePrefix, usb_key

NATIVE, WINDOWS = sys.argv[1], sys.argv[2]
IDS = current().ids
PRODUCT, OTHER_PRODUCT = IDS.main, IDS.bootloader


def missing_terminal():
    used = set(os.listdir("/dev/pts"))
    return "/dev/pts/" + next(str(n) for n in range(900, 10000) if str(n) not in used)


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
            tree = SysfsTree(sysfs, IDS.vendor)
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
                # Interface 0's key is the product's own key with "&Mi_00" on it.
                product_key = product + ("&Mi_00" if interface == 0 else "")
                instance = f"{99 - index:02d}&0&1"
                prefix.reg_add(usb_key(IDS, product_key, instance) + "\\Device Parameters",
                               "PortName", name)

            for unchecked, want in ((True, expected_unchecked), (False, expected)):
                flag = ["--unchecked"] if unchecked else []
                native = subprocess.run([NATIVE, *flag, PRODUCT], capture_output=True,
                                        text=True, env=dict(os.environ, WINGLOAD_SYSFS=sysfs),
                                        check=True).stdout.split()
                windows = prefix.run(prefix.command(WINDOWS, *flag, PRODUCT),
                                     text=True, check=True).stdout.split()
                self.assertEqual(native, want, f"linux, unchecked={unchecked}")
                self.assertEqual([com.get(n, n) for n in windows], want,
                                 f"windows {windows}, unchecked={unchecked}")


if __name__ == "__main__":
    run_harness(lambda: unittest_main(sys.argv[:1]))
