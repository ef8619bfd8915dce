"""A device tree as the Linux kernel publishes USB serial ports, for
WINGLOAD_SYSFS, and the walk that reads it back as the device search does."""
import os

HUB = "devices/pci0000:00/0000:00:14.0/usb1"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class SysfsTree:
    """Ports below root: ttyUSB below a port directory of the interface, any other
    tty (ttyACM) directly below the interface, each linked from class/tty."""

    def __init__(self, root, vendor, hub=HUB):
        self.root, self.vendor, self.hub = root, vendor, hub
        self.count = 0
        os.makedirs(os.path.join(root, "class", "tty"), exist_ok=True)

    def add(self, product, interface, tty, terminal=None, fifo=False):
        """A port of USB device vendor:product (hex texts). Its uevent names
        terminal (a /dev path) as DEVNAME, or none; fifo: the uevent is a FIFO,
        which would block a reader until a writer comes."""
        self.count += 1
        device = "%s/1-%d" % (self.hub, self.count)
        write("%s/%s/idVendor" % (self.root, device), self.vendor + "\n")
        write("%s/%s/idProduct" % (self.root, device), product + "\n")
        iface = "%s/1-%d:1.%d" % (device, self.count, interface)
        write("%s/%s/bInterfaceNumber" % (self.root, iface), "%02x\n" % interface)
        if tty.startswith("ttyUSB"):
            tty_dir, device_link = "%s/%s/tty/%s" % (iface, tty, tty), "../../../" + tty
        else:
            tty_dir, device_link = "%s/tty/%s" % (iface, tty), "../../../" + os.path.basename(iface)
        uevent = "%s/%s/uevent" % (self.root, tty_dir)
        os.makedirs(os.path.dirname(uevent), exist_ok=True)
        if fifo:
            os.mkfifo(uevent)
        else:
            devname = "\nDEVNAME=" + terminal[len("/dev/"):] if terminal else ""
            write(uevent, "MAJOR=188%s\n" % devname)
        os.symlink(device_link, "%s/%s/device" % (self.root, tty_dir))
        os.symlink("../../" + tty_dir, "%s/class/tty/%s" % (self.root, tty))


def read_text(path):
    with open(path) as f:
        return f.read().strip()


def list_ports(root):
    """Walks a tree as the device search does: [(vendor, product, interface, port)]."""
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
