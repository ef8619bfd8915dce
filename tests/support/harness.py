"""The end-to-end harness: the real wingload process against voltwing-sim.

Shared by the scenarios (tests/e2e), the fault matrix (tests/faults), the bench
(tests/bench) and the permission test: the expected output's pieces, the
simulated devices, a port holder, and the runner that starts the devices, runs
wingload and checks the flashed image. The native build finds the devices
through a temporary sysfs tree; the Windows build runs under Wine with registry
keys for the three product ids and the devices' pseudo-terminals linked as COM
ports of a private prefix.
"""
import fcntl
import os
import pty
import queue
import re
import subprocess
import sys
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wine"))
from winehelp import ended_before_start, say_run_again  # noqa: E402

BANNER = ("+-----------------------------+\n"
          "|Voltwing 2.0 Firmware Updater|\n"
          "+-----------------------------+\n")
WAIT = "waiting for bootloader (may be installing drivers)... press any key to abort\n"
ERASING = "erasing.\n"
WRITING = "\nwriting.\n"
COMPLETE = "\nflash complete!!!\n"
REFUSED = "flash file is older or the same version as the device.\n"

# What the simulator answers (see docs/simulator.md).
SIM_VERSION = "2.00.0000"
FILE_VERSION = "2.01.0000"
TBI = "Voltwing 2.0 bootloader\r\n"
GARBAGE = "#?%garbage%?#\r\n"
NO_ERASE_RECORD = "flash file holds no erase record.\n"
BOM = b"\xef\xbb\xbf"

