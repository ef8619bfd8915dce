#!/usr/bin/env python3
"""voltwing-sim's hook in the virtual machine tests: plugs the simulated device
into the guest as an emulated FTDI chip, and pulls it out, through QMP.

    usbplug.py plug main|boot /dev/pts/N     chardev-add, then device_add
    usbplug.py unplug /dev/pts/N             device_del, then chardev-remove

Main firmware is QEMU's usb-serial (0403:6001), the bootloader its usb-braille
(0403:fe72). VM_QMP names QEMU's QMP socket; VM_USB_PORT, when set, the USB
port to plug into (QEMU's port property, 1.2 for port 2 of the hub at port 1:
without it each plug-in takes the next free port, and a re-plugged device
lands elsewhere); with VM_PLUG_LOG each action is appended there with its
CLOCK_MONOTONIC time.
"""
import json
import os
import socket
import sys
import time

DRIVERS = {"main": "usb-serial", "boot": "usb-braille"}


class Qmp:
    def __init__(self, path, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except OSError:
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.sock.settimeout(timeout)
        self.file = self.sock.makefile("rw")
        self.events = []
        self.message()  # the greeting
        self.execute("qmp_capabilities")

    def message(self):
        line = self.file.readline()
        if not line:
            raise RuntimeError("QMP connection closed")
        return json.loads(line)

    def execute(self, command, **arguments):
        self.file.write(json.dumps({"execute": command, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = self.message()
            if "event" in reply:
                self.events.append(reply)
            elif "error" in reply:
                raise RuntimeError("%s: %s" % (command, reply["error"].get("desc")))
            else:
                return reply.get("return")

    def wait_event(self, name, device, timeout=10.0):
        deadline = time.monotonic() + timeout
        while True:
            for event in self.events:
                if event["event"] == name and event.get("data", {}).get("device") == device:
                    return
            if time.monotonic() > deadline:
                raise RuntimeError("no %s for %s" % (name, device))
            self.events.append(self.message())


def note(text):
    path = os.environ.get("VM_PLUG_LOG")
    if path:
        with open(path, "a") as f:
            f.write("%.6f %s\n" % (time.monotonic(), text))


def main(argv):
    qmp = Qmp(os.environ["VM_QMP"])
    pts = argv[-1]
    device = "vw" + pts.rsplit("/", 1)[-1]
    chardev = device + "-line"
    if argv[0] == "plug" and len(argv) == 3:
        qmp.execute("chardev-add", id=chardev,
                    backend={"type": "serial", "data": {"device": pts}})
        where = {"port": os.environ["VM_USB_PORT"]} if os.environ.get("VM_USB_PORT") else {}
        qmp.execute("device_add", driver=DRIVERS[argv[1]], id=device, chardev=chardev,
                    bus="xhci.0", **where)
        note("plug %s %s" % (argv[1], device))
    elif argv[0] == "unplug" and len(argv) == 2:
        note("unplug %s" % device)
        qmp.execute("device_del", id=device)
        qmp.wait_event("DEVICE_DELETED", device)
        qmp.execute("chardev-remove", id=chardev)
        note("unplugged %s" % device)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
