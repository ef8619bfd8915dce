"""End-to-end update scenarios: the real wingload process against voltwing-sim.

Usage: scenarios.py --build NATIVE_BUILD [--wine WINGLOAD_EXE] [--list] [NAME...]

Each scenario starts one or more simulated devices, runs wingload on a flash
file, and compares the exact standard output and the exit status; where the
update completes, the simulator's flash image must equal the source image.
The native build finds the devices through a temporary sysfs tree; the
Windows build runs under Wine with registry keys for the three product ids
and the devices' pseudo-terminals linked as COM ports of a private prefix.
"""
import argparse
import fcntl
import os
import pty
import queue
import re
import subprocess
import sys
import tempfile
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wine"))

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
    def __init__(self, name, sims, expect, status=1, flash="sample", image=None,
                 native_only=False, key=False, then=None, check=None, layout="usb",
                 wine_only=False):
        self.name, self.sims, self.expect, self.status = name, sims, expect, status
        self.flash, self.image, self.native_only, self.key = flash, image, native_only, key
        self.then, self.check = then, check
        # Under Wine, where the ports are recorded (see add_device_keys).
        self.layout, self.wine_only = layout, wine_only


def full(records, dots_erase=Dots(0)):
    return [ERASING, dots_erase, WRITING, Dots(records), COMPLETE]


def from_main(tail, ati_text=None):
    return [version(), ati() if ati_text is None else ati_text, WAIT, TBI] + tail


def boot_only(tail):
    return [version()] + tail


def scenarios(records):
    """The table. records: data records in the sample flash file."""
    fast = ["--reenum-ms", "300", "--erase-ms", "0"]
    boot = fast + ["--start", "boot"]
    return [
        Scenario("update-from-main", [Sim(fast)], from_main(full(records)), image="sample"),
        Scenario("bootloader-present", [Sim(boot, role="boot")], boot_only(full(records)),
                 image="sample", check="first-received-is-record"),
        Scenario("equal-version-refused", [Sim(fast + ["--version", FILE_VERSION])],
                 [version(), ati(FILE_VERSION), REFUSED]),
        Scenario("older-file-refused", [Sim(fast)], [version("1.99.9999\n"), ati(), REFUSED],
                 flash="older"),
        Scenario("ati-without-marker", [Sim(fast + ["--fault", "ati-no-marker"])],
                 from_main(full(records), ati_text=""), image="sample"),
        Scenario("ati-short", [Sim(fast + ["--fault", "ati-short"])],
                 from_main(full(records), ati_text=""), image="sample"),
        Scenario("no-device", [], [version(), "No device found.\n"]),
        Scenario("alternate-main-only", [Sim(fast + ["--main-pid", "e7b2"], alt=True)],
                 from_main(full(records)), image="sample"),
        Scenario("main-held-alternate-used",
                 [Sim(fast + ["--version", FILE_VERSION], hold=True),
                  Sim(fast + ["--main-pid", "e7b2"], alt=True)],
                 from_main(full(records)), image="sample", native_only=True),
        Scenario("identified-on-second-attempt", [Sim(fast + ["--fault", "tbi-silent=1"])],
                 [version(), ati(), WAIT, "no bootloader response []\n", TBI] + full(records),
                 image="sample"),
        Scenario("never-identified", [Sim(fast + ["--fault", "tbi-silent=3"])],
                 [version(), ati(), WAIT] + ["no bootloader response []\n"] * 3),
        Scenario("erase-failure-code", [Sim(boot + ["--fault", "erase-code=1A"], role="boot")],
                 boot_only([ERASING, "erase failed with code 26\n"])),
        # The reply comes 350 ms after the erase record: three dots when each read
        # lasts its 100 ms, fewer or one more when a busy machine stretches the
        # reads or delays the device; never none.
        Scenario("slow-erase", [Sim(boot + ["--fault", "slow-erase=3"], role="boot")],
                 boot_only(full(records, Dots(1, 4))), image="sample"),
        Scenario("record-failure-code", [Sim(boot + ["--fault", "record-code=2:5"], role="boot")],
                 boot_only([ERASING, WRITING, ".", "flash failed with code 5\n"])),
        Scenario("no-record-reply", [Sim(boot + ["--fault", "no-reply=2"], role="boot")],
                 boot_only([ERASING, WRITING, ".", "invalid flash response []\n"])),
        Scenario("garbage-record-reply", [Sim(boot + ["--fault", "garbage-reply=2"], role="boot")],
                 boot_only([ERASING, WRITING, ".", "invalid flash response [%s]\n" % GARBAGE])),
        Scenario("version-line-only", [Sim(boot, role="boot")], boot_only([ERASING]),
                 flash="version-only", check="nothing-received"),
        Scenario("erase-record-only", [Sim(boot, role="boot")],
                 boot_only([ERASING, WRITING, COMPLETE]), flash="erase-only", image="erased"),
        Scenario("key-aborts-wait", [Sim(fast + ["--fault", "never-boot"])],
                 [version(), ati(), WAIT, "No bootloader found.\n"], native_only=True, key=True),
        # The vendor's own Windows driver records the ports under Enum\FTDIBUS.
        Scenario("ftdibus-only", [Sim(fast)], from_main(full(records)), image="sample",
                 layout="ftdibus", wine_only=True),
        Scenario("usb-and-ftdibus-usb-port-used", [Sim(fast)], from_main(full(records)),
                 image="sample", layout="both", wine_only=True),
        # Names outside any one code page, and a path longer than 260 characters.
        Scenario("cjk-file-name", [Sim(boot, role="boot")], boot_only(full(records)),
                 flash="\u56fa\u4ef6", image="sample"),
        Scenario("cyrillic-file-name", [Sim(boot, role="boot")], boot_only(full(records)),
                 flash="\u043f\u0440\u043e\u0448\u0438\u0432\u043a\u0430", image="sample"),
        Scenario("long-path", [Sim(boot, role="boot")], boot_only(full(records)),
                 flash=LONG_PATH, image="sample"),
        Scenario("long-relative-path", [Sim(boot, role="boot")], boot_only(full(records)),
                 flash=LONG_RELATIVE, image="sample"),
        Scenario("cut-off-then-finished", [Sim(fast + ["--fault", "unplug-at=3"])],
                 from_main([ERASING, WRITING, "..", "invalid flash response []\n"]),
                 then=Scenario("second run", [], boot_only(full(records)), image="sample")),
    ]