# The sample image, and a flash file of it in many small records.
IMAGE_BYTES = 5000
SMALL_RECORD = 64
MANY_RECORDS = -(-IMAGE_BYTES // SMALL_RECORD)
CUT_LINES = 40
# Where the reader of wingload's standard output goes away.
OUTPUT_CLOSED_AT = 150


def ati(version=SIM_VERSION):
    return "main code version : " + version + "\r\n"


def version(text=FILE_VERSION + "\n"):
    return "flash file version is " + text


class Dots:
    """A run of progress dots whose length may vary with timing."""

    def __init__(self, low, high=None):
        self.low, self.high = low, low if high is None else high


class Sim:
    """One simulated device, a voltwing-sim process."""

    def __init__(self, args, role="main", alt=False, hold=False):
        self.args, self.role, self.alt, self.hold = args, role, alt, hold
        # A held device is only there to be passed over: it is never updated.
        self.updated = not hold


class Scenario:
    """during: what happens while wingload runs: "cut-file" (the flash file is cut
    to CUT_LINES lines once wingload waits for the bootloader), "close-output" (the
    reader of its standard output goes away after OUTPUT_CLOSED_AT bytes; a
    terminal is standard input natively), "closed-descriptors" (started with
    descriptors 0, 1 and 2 closed and the traffic dump on; expect is None),
    "fifo-in-sysfs" (the device tree also holds ports whose uevent is a FIFO).
    layout: under Wine, where the ports are recorded (see add_device_keys)."""

    def __init__(self, name, sims, expect, status=1, flash="sample", image=None,
                 native_only=False, key=False, then=None, check=None, during=None,
                 layout="usb", wine_only=False):
        self.name, self.sims, self.expect, self.status = name, sims, expect, status
        self.flash, self.image, self.native_only, self.key = flash, image, native_only, key
        self.then, self.check, self.during = then, check, during
        self.layout, self.wine_only = layout, wine_only


def full(records, dots_erase=Dots(0)):
    return [ERASING, dots_erase, WRITING, Dots(records), COMPLETE]


def from_main(tail, ati_text=None):
    return [version(), ati() if ati_text is None else ati_text, WAIT, TBI] + tail


def boot_only(tail):
    return [version()] + tail


# Flash file arguments that are not a name in the work directory: a file below
# directories that make its absolute path over 300 characters long, given by
# its absolute path, and by a relative path that alone is over 260.
LONG_DIRS = ["long"] + ["d%02d" % i + "x" * 96 for i in range(3)]
LONG_PATH = "<long absolute>"
LONG_RELATIVE = "<long relative>"


def expected_text(pieces, wine):
    """The exact output of pieces that hold no dots."""
    text = "".join([BANNER] + pieces)
    return text.replace("\n", "\r\n") if wine else text


def expected_regex(pieces, wine):
    parts = []
    for piece in [BANNER] + pieces:
        if isinstance(piece, Dots):
            parts.append(r"\.{%d,%d}" % (piece.low, piece.high))
        else:
            parts.append(re.escape(piece.replace("\n", "\r\n") if wine else piece))
    return "".join(parts)


def stop_process(proc, timeout):
    """Asks proc to end, and kills it if it has not within timeout seconds."""
    if proc.poll() is None:
        proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Device:
    """A running voltwing-sim and what it has said on its standard output."""

    def __init__(self, command, log):
        self.log = log
        self.proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.said = []
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        for line in self.proc.stdout:
            self.lines.put(line.strip())

    def wait_for(self, prefix, count=1, timeout=10):
        """Waits until the simulator has said a line starting with prefix count
        times in all; returns the rest of the last such line (a port name)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            matching = [line for line in self.said if line.startswith(prefix)]
            if len(matching) >= count:
                return matching[count - 1].split(" ", 1)[-1]
            try:
                self.said.append(self.lines.get(timeout=0.1))
            except queue.Empty:
                pass
        raise RuntimeError("simulator never said %s %d times" % (prefix, count))

    def stop(self):
        stop_process(self.proc, 5)
        return self.proc.stderr.read()


def hold_port(path):
    """A process of its own that opens the port exclusively, as another program would."""
    code = ("import fcntl,os,sys,time\n"
            "fd=os.open(sys.argv[1],os.O_RDWR|os.O_NOCTTY|os.O_NONBLOCK)\n"
            "fcntl.flock(fd,fcntl.LOCK_EX|fcntl.LOCK_NB)\n"
            "print('held',flush=True)\n"
            "time.sleep(120)\n")
    holder = subprocess.Popen([sys.executable, "-c", code, path], stdout=subprocess.PIPE, text=True)
    if holder.stdout.readline().strip() != "held":
        raise RuntimeError("could not hold " + path)
    return holder


class Runner:
    def __init__(self, build, wine_exe, launcher=(), wingload=None):
        """launcher: the command that starts wingload (qemu-user for another
        architecture's build, given as wingload); the simulator stays the build's."""
        self.build = build
        self.sim = os.path.join(build, "sim", "voltwing-sim")
        self.pack = os.path.join(build, "sim", "voltwing-pack")
        self.wingload = wine_exe or wingload or os.path.join(build, "updater", "wingload")
        self.wine = wine_exe is not None
        self.launcher = list(launcher)

    def make_files(self, work):
        """The sample image, its flash file, and the variants the scenarios use."""
        image = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(IMAGE_BYTES))
        paths = {"sample.bin": os.path.join(work, "sample.bin")}
        with open(paths["sample.bin"], "wb") as f:
            f.write(image)
        sample = os.path.join(work, "sample.flash")
        subprocess.run([self.pack, "--version", FILE_VERSION, "--record-size", "1024",
                        paths["sample.bin"], sample], check=True)
        with open(sample, "rb") as f:
            lines = f.read().splitlines(keepends=True)
        subprocess.run([self.pack, "--version", FILE_VERSION, "--record-size", str(SMALL_RECORD),
                        paths["sample.bin"], os.path.join(work, "many.flash")], check=True)
        variants = {
            "sample": lines,
            "older": [b"1.99.9999\n"] + lines[1:],
            "bom-older": [BOM + b"1.00.0000\n"] + lines[1:],
            "version-only": lines[:1],
            "erase-only": lines[:2],
        }
        for name in ("\u56fa\u4ef6", "\u043f\u0440\u043e\u0448\u0438\u0432\u043a\u0430"):
            variants[name] = lines
        for name, content in variants.items():
            with open(os.path.join(work, name + ".flash"), "wb") as f:
                f.write(b"".join(content))
        long_dir = os.path.join(work, *LONG_DIRS)
        os.makedirs(long_dir)
        with open(os.path.join(long_dir, "sample.flash"), "wb") as f:
            f.write(b"".join(lines))
        return image, len(lines) - 2

    def run(self, scenario, work, image, prefix):
        devices = []
        holders = []
        env = dict(os.environ, WINGLOAD_SYSFS=os.path.join(work, "sysfs"))
        if prefix:
            env = prefix.env()
        try:
            for i, sim in enumerate(scenario.sims):
                device = self.start_device(sim, i, work, prefix)
                devices.append(device)
                port = device.wait_for(sim.role)
                if sim.hold:
                    holders.append(hold_port(port))
            if scenario.during == "fifo-in-sysfs":
                add_fifo_ports(os.path.join(work, "sysfs"))
            ok = self.run_wingload(scenario, work, env, prefix, devices)
            for i, sim in enumerate(scenario.sims):
                if sim.updated:
                    ok &= self.check_device(scenario, work, i, image, devices[i])
            if ok and scenario.then:
                # The cut-off device comes back as its bootloader: its second plug-in as one.
                devices[0].wait_for("boot", count=2)
                ok = self.run_wingload(scenario.then, work, env, prefix, devices)
                ok &= self.check_device(scenario.then, work, 0, image, devices[0])
            return ok
        finally:
            for holder in holders:
                holder.kill()
                holder.wait()
            for device in devices:
                err = device.stop()
                if err.strip():
                    print("simulator said:", err.strip())

    def start_device(self, sim, index, work, prefix):
        """Starts voltwing-sim number index of a scenario: published in the work
        directory's sysfs tree, or linked as COM ports of the Wine prefix."""
        command = [self.sim, "--image", os.path.join(work, "image%d.bin" % index),
                   "--log", os.path.join(work, "sim%d.log" % index)] + sim.args
        if prefix:
            main = "com7" if sim.alt else "com5"
            command += ["--main-link", prefix.dosdevice(main),
                        "--boot-link", prefix.dosdevice("com6")]
        else:
            command += ["--sysfs", os.path.join(work, "sysfs")]
        return Device(command, os.path.join(work, "sim%d.log" % index))

    def flash_argument(self, flash, work, prefix):
        """The flash file as given on the command line."""
        if flash == LONG_RELATIVE:
            return ("\\" if prefix else "/").join(LONG_DIRS + ["sample.flash"])
        if flash == LONG_PATH:
            # The work directory's name in it is resolved, since the long directory is
            # reached through a link.
            path = os.path.join(os.path.realpath(os.path.join(work, LONG_DIRS[0])),
                                *LONG_DIRS[1:], "sample.flash")
            return "Z:" + path.replace("/", "\\") if prefix else path
        return flash + ".flash"

    def wingload_command(self, flash, prefix):
        if prefix:
            return prefix.command(self.wingload, "/f", flash)
        return self.launcher + [self.wingload, "/f", flash]

    def wingload_output(self, scenario, work, env, prefix):
        """Runs wingload on the scenario's flash file; returns its standard output and
        status. Under Wine a run that Wine ended before it started is made once more."""
        out, status = self.one_wingload_run(scenario, work, env, prefix)
        if prefix and ended_before_start(status, out):
            say_run_again("wingload (%s)" % scenario.name)
            out, status = self.one_wingload_run(scenario, work, env, prefix)
        return out.decode("latin-1"), status

    def one_wingload_run(self, scenario, work, env, prefix):
        command = self.wingload_command(self.flash_argument(scenario.flash, work, prefix), prefix)
        if scenario.during == "closed-descriptors":
            result = subprocess.run(command, cwd=work, env=dict(env, WINGLOAD_TRACE="1"),
                                    preexec_fn=close_standard_descriptors, timeout=120)
            out, status = b"", result.returncode
        elif scenario.key or scenario.during in ("cut-file", "close-output"):
            terminal = scenario.key or (scenario.during == "close-output" and prefix is None)
            out, status = self.run_watched(command, scenario, work, env, terminal)
        else:
            result = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=120)
            out, status = result.stdout, result.returncode
        return out, status

    def run_wingload(self, scenario, work, env, prefix, devices):
        started = time.monotonic()
        text, status = self.wingload_output(scenario, work, env, prefix)
        if scenario.expect is None:
            want = ""
            ok = text == "" and status == scenario.status
        elif scenario.during == "close-output":
            want = re.escape(expected_text(scenario.expect, prefix is not None)[:OUTPUT_CLOSED_AT])
            ok = re.fullmatch(want, text) is not None and status == scenario.status
        else:
            want = expected_regex(scenario.expect, prefix is not None)
            ok = re.fullmatch(want, text, re.S) is not None and status == scenario.status
        print("%s %s: status %d, %.1f s" % ("ok  " if ok else "FAIL", scenario.name, status,
                                           time.monotonic() - started))
        if not ok:
            print("  got  %r\n  want /%s/ status %d" % (text, want, scenario.status))
        return ok

    def run_watched(self, command, scenario, work, env, terminal):
        """Runs wingload watching its output: presses a key (on the terminal) once
        it waits for the bootloader, cuts the flash file then, or stops reading
        its output after OUTPUT_CLOSED_AT bytes, as the scenario says."""
        if scenario.during == "cut-file":
            flash = os.path.join(work, scenario.flash + ".flash")
            with open(flash, "rb") as f:
                content = f.read()
            os.remove(flash)  # a link to the shared copy: cut a copy of its own
            with open(flash, "wb") as f:
                f.write(content)
        master = slave = None
        if terminal:
            master, slave = pty.openpty()
        proc = subprocess.Popen(command, cwd=work, env=env,
                                stdin=slave if terminal else subprocess.DEVNULL,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if slave is not None:
            os.close(slave)
        out = b""
        fcntl.fcntl(proc.stdout, fcntl.F_SETFL, os.O_NONBLOCK)
        deadline = time.monotonic() + 60
        acted = False
        while proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05 if proc.stdout.closed else 0.01)
            if proc.stdout.closed:
                continue
            out += proc.stdout.read() or b""
            if scenario.during == "close-output" and len(out) >= OUTPUT_CLOSED_AT:
                out = out[:OUTPUT_CLOSED_AT]
                proc.stdout.close()
            elif not acted and b"press any key" in out:
                acted = True
                if scenario.key:
                    os.write(master, b"x")
                if scenario.during == "cut-file":
                    with open(flash, "r+b") as f:
                        f.truncate(len(b"".join(content.splitlines(keepends=True)[:CUT_LINES])))
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        if not proc.stdout.closed:
            out += proc.stdout.read() or b""
        if master is None:
            return out, proc.returncode
        # The terminal must be left as it was found: line editing and echo back on.
        restored = termios.tcgetattr(master)[3] & (termios.ICANON | termios.ECHO)
        os.close(master)
        if restored != termios.ICANON | termios.ECHO:
            print("  terminal settings not restored: lflag bits %#x" % restored)
            return out, -1
        return out, proc.returncode

    def check_device(self, scenario, work, index, image, device):
        path = os.path.join(work, "image%d.bin" % index)
        ok = True
        if scenario.image:
            if device.proc.poll() is None:
                try:
                    device.proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    pass
            try:
                with open(path, "rb") as f:
                    flashed = f.read()
            except OSError:
                flashed = b""
            want = image if scenario.image == "sample" else b""
            rest = flashed[len(want):]
            ok = flashed[:len(want)] == want and len(rest) > 0 and rest == b"\xff" * len(rest)
            if not ok:
                print("  FAIL %s: flashed image differs from the source (%d bytes)" % (
                    scenario.name, len(flashed)))
        if scenario.check:
            with open(device.log, encoding="latin-1") as f:
                log = f.read()
            ok &= check_transcript(scenario, log)
        return ok


def close_standard_descriptors():
    for fd in (0, 1, 2):
        os.close(fd)


def add_fifo_ports(sysfs):
    """A bootloader and a main firmware port whose uevent is a FIFO, as a
    device tree may hold anything: opening one would wait for a writer."""
    for pid in ("e7b0", "e7b1"):
        device = os.path.join(sysfs, "devices", "fifo-" + pid)
        tty = os.path.join(device, "1-1:1.0", "tty", "ttyFIFO" + pid)
        os.makedirs(tty)
        for name, text in (("idVendor", "0403\n"), ("idProduct", pid + "\n"),
                           (os.path.join("1-1:1.0", "bInterfaceNumber"), "00\n")):
            with open(os.path.join(device, name), "w") as f:
                f.write(text)
        os.mkfifo(os.path.join(tty, "uevent"))
        os.symlink("../..", os.path.join(tty, "device"))
        os.symlink(os.path.relpath(tty, os.path.join(sysfs, "class", "tty")),
                   os.path.join(sysfs, "class", "tty", "ttyFIFO" + pid))


def check_transcript(scenario, log):
    received = [line for line in log.splitlines() if " rx " in line]
    if scenario.check == "nothing-received":
        ok = not received
    else:  # first-received-is-record
        ok = bool(received) and "record" in received[0]
    if not ok:
        print("  FAIL %s: transcript check %s:\n%s" % (scenario.name, scenario.check, log))
    return ok


DEVICE_PORTS = (("e7b0", "COM6"), ("e7b1", "COM5"), ("e7b2", "COM7"))
# Under both layouts the FTDIBUS records of the main firmware name another port,
# a line that never answers; the others name the USB keys' ports again.
FTDIBUS_OTHER_PORTS = {"e7b0": "COM6", "e7b1": "COM8", "e7b2": "COM7"}


def add_device_keys(prefix, layout="usb"):
    """Registry keys of the three product ids: COM6 bootloader, COM5 main, COM7
    alternate main. "usb": under Enum\\USB, as Windows' own driver records them;
    "ftdibus": as the vendor's driver does, the USB key without a port and the
    port under Enum\\FTDIBUS (channel A); "both": the USB keys' ports, and
    FTDIBUS records too, the main firmware's of a silent port that the updater
    must not use."""
    for pid, com in DEVICE_PORTS:
        usb = "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_0403&Pid_%s\\sim1" % pid
        ftdibus = ("SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_%s+SIM1A\\0000"
                   % pid.upper())
        if layout == "ftdibus":
            prefix.reg_add(usb, "Service", "FTDIBUS")
            prefix.reg_add(ftdibus + "\\Device Parameters", "PortName", com)
        else:
            prefix.reg_add(usb + "\\Device Parameters", "PortName", com)
        if layout == "both":
            prefix.reg_add(ftdibus + "\\Device Parameters", "PortName", FTDIBUS_OTHER_PORTS[pid])


def silent_ports(prefix):
    """Links the port that only the FTDIBUS records name to a line that never
    answers; returns the descriptors to close afterwards."""
    master, slave = pty.openpty()
    usb_ports = {com for _, com in DEVICE_PORTS}
    for com in set(FTDIBUS_OTHER_PORTS.values()) - usb_ports:
        os.symlink(os.ttyname(slave), prefix.dosdevice(com))
    return master, slave
