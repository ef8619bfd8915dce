#!/usr/bin/env python3
"""wingload on the kernel's own FTDI driver, in a QEMU guest.

Usage: vm_test.py --build NATIVE_BUILD --vm-build VM_BUILD [--work DIR] (--prepare | --list | NAME...)

The guest is Debian's kernel (unpacked by fetch-kernel, never installed) with a
busybox initramfs; it loads the USB host, usb-serial and ftdi_sio modules and
mounts the host's root read-only at /host and a scratch directory read-write at
/work. wingload (the static build with the emulated chips' product ids) runs in
the guest against its real /sys and /dev. voltwing-sim runs on the host; its
hook (usbplug.py) plugs each of its pseudo-terminals into the guest as QEMU's
usb-serial (main firmware, 0403:6001) or usb-braille (bootloader, 0403:fe72) and
unplugs it with device_del, so each restart into the bootloader is a real USB
re-enumeration. Each device of a case has its own port of a USB hub (QEMU's
usb-hub on the xhci controller's port 1; device n at the hub's port n + 1), so,
like a real device, it comes back where it was. Each case boots its own guest,
so no case sees another's port numbers, driver settings or udev state.

--prepare fetches the kernel and builds the initramfs (the ctest fixture); a
missing QEMU or kernel package is a failure, never a skip.
"""
import hashlib
import json
import os
import queue
import re
import shutil
import subprocess
import tempfile
import threading
import time

from support.build import EXAMPLES, Build, driver_arguments
from support.checks import report, run_harness, show, summary
from support import several
from support.image import flashed_problem
from support.sim import FAST, Simulator, SimulatorError, first_time, received
from support.texts import (ERASING, FILE_VERSION, NO_DEVICE, NO_RECORD_REPLY, WRITING, Dots,
                           expected_regex, from_main, full, version)

HERE = os.path.dirname(os.path.abspath(__file__))

MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio",
           "virtio_ring", "virtio", "virtio_pci_legacy_dev", "virtio_pci_modern_dev",
           "virtio_pci", "netfs", "fscache", "9pnet", "9pnet_virtio", "9p"]

# new_id: ftdi_sio takes QEMU's usb-braille (0403:fe72, the bootloader's chip here) as its own.
INIT = r"""#!/bin/busybox sh
/bin/busybox mkdir -p /proc /sys /dev /tmp /run /host /work /sbin /usr/bin /usr/sbin
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /run
exec </dev/ttyS0 >/dev/ttyS0 2>&1
echo 1 > /proc/sys/kernel/printk
for m in $(cat /modules/order); do insmod /modules/$m.ko || echo "@@failed insmod $m"; done
echo 0403 fe72 > /sys/bus/usb-serial/drivers/ftdi_sio/new_id
mount -t 9p -o trans=virtio,version=9p2000.L,ro host /host || echo "@@failed mount host"
mount -t 9p -o trans=virtio,version=9p2000.L work /work || echo "@@failed mount work"
stty -echo -onlcr
echo @@ready
while read -r line; do eval "$line"; done
poweroff -f
"""

# Sourced by every step the guest runs.
GUEST_LIB = r"""
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
# A host program, through the host's loader (/lib64 points outside /host).
hostrun() {
    /host/usr/lib/x86_64-linux-gnu/ld-linux-x86-64.so.2 \
        --library-path /host/usr/lib/x86_64-linux-gnu:/host/usr/lib/x86_64-linux-gnu/systemd "$@"
}
# Waits (at most 30 s) until N ttys of USB product PID (hex) are listed in sysfs
# with their device nodes: the device just plugged in has been enumerated.
waitusb() {
    i=0
    while :; do
        n=0
        for t in /sys/class/tty/ttyUSB*; do
            [ -e "$t" ] && [ -e "/dev/${t##*/}" ] &&
                [ "$(cat "$t/device/../../idProduct" 2>/dev/null)" = "$1" ] && n=$((n + 1))
        done
        [ $n -ge "$2" ] && return 0
        i=$((i + 1)); [ $i -gt 600 ] && { echo "not $2 ttys of $1" >&2; ls -l /sys/class/tty/ /dev >&2; return 1; }
        usleep 50000
    done
}
"""