# Flash file arguments that are not a name in the work directory: a file below
# directories that make its absolute path over 300 characters long, given by
# its absolute path, and by a relative path that alone is over 260.
LONG_DIRS = ["long"] + ["d%02d" % i + "x" * 96 for i in range(3)]
LONG_PATH = "<long absolute>"
LONG_RELATIVE = "<long relative>"


def expected_regex(pieces, wine):
    parts = []
    for piece in [BANNER] + pieces:
        if isinstance(piece, Dots):
            parts.append(r"\.{%d,%d}" % (piece.low, piece.high))
        else:
            parts.append(re.escape(piece.replace("\n", "\r\n") if wine else piece))
    return "".join(parts)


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
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            self.proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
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
    def __init__(self, build, wine_exe):
        self.build = build
        self.sim = os.path.join(build, "sim", "voltwing-sim")
        self.pack = os.path.join(build, "sim", "voltwing-pack")
        self.wingload = wine_exe or os.path.join(build, "updater", "wingload")
        self.wine = wine_exe is not None

    def make_files(self, work):
        """The sample image, its flash file, and the variants the scenarios use."""
        image = bytes((i * 7 + (i >> 8)) & 0xFF for i in range(5000))
        paths = {"sample.bin": os.path.join(work, "sample.bin")}
        with open(paths["sample.bin"], "wb") as f:
            f.write(image)
        sample = os.path.join(work, "sample.flash")
        subprocess.run([self.pack, "--version", FILE_VERSION, "--record-size", "1024",
                        paths["sample.bin"], sample], check=True)
        with open(sample, "rb") as f:
            lines = f.read().splitlines(keepends=True)
        variants = {
            "sample": lines,
            "older": [b"1.99.9999\n"] + lines[1:],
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
        return prefix.command(self.wingload, "/f", flash) if prefix else [self.wingload, "/f", flash]

    def wingload_output(self, scenario, work, env, prefix):
        """Runs wingload on the scenario's flash file; returns its standard output and status."""
        command = self.wingload_command(self.flash_argument(scenario.flash, work, prefix), prefix)
        if scenario.key:
            out, status = self.run_with_key(command, work, env)
        else:
            result = subprocess.run(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=120)
            out, status = result.stdout, result.returncode
        return out.decode("latin-1"), status

    def run_wingload(self, scenario, work, env, prefix, devices):
        started = time.monotonic()
        text, status = self.wingload_output(scenario, work, env, prefix)
        want = expected_regex(scenario.expect, prefix is not None)
        ok = re.fullmatch(want, text, re.S) is not None and status == scenario.status
        print("%s %s: status %d, %.1f s" % ("ok  " if ok else "FAIL", scenario.name, status,
                                           time.monotonic() - started))
        if not ok:
            print("  got  %r\n  want /%s/ status %d" % (text, want, scenario.status))
        return ok

    def run_with_key(self, command, work, env):
        """Runs wingload with a pseudo-terminal as standard input and presses a key
        once it waits for the bootloader."""
        master, slave = pty.openpty()
        proc = subprocess.Popen(command, cwd=work, env=env, stdin=slave, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        os.close(slave)
        out = b""
        fcntl.fcntl(proc.stdout, fcntl.F_SETFL, os.O_NONBLOCK)
        deadline = time.monotonic() + 60
        pressed = False
        while proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
            chunk = proc.stdout.read() or b""
            out += chunk
            if not pressed and b"press any key" in out:
                os.write(master, b"x")
                pressed = True
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        out += proc.stdout.read() or b""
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--wine", help="wingload.exe to run under Wine")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    table = scenarios(0)
    if args.list:
        for s in table:
            if not (args.wine and s.native_only) and not (not args.wine and s.wine_only):
                print(s.name)
        return 0
    runner = Runner(os.path.abspath(args.build), args.wine and os.path.abspath(args.wine))
    failures = 0
    count = 0
    with tempfile.TemporaryDirectory(prefix="wingload-e2e-") as top:
        files = os.path.join(top, "files")
        os.makedirs(files)
        image, records = runner.make_files(files)
        for scenario in scenarios(records):
            if args.names and scenario.name not in args.names:
                continue
            if args.wine and scenario.native_only or not args.wine and scenario.wine_only:
                continue
            count += 1
            work = tempfile.mkdtemp(dir=top)
            for name in os.listdir(files):
                os.symlink(os.path.join(files, name), os.path.join(work, name))
            os.makedirs(os.path.join(work, "sysfs", "class", "tty"))
            if args.wine:
                from winehelp import WinePrefix
                with WinePrefix() as prefix:
                    add_device_keys(prefix, scenario.layout)
                    lines = silent_ports(prefix) if scenario.layout == "both" else ()
                    try:
                        ok = runner.run(scenario, work, image, prefix)
                    finally:
                        for fd in lines:
                            os.close(fd)
            else:
                ok = runner.run(scenario, work, image, None)
            failures += 0 if ok else 1
    print("%d passed, %d failed" % (count - failures, failures))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