GROUP_PASSWD = ("root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n",
                "root:x:0:\ndialout:x:20:\nnogroup:x:65534:\n")


# The xhci controller's port of the hub that the devices are plugged into.
HUB_PORT = "1"


class Failure(Exception):
    pass


def kernel_tree(build):
    out = subprocess.run([os.path.join(HERE, "fetch-kernel"), os.path.join(build, "vm-kernel")],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise Failure("cannot get the kernel package:\n" + out.stderr)
    return out.stdout.strip().splitlines()[-1]


def prepare(build):
    """Unpacks the kernel and builds the initramfs; returns (kernel, initrd)."""
    for tool in ("qemu-system-x86_64", "cpio"):
        if not shutil.which(tool):
            raise Failure("%s is missing: scripts/bootstrap installs it" % tool)
    busybox = "/bin/busybox"
    if not os.path.exists(busybox) or b"statically linked" not in subprocess.run(
            ["file", "-L", busybox], capture_output=True).stdout:
        raise Failure("a static busybox is missing: scripts/bootstrap installs busybox-static")
    tree = kernel_tree(build)
    release = os.listdir(os.path.join(tree, "lib", "modules"))[0]
    kernel = os.path.join(tree, "boot", "vmlinuz-" + release)
    # Named by what goes in, so a changed init or module list makes a new one.
    stamp = hashlib.sha1(repr((INIT, MODULES, GROUP_PASSWD)).encode()).hexdigest()[:12]
    initrd = os.path.join(build, "vm-kernel", "initrd-%s-%s.cpio" % (release, stamp))
    if os.path.exists(initrd):
        return kernel, initrd
    root = tempfile.mkdtemp(prefix="wingload-initrd-")
    try:
        os.chmod(root, 0o755)  # the guest's / : every user must get through it
        os.makedirs(os.path.join(root, "bin"))
        os.makedirs(os.path.join(root, "modules"))
        os.makedirs(os.path.join(root, "etc", "udev", "rules.d"))
        shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
        found = {}
        for dirpath, _, files in os.walk(os.path.join(tree, "lib", "modules", release)):
            for name in files:
                if name.endswith(".ko"):
                    found[name[:-3]] = os.path.join(dirpath, name)
        for name in MODULES:
            if name not in found:
                raise Failure("module %s not in %s" % (name, tree))
            shutil.copy(found[name], os.path.join(root, "modules", name + ".ko"))
        with open(os.path.join(root, "modules", "order"), "w") as f:
            f.write(" ".join(MODULES) + "\n")
        with open(os.path.join(root, "init"), "w") as f:
            f.write(INIT)
        os.chmod(os.path.join(root, "init"), 0o755)
        with open(os.path.join(root, "etc", "passwd"), "w") as f:
            f.write(GROUP_PASSWD[0])
        with open(os.path.join(root, "etc", "group"), "w") as f:
            f.write(GROUP_PASSWD[1])
        names = subprocess.run(["find", "."], cwd=root, capture_output=True, check=True).stdout
        with open(initrd + ".tmp", "wb") as out:
            subprocess.run(["cpio", "-o", "-H", "newc", "--quiet"], cwd=root, input=names,
                           stdout=out, check=True)
        os.rename(initrd + ".tmp", initrd)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return kernel, initrd


class Guest:
    """One booted guest; steps are shell scripts it runs from /work."""

    def __init__(self, kernel, initrd, top):
        self.top, self.work = top, os.path.join(top, "g")
        os.makedirs(self.work)
        os.chmod(top, 0o755)
        os.chmod(self.work, 0o777)
        with open(os.path.join(self.work, "lib.sh"), "w") as f:
            f.write(GUEST_LIB)
        self.qmp = os.path.join(top, "qmp.sock")
        self.console = open(os.path.join(top, "console.log"), "w")
        self.lines = queue.Queue()
        self.backlog = []
        self.steps = 0
        started = time.monotonic()
        self.proc = subprocess.Popen(
            ["qemu-system-x86_64", "-accel", "tcg", "-m", "256", "-smp", "1", "-nodefaults",
             "-no-user-config", "-display", "none", "-no-reboot",
             "-kernel", kernel, "-initrd", initrd,
             "-append", "console=ttyS0 quiet loglevel=1 panic=-1",
             "-serial", "stdio", "-device", "qemu-xhci,id=xhci",
             "-device", "usb-hub,bus=xhci.0,port=%s,id=hub" % HUB_PORT,
             "-virtfs", "local,path=/,mount_tag=host,security_model=none,readonly=on",
             "-virtfs", "local,path=%s,mount_tag=work,security_model=none" % self.work,
             "-qmp", "unix:%s,server=on,wait=off" % self.qmp],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        threading.Thread(target=self._pump, daemon=True).start()
        self._wait_marker("@@ready", 90)
        self.boot_seconds = time.monotonic() - started

    def _pump(self):
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace").rstrip("\r\n")
            self.console.write(line + "\n")
            self.console.flush()
            self.lines.put(line)
        self.lines.put(None)

    def _wait_marker(self, pattern, timeout):
        # Lines passed over while waiting for another marker are kept for later waits.
        for line in self.backlog:
            match = re.match(pattern, line)
            if match:
                self.backlog.remove(line)
                return match
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise Failure("guest: no %r within %d s (console in %s)"
                              % (pattern, timeout, self.console.name))
            if line is None:
                raise Failure("guest stopped (console in %s)" % self.console.name)
            if line.startswith("@@failed"):
                raise Failure("guest: " + line)
            match = re.match(pattern, line)
            if match:
                return match
            if line.startswith("@@"):
                self.backlog.append(line)

    def host(self, path):
        """A host path as the guest sees it."""
        return "/host" + os.path.abspath(path)

    def _step(self, script):
        self.steps += 1
        name = "step%d" % self.steps
        with open(os.path.join(self.work, name + ".sh"), "w") as f:
            f.write(". /work/lib.sh\n" + script + "\n")
        return name

    def _send(self, line):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def run(self, script, timeout=60):
        """Runs script; returns (status, stdout bytes, stderr bytes)."""
        name = self._step(script)
        self._send("sh /work/%s.sh </dev/null >/work/%s.out 2>/work/%s.err; echo \"@@rc $?\""
                   % (name, name, name))
        status = int(self._wait_marker(r"@@rc (\d+)", timeout).group(1))
        return status, self.output(name)[0], self.output(name)[1]

    def start(self, script):
        """Starts script in the background; returns its name for finish()."""
        name = self._step(script)
        self._send("(sh /work/%s.sh </dev/null >/work/%s.out 2>/work/%s.err; "
                   "echo \"@@done %s $?\") &" % (name, name, name, name))
        return name

    def finish(self, name, timeout=60):
        status = int(self._wait_marker(r"@@done %s (\d+)" % name, timeout).group(1))
        return (status,) + self.output(name)

    def output(self, name):
        parts = []
        for ext in ("out", "err"):
            with open(os.path.join(self.work, "%s.%s" % (name, ext)), "rb") as f:
                parts.append(f.read())
        return tuple(parts)

    def check(self, script, timeout=60):
        """Runs script and returns its stdout text; a non-zero status is a failure."""
        status, out, err = self.run(script, timeout)
        if status != 0:
            raise Failure("guest step failed (%d): %s\n%s%s" % (status, script, out.decode(),
                                                               err.decode()))
        return out.decode()

    def stop(self):
        if self.proc.poll() is None:
            try:
                self._send("poweroff -f")
                self.proc.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self.console.close()


def hub_port(index):
    """The USB port of device number index, in QEMU's notation (1.2: port 2 of
    the hub at the controller's port 1); the kernel names it <bus>-1.2."""
    return "%s.%d" % (HUB_PORT, index + 1)


def start_device(ctx, top, name, args, index):
    """One voltwing-sim on the host, plugged into the guest through its hook at
    the hub port of device number index, at every plug-in."""
    env = dict(os.environ, VM_QMP=os.path.join(top, "qmp.sock"),
               VM_PLUG_LOG=os.path.join(top, "plug.log"), VM_USB_PORT=hub_port(index))
    return Simulator(ctx.sim, ["--hook", os.path.join(HERE, "usbplug.py")] + list(args),
                     log=os.path.join(top, name + ".log"), image=os.path.join(top, name + ".img"),
                     env=env)


def wait_log(device, match, what, timeout=30):
    """Waits until an event of the device's transcript matches."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if any(match(event) for event in device.events()):
            return
        time.sleep(0.05)
    raise Failure("no %s in the simulator's transcript" % what)


class Case:
    def __init__(self, ctx, guest, top):
        self.ctx, self.guest, self.top = ctx, guest, top
        self.devices = []
        self.results = []
        self.prefix = ""  # put before wingload's path in the guest (--strace)

    def device(self, *args):
        index = len(self.devices)
        device = start_device(self.ctx, self.top, "sim%d" % index, args, index)
        self.devices.append(device)
        return device

    def expect(self, what, ok, detail=""):
        self.results.append((what, bool(ok), detail))

    def wingload(self, user=None, background=False, timeout=90, flash=None, after="",
                 program=None):
        """wingload on flash (a file in the guest's /work; default the sample,
        copied there, which every user in the guest may read); after: a shell
        command that must end before wingload starts; program: the guest's path
        of the wingload to run, default the vm build's on the host."""
        if flash is None:
            flash = "sample.flash"
            shutil.copy(self.ctx.flash, os.path.join(self.guest.work, flash))
        os.chmod(os.path.join(self.guest.work, flash), 0o644)
        command = after + "cd /work && %s%s /f /work/%s" % (
            "hostrun /host/usr/bin/setpriv --reuid=%d --regid=%d --clear-groups " % (user, user)
            if user else self.prefix, program or self.guest.host(self.ctx.wingload), flash)
        if background:
            return self.guest.start(command)
        return self.guest.run(command, timeout)

    def check_output(self, label, status, out, pieces, want_status):
        text = out.decode(errors="replace")
        self.expect("%s: exit status %d" % (label, want_status), status == want_status,
                    "got %d" % status)
        self.expect("%s: standard output" % label,
                    re.fullmatch(expected_regex(pieces, False), text), repr(text))

    def check_image(self, device):
        with open(self.ctx.source, "rb") as f:
            source = f.read()
        problem = flashed_problem(device.image, source)
        self.expect("image equals the source", problem is None, problem or "")


# Prints the guest's uptime whenever ttyUSB0's sysfs entry or device node comes or goes.
WATCH = r"""echo $$ > /work/watch.pid
prev=-
while :; do
    now=""; [ -e /sys/class/tty/ttyUSB0 ] && now=sysfs; [ -e /dev/ttyUSB0 ] && now="$now+node"
    if [ "$now" != "$prev" ]; then read up idle < /proc/uptime; echo "$up ${now:-none}"; prev=$now; fi
    usleep 5000
done"""


# Prints "<idProduct> <USB device>" (6001 3-1.1) for each port of the device as
# it appears, the USB device being the sysfs directory that the port belongs to.
PLACES = r"""echo $$ > /work/places.pid
seen=" "
while :; do
    for t in /sys/class/tty/ttyUSB*; do
        [ -e "$t" ] || continue
        p=$(cat "$t/device/../../idProduct" 2>/dev/null) || continue
        case "$seen" in *" ${t##*/}:$p "*) continue ;; esac
        d=$(readlink -f "$t/device/../..") || continue
        echo "$p ${d##*/}"
        seen="$seen${t##*/}:$p "
    done
    usleep 20000
done"""


def start_places(case):
    return case.guest.start(PLACES)


def check_places(case, watch, count):
    """Each of the count devices had its main firmware's port and its
    bootloader's in one USB device directory, that of its hub port."""
    case.guest.check("kill $(cat /work/places.pid)")
    case.guest.finish(watch)
    seen = case.guest.output(watch)[0].decode().split()
    pairs = set(zip(seen[::2], seen[1::2]))
    ids = case.ctx.ids
    for index in range(count):
        port = "-" + hub_port(index)
        for product in (ids.main, ids.bootloader):
            case.expect("device %d: its %s port at USB port *%s" % (
                index, "bootloader's" if product == ids.bootloader else "main firmware's", port),
                any(p == product and d.endswith(port) and d.count("-") == 1 for p, d in pairs),
                " ".join(seen))


def case_update_from_main(case):
    device = case.device(*FAST)
    device.wait_for("main")
    case.guest.check("waitusb %s 1" % case.ctx.ids.main)
    watch = case.guest.start(WATCH)
    places = start_places(case)
    status, out, err = case.wingload()
    case.check_output("update", status, out, from_main(full(case.ctx.records)), 1)
    case.check_image(device)
    case.ctx.report_reenumeration(device)
    check_places(case, places, 1)
    case.guest.check("kill $(cat /work/watch.pid)")
    case.guest.finish(watch)
    seen = case.guest.output(watch)[0].decode().split("\n")
    kernel = case.guest.check("dmesg | grep -E 'USB disconnect|new full-speed|now attached'")
    for line in seen + kernel.splitlines():
        if line:
            case.ctx.note("guest: " + line)


def wait_output(case, name, text, timeout=60):
    """Waits until the guest's background step name has printed text."""
    path = os.path.join(case.guest.work, name + ".out")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path, "rb") as f:
                if text in f.read():
                    return
        time.sleep(0.05)
    raise Failure("step %s never printed %r" % (name, text))


def check_each_run_kept_its_device(case, runs, devices):
    """Waits for the runs (run k on flash file k) and the devices: each device
    must hold the records of the run that checked it."""
    outputs = []
    for run in runs:
        status, out, err = case.guest.finish(run, timeout=90)
        outputs.append((status, out.decode(errors="replace")))
    for device in devices:
        device.finished(timeout=10)
    found = several.problems(outputs, [device.image for device in devices])
    case.expect("each device updated by the run that checked it", not found, "; ".join(found))


def case_two_runs_two_devices(case):
    """Two chips behind the hub, two runs started at once: each device gets the
    records of the run that checked it. While both wait, a third device's
    bootloader is plugged in at another port of the hub, before theirs come
    back (the guest gives it the lowest free ttyUSB, so it is listed first):
    it must receive nothing."""
    count = 2
    flashes = several.make_files(case.ctx.pack, case.guest.work, count)
    devices = []
    for k in range(1, count + 1):
        devices.append(case.device("--reenum-ms", "1000", "--erase-ms", "0",
                                   "--version", several.device_version(k)))
        devices[-1].wait_for("main")
    case.guest.check("waitusb %s %d" % (case.ctx.ids.main, count))
    places = start_places(case)
    runs = [case.wingload(background=True, flash=os.path.basename(flash)) for flash in flashes]
    for run in runs:
        wait_output(case, run, b"press any key")
    other = case.device(*(FAST + ["--start", "boot"]))
    check_each_run_kept_its_device(case, runs, devices)
    got = received(other.events())
    case.expect("the other device's bootloader received nothing", not got, repr(got))
    check_places(case, places, count)
    for device in devices:
        case.ctx.report_reenumeration(device)


def case_station_two_chips(case):
    """wingload-station in the guest, two chips behind the hub plugged in one
    after the other: each updated once at its own hub port, a log line each.
    The simulated chips go for good after their update, as a device that does
    not restart by itself would: the station is told not to wait for them
    (--no-verify); the verification is the native station tests' subject."""
    count = 2
    shutil.copy(case.ctx.flash, os.path.join(case.guest.work, "sample.flash"))
    station = case.guest.start(
        "cd /work && %s /f /work/sample.flash --log /work/log.json --count %d --no-verify"
        % (case.guest.host(case.ctx.station), count))
    devices = []
    for _ in range(count):
        devices.append(case.device("--reenum-ms", "1000", "--erase-ms", "0"))
        devices[-1].wait_for("main")
        time.sleep(0.5)
    status, out, err = case.guest.finish(station, timeout=120)
    case.expect("station: exit status 0", status == 0, "got %d: %r %r" % (status, out, err))
    with open(os.path.join(case.guest.work, "log.json")) as f:
        lines = [json.loads(line) for line in f]
    lines = [line for line in lines if "result" in line]  # the ended updates
    case.expect("one log line per chip", len(lines) == count, repr(lines))
    for index, device in enumerate(devices):
        device.finished(timeout=10)
        case.check_image(device)
        mine = [line for line in lines if line["location"].endswith("-" + hub_port(index))]
        case.expect("device %d: updated at its hub port, every record written" % index,
                    len(mine) == 1 and mine[0]["result"] == "updated"
                    and mine[0]["records_written"] == case.ctx.records
                    and len(mine[0]["ports"]) == 2, repr(lines))


# Waits, polling every 2 ms with shell builtins only (the guest's one vCPU is
# shared with the run that waits too), until a ttyUSB of the given USB product has its
# device node.
FIRST_PORT_OF = r"""until for t in /sys/class/tty/ttyUSB*; do
    p=; [ -e "/dev/${t##*/}" ] && read -r p < "$t/device/../../idProduct"
    [ "$p" = %s ] && break
done; do usleep 2000; done 2>/dev/null; """


# The first chip's re-plug times of the tray cases, one guest each.
TRAY_REPLUG_MS = (1520, 1610, 1690)


def case_tray(case, replug):
    """Two chips behind the hub, the second run started in the guest the moment
    the first chip's bootloader port appears, its re-plug off the 100 ms grid of
    the first run's polls: the second run leaves that bootloader to the first,
    and each device gets the records of the run that checked it."""
    count = 2
    flashes = several.make_files(case.ctx.pack, case.guest.work, count)
    # Started from the guest's memory, not read through 9p, the second run
    # searches within a few milliseconds.
    program = "/tmp/wingload"
    case.guest.check("cp %s %s" % (case.guest.host(case.ctx.wingload), program))
    devices = []
    for k, ms in zip(range(1, count + 1), (replug, 1000)):
        devices.append(case.device("--reenum-ms", str(ms), "--erase-ms", "0",
                                   "--version", several.device_version(k)))
        devices[-1].wait_for("main")
    case.guest.check("waitusb %s %d" % (case.ctx.ids.main, count))
    first = case.wingload(background=True, flash=os.path.basename(flashes[0]), program=program)
    second = case.wingload(background=True, flash=os.path.basename(flashes[1]),
                           after=FIRST_PORT_OF % case.ctx.ids.bootloader, program=program)
    check_each_run_kept_its_device(case, (first, second), devices)


def case_bootloader_present(case):
    device = case.device(*(FAST + ["--start", "boot"]))
    device.wait_for("boot")
    case.guest.check("waitusb %s 1" % case.ctx.ids.bootloader)
    status, out, err = case.wingload()
    case.check_output("update", status, out, [version()] + full(case.ctx.records), 1)
    case.check_image(device)
    got = received(device.events())
    case.expect("the identification is received first, then the erase record",
                len(got) >= 2 and got[0].command("tbi\\n") and got[1].record("E"), got[:2])


def case_unplugged_while_writing(case):
    device = case.device("--reenum-ms", "1500", "--erase-ms", "0", "--fault", "unplug-at=3")
    device.wait_for("main")
    case.guest.check("waitusb %s 1" % case.ctx.ids.main)
    started = time.monotonic()
    if case.ctx.strace:
        case.prefix = "hostrun /host/usr/bin/strace -f -tt -o /work/strace.txt "
    status, out, err = case.wingload(timeout=90)
    case.prefix = ""
    case.ctx.note("first run ended %.1f s after it started" % (time.monotonic() - started))
    case.check_output("cut off", status, out,
                      from_main([ERASING, WRITING, "..", NO_RECORD_REPLY]), 1)
    case.ctx.note("first run stderr: %r" % err.decode(errors="replace"))
    if case.ctx.strace:
        # What the driver answered from the unplug on: the calls on the port that failed
        # or read nothing, after the last record was written.
        with open(os.path.join(case.guest.work, "strace.txt")) as f:
            calls = f.read().splitlines()
        last = max(i for i, line in enumerate(calls) if re.search(r'write\(\d+, "D', line))
        for line in calls[last:]:
            if "(Timeout)" not in line and "EAGAIN" not in line:
                case.ctx.note("strace: " + line)
    device.wait_for("boot")
    case.guest.check("waitusb %s 1" % case.ctx.ids.bootloader)
    status, out, err = case.wingload()
    case.check_output("second run", status, out, [version()] + full(case.ctx.records), 1)
    case.check_image(device)


def case_held_port_left_out(case):
    held = case.device(*(FAST + ["--version", FILE_VERSION]))
    held.wait_for("main")
    case.guest.check("waitusb %s 1" % case.ctx.ids.main)
    case.guest.start("hostrun /host/usr/bin/flock -n /dev/ttyUSB0 sleep 600")
    case.guest.check("i=0; until grep -q FLOCK /proc/locks; do i=$((i+1)); "
                     "[ $i -gt 200 ] && exit 1; usleep 50000; done")
    free = case.device(*FAST)
    free.wait_for("main")
    case.guest.check("waitusb %s 2" % case.ctx.ids.main)
    status, out, err = case.wingload()
    case.check_output("update", status, out, from_main(full(case.ctx.records)), 1)
    case.check_image(free)
    case.expect("the held port got nothing", not received(held.events()), held.transcript())


def case_latency_timer(case):
    device = case.device("--start", "boot", "--erase-ms", "2500", "--fault", "erase-code=1A")
    device.wait_for("boot")
    case.guest.check("waitusb %s 1" % case.ctx.ids.bootloader)
    attr = "cat /sys/class/tty/ttyUSB0/device/latency_timer"
    before = case.guest.check(attr).strip()
    run = case.wingload(background=True)
    wait_log(device, lambda event: event.record("E"), "an erase record")
    during = case.guest.check(attr).strip()
    status, out, err = case.guest.finish(run)
    case.check_output("erase refused", status, out,
                      [version(), ERASING, Dots(1, 40), "erase failed with code 26\n"], 1)
    after = case.guest.check(attr).strip()
    case.expect("latency_timer 1 while wingload holds the port", during == "1", during)
    # ftdi_sio reads the chip's own value at probe: 16 on a real FT232, 0 on QEMU's.
    case.expect("latency_timer not 1 before", before not in ("", "1"), before)
    case.ctx.note("latency_timer before %s, during %s, after exit %s" % (before, during, after))
    case.expect("latency_timer stays 1 after exit, until the port goes", after == "1", after)


def case_permission_hint(case):
    device = case.device("--start", "boot")
    device.wait_for("boot")
    case.guest.check("waitusb %s 1 && chown root:dialout /dev/ttyUSB0 && chmod 660 /dev/ttyUSB0"
                     % case.ctx.ids.bootloader)
    status, out, err = case.wingload(user=65534)
    case.check_output("as nobody", status, out, [version(), NO_DEVICE], 1)
    text = err.decode(errors="replace")
    case.expect("the port named", "wingload: /dev/ttyUSB0: permission denied." in text, text)
    case.expect("the udev rule named", "60-voltwing.rules" in text, text)
    case.expect("the port's group named", "usermod -aG dialout " in text, text)
    case.expect("the device left alone", not received(device.events()), device.transcript())


def case_udev_rule(case):
    rule = os.path.join(case.ctx.vm_build, "packaging", "60-voltwing.rules")
    case.guest.check("cp %s /etc/udev/rules.d/ && "
                     "hostrun --argv0 systemd-udevd /host/usr/bin/udevadm --daemon "
                     ">/work/udevd.log 2>&1 && sleep 1" % case.guest.host(rule))
    for n, (mode, pid, args) in enumerate([("main", case.ctx.ids.main, []),
                                           ("boot", case.ctx.ids.bootloader, ["--start", "boot"])]):
        device = case.device(*args)
        device.wait_for(mode)
        case.guest.check("waitusb %s 1 && hostrun --argv0 udevadm /host/usr/bin/udevadm settle "
                         "--timeout=20" % pid)
        tty = "ttyUSB%d" % n
        info = case.guest.check("hostrun --argv0 udevadm /host/usr/bin/udevadm info "
                                "--query=all --name=/dev/%s" % tty)
        latency = case.guest.check("cat /sys/class/tty/%s/device/latency_timer" % tty).strip()
        case.expect("%s: ID_MM_DEVICE_IGNORE=1" % mode, "E: ID_MM_DEVICE_IGNORE=1" in info, info)
        case.expect("%s: uaccess tag" % mode, re.search(r"^E: (CURRENT_)?TAGS=.*:uaccess:", info,
                                                          re.M), info)
        case.expect("%s: latency_timer 1 with no program running" % mode, latency == "1", latency)


CASES = {
    "update-from-main": case_update_from_main,
    "two-runs-two-devices": case_two_runs_two_devices,
    "bootloader-present": case_bootloader_present,
    "unplugged-while-writing": case_unplugged_while_writing,
    "station-two-chips": case_station_two_chips,
    "held-port-left-out": case_held_port_left_out,
    "latency-timer": case_latency_timer,
    "permission-hint": case_permission_hint,
    "udev-rule": case_udev_rule,
}
for _ms in TRAY_REPLUG_MS:
    CASES["tray-next-run-at-bootloader-%d" % _ms] = lambda case, ms=_ms: case_tray(case, ms)


class Context:
    def __init__(self, args):
        self.build = os.path.abspath(args.build)
        self.vm_build = os.path.abspath(args.vm_build)
        self.sim, self.pack = Build(self.build).sim, Build(self.build).pack
        # wingload of the vm tree, built with the emulated chips' product ids.
        vm = Build(self.vm_build)
        self.wingload, self.ids = vm.wingload, vm.ids
        self.station = os.path.join(os.path.dirname(os.path.dirname(vm.wingload)), "station",
                                    "wingload-station")
        self.flash = os.path.join(EXAMPLES, "sample.flash")
        self.source = os.path.join(EXAMPLES, "sample.bin")
        with open(self.flash) as f:
            self.records = len(f.read().splitlines()) - 2
        self.notes = []
        self.top = None
        self.strace = args.strace

    def note(self, text):
        self.notes.append(text)

    def report_reenumeration(self, device):
        # From the bootloader's plug-in (the hook's device_add done) to the first
        # "tbi\n" wingload sends it: the guest's enumeration plus wingload's search.
        events = device.events()
        plug = first_time(events, lambda event: event.plug("boot"))
        tbi = first_time(events, lambda event: event.command("tbi"))
        gone = first_time(events, lambda event: event.kind == "unplug")
        if plug is not None and tbi is not None and gone is not None:
            self.note("away %.3f s, bootloader plugged to first tbi %.3f s"
                      % (plug - gone, tbi - plug))


def run_case(ctx, name, kernel, initrd, keep):
    top = tempfile.mkdtemp(prefix="wingload-vm-")
    ctx.top = top
    guest = None
    case = None
    started = time.monotonic()
    try:
        guest = Guest(kernel, initrd, top)
        ctx.note("guest booted in %.1f s" % guest.boot_seconds)
        case = Case(ctx, guest, top)
        CASES[name](case)
    except (Failure, SimulatorError) as failure:
        keep = True
        return report_results((case.results if case else []) + [(name, False, str(failure))])
    finally:
        if case:
            for device in case.devices:
                err = device.stop()
                if err.strip():
                    ctx.note("simulator said: " + err.strip())
        if guest:
            try:
                dmesg = guest.run("dmesg", 20)[1].decode(errors="replace") \
                    if guest.proc.poll() is None else ""
                with open(os.path.join(top, "dmesg.log"), "w") as f:
                    f.write(dmesg)
            except Failure:
                pass
            guest.stop()
        ctx.note("case took %.1f s" % (time.monotonic() - started))
        for text in ctx.notes:
            print("note: " + text)
        if keep or (case and not all(ok for _, ok, _ in case.results)):
            print("kept %s" % top)
        else:
            shutil.rmtree(top, ignore_errors=True)
    return report_results(case.results)


def report_results(results):
    """Shows each (what, ok, detail) of a case and the summary; returns the status."""
    for what, ok, detail in results:
        show(what, ok, detail)
    failed = sum(1 for _, ok, _ in results if not ok)
    return summary(len(results) - failed, failed)


def main():
    parser = driver_arguments(__doc__, cases=True)
    parser.add_argument("--vm-build", default="")
    parser.add_argument("--prepare", action="store_true")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--strace", action="store_true",
                        help="unplugged-while-writing: trace the cut-off run (host's strace)")
    args = parser.parse_args()
    if args.list:
        print("\n".join(CASES))
        return 0
    try:
        kernel, initrd = prepare(os.path.abspath(args.build))
    except Failure as failure:
        return report([("prepare: %s" % failure, False)])
    if args.prepare:
        print("kernel %s\ninitrd %s" % (kernel, initrd))
        return 0
    if not args.vm_build or not os.path.exists(os.path.join(args.vm_build, "wingload", "wingload")):
        return report([("no vm build of wingload (scripts/build makes build/vm)", False)])
    status = 0
    for name in args.names:
        print("== %s" % name)
        status |= run_case(Context(args), name, kernel, initrd, args.keep)
    return status


if __name__ == "__main__":
    run_harness(main)
