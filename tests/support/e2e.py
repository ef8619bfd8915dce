"""The end-to-end runner: the real wingload process against voltwing-sim.

A Scenario describes a run: the devices plugged in (DeviceDesc), the flash file,
what wingload must print and its exit status, what happens meanwhile. The
Runner starts the devices (Simulator), runs wingload and checks its output and
each updated device's flash. The native build finds the devices through a
sysfs tree of the work directory; the Windows build runs under Wine with
registry keys for the three product ids and the devices' pseudo-terminals
linked as COM ports of a private prefix (wine.add_device_keys).
"""
import fcntl
import os
import pty
import re
import signal
import subprocess
import termios
import time

from support import several, wine
from support.build import SAMPLE, Build, of_program, sample_records
from support.image import flashed_problem, test_image
from support.peer import Peer
from support.ports import hold_port
from support.sim import Simulator, SimulatorError, first_time, received, send_line
from support.sysfs import SysfsTree
from support.texts import (BANNER, BOM, COMPLETE, FILE_VERSION, NO_DEVICE, TBI, WAIT, ati,
                           expected_regex, expected_text, full, matches, version)

# The sample image, and a flash file of it in many small records.
IMAGE_BYTES = 5000
SMALL_RECORD = 64
MANY_RECORDS = -(-IMAGE_BYTES // SMALL_RECORD)
# A larger image in records of 4000 bytes: writing it lasts about a second.
LARGE_RECORD = 4000
LARGE_RECORDS = 12
LARGE_BYTES = LARGE_RECORD * LARGE_RECORDS
CUT_LINES = 40
# Where the reader of wingload's standard output goes away.
OUTPUT_CLOSED_AT = 150
RUN_LIMIT = 120
# The runs of a tray scenario, each a few seconds, end within this.
TRAY_LIMIT = 30
# The status of a run that the runner ended (Scenario.end_after) while it ran.
ENDED = "ended"
# How the README tells scripts to see that an update completed.
LAST_LINE_CHECK = "tail -n 1 update.log | grep -qx 'flash complete!!!'"
# After "atx" a bootloader that is not at the run's own location is left alone
# this long; one at its location is taken within a poll.
QUIET_SECONDS = 3.0
# A simulator's log timestamps "atx" when it reads it, a moment after wingload
# wrote it and started counting: later still on a busy machine.
QUIET_MARGIN = 0.3
# A product id wingload does not look for: a device "later" runs its main
# firmware under it.
UNSEARCHED_PID = "1234"

# Flash file arguments that are not a name in the work directory: a file below
# directories that make its absolute path over 300 characters long, given by
# its absolute path, and by a relative path that alone is over 260.
LONG_DIRS = ["long"] + ["d%02d" % i + "x" * 96 for i in range(3)]
LONG_PATH = "<long absolute>"
LONG_RELATIVE = "<long relative>"



def run_on_tree(program, sysfs, work, flash=SAMPLE, timeout=60):
    """One wingload run on the device tree sysfs, its standard input closed:
    (status, standard output, standard error)."""
    result = subprocess.run([program, "/f", flash], cwd=work,
                            env=dict(os.environ, WINGLOAD_SYSFS=sysfs),
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
    return (result.returncode, result.stdout.decode("latin-1"),
            result.stderr.decode("latin-1"))


def passed_over_checks(out, err, hint):
    """The checks of a run whose one device was passed over: its usual "No
    device found." and the hint on standard error, once."""
    return [("standard output", out == BANNER + version() + NO_DEVICE),
            ("the port named once", err.count(hint) == 1)]


def completed_checks(out, err):
    """The checks of a run that updated its device from the main firmware with
    the sample flash file, saying nothing on standard error."""
    tail = [version(), ati(), WAIT, TBI] + full(sample_records())
    return [("the update completed", matches(tail, out, False)),
            ("nothing on standard error", err == "")]

class DeviceDesc:
    """The description of one simulated device of a scenario: voltwing-sim's
    arguments, the port it is waited for on ("main" or "boot"), under Wine
    whether it is the alternate main product (COM7) rather than the main (COM5).
    A held device's port is held by another process: it is only there to be
    passed over, never updated. elsewhere: its bootloader comes back at another
    USB port than its main firmware's. later: another device, whose bootloader
    appears while wingload waits (Runner.restart_later); it must receive
    nothing from it."""

    def __init__(self, args, role="main", alt=False, hold=False, elsewhere=False, later=False,
                 peer=None):
        self.args, self.role, self.alt, self.hold = list(args), role, alt, hold
        self.elsewhere, self.later, self.peer = elsewhere, later, peer
        self.updated = not hold and not later and not peer


def peer(kind):
    """A device description of a port listed as the bootloader that is none
    (support.peer: "silent" or "chatter")."""
    return DeviceDesc([], role="boot", peer=kind)


class During:
    """What happens while wingload runs: nothing. A kind of its own is a subclass
    whose hooks the runner calls at fixed points: devices_started once the
    scenario's devices are up, then for each wingload run own_run (a run of its
    own instead of the runner's), before_start, on_output with all of its
    standard output so far (watched runs), on_waiting once it waits for the
    bootloader, on_error_output with all of its standard error so far (watched
    runs), and expected for the output to compare with."""

    # The run's output is read as it comes (Runner.run_watched).
    watched = False

    def terminal(self, place):
        """Whether wingload's standard input is a terminal."""
        return False

    def devices_started(self, runner, place):
        pass

    def own_run(self, runner, scenario, place):
        """(status, output, error output) of a run made here, or None for the
        runner's run."""
        return None

    def before_start(self, scenario, place):
        pass

    def on_output(self, proc, out):
        """Returns the output kept so far; may close proc.stdout."""
        return out

    def on_waiting(self, place):
        pass

    def on_error_output(self, place, err):
        """Called with all of the run's standard error so far (watched runs)."""

    def expected(self, scenario, wine):
        """A regular expression for the whole output in place of the scenario's
        expected output, which leaves out the last-line check; None for none."""
        return None


class CutFile(During):
    """The flash file is cut to CUT_LINES lines once wingload waits for the bootloader."""

    watched = True

    def before_start(self, scenario, place):
        self.flash = place.path(scenario.flash + ".flash")
        with open(self.flash, "rb") as f:
            self.content = f.read()
        os.remove(self.flash)  # a link to the shared copy: cut a copy of its own
        with open(self.flash, "wb") as f:
            f.write(self.content)

    def on_waiting(self, place):
        with open(self.flash, "r+b") as f:
            f.truncate(len(b"".join(self.content.splitlines(keepends=True)[:CUT_LINES])))


class CloseOutput(During):
    """The reader of wingload's standard output goes away after OUTPUT_CLOSED_AT
    bytes; natively, standard input is a terminal."""

    watched = True

    def terminal(self, place):
        return not place.prefix

    def on_output(self, proc, out):
        if len(out) >= OUTPUT_CLOSED_AT:
            out = out[:OUTPUT_CLOSED_AT]
            proc.stdout.close()
        return out

    def expected(self, scenario, wine):
        return re.escape(expected_text(scenario.expect, wine)[:OUTPUT_CLOSED_AT])


class ClosedDescriptors(During):
    """wingload starts with descriptors 0, 1 and 2 closed and the traffic dump on;
    the scenario expects no output (expect None)."""

    def own_run(self, runner, scenario, place):
        proc = runner.start_wingload(scenario.flash, place, stdout=None, stderr=None,
                                     env=dict(place.env(), WINGLOAD_TRACE="1"),
                                     preexec_fn=close_standard_descriptors)
        return proc.wait(timeout=scenario.limit), b"", b""


class FifoInSysfs(During):
    """The device tree also holds ports whose uevent is a FIFO, as a device tree
    may hold anything: opening one would wait for a writer."""

    def devices_started(self, runner, place):
        tree = SysfsTree(place.sysfs, runner.ids.vendor, hub="devices/fifo")
        for pid in (runner.ids.bootloader, runner.ids.main):
            tree.add(pid, 0, "ttyFIFO" + pid, fifo=True)


class AwayAtStart(During):
    """The first device is restarting when wingload starts: told "atx" and gone,
    back as its bootloader after its --reenum-ms."""

    def devices_started(self, runner, place):
        device = place.devices[0]
        send_line(device.wait_for("main"), b"atx\n")
        device.wait_for("unplugged")


class UnplugWhenUndecided(During):
    """The devices "later" are stopped once wingload says it cannot tell which
    bootloader is its device's."""

    watched = True

    def on_error_output(self, place, err):
        if place.later and b"cannot tell which bootloader" in err:
            stop_devices([device for device, _ in place.later])
            place.later = []


class Scenario:
    """One run of wingload (name, the devices, expect: its expected output as
    texts.expected_regex takes it), and in three groups of keywords:

    The run. flash: the flash file's name in the work directory (without
    ".flash"), or LONG_PATH, LONG_RELATIVE. key: a key is pressed on the
    terminal once wingload waits. during: what happens while wingload runs, a
    During (CutFile, CloseOutput, ClosedDescriptors, FifoInSysfs, AwayAtStart,
    UnplugWhenUndecided); None for nothing. end_after: (text, seconds): the run
    is ended with SIGTERM that long after its output first holds text, as a
    user's Ctrl-C or a closed laptop would end it (its status is then ENDED).
    then: a second run on the first device, started as soon as the first has
    ended; back: what the device must have said before it, as Simulator.wait_for
    takes it (("boot", 2): a cut-off device is back as its bootloader).
    together: the devices are updated by as many runs started at once, each on a
    flash file of its own (several); expect is then None. tray: the same, but
    only the first run is started at once, and the others the moment the first
    device's bootloader appears, as an operator starts the next device's run.
    limit: the seconds a run may last.

    What it must come to besides its output. status: wingload's exit status.
    image: the flash each updated device must end with, "sample", "large" or
    "erased". check: a check of the device's transcript (check_transcript).
    wait: when the first device must have been identified after its restart:
    "at-once" (before QUIET_SECONDS after "atx") or "after-quiet" (not before).
    said: patterns that standard error must match once each, their {0}, {1}...
    the escaped port names of the devices (their bootloader's, under Wine its
    COM port).

    Where it runs. only: "native" or "wine" for a scenario of one build alone.
    layout: under Wine, where the ports are recorded (wine.add_device_keys);
    located: whether those records carry the devices' locations. waits: the
    seconds of one of wingload's own time limits (the unattended wait for the
    bootloader, the recovery's patience) that the run spends waiting out, when
    that is nearly all it does: the test command runs such a scenario in the
    native and Windows builds alone (label waits, docs/test-support.md), the
    logic of the wait being checked on a fake clock in every build's tables."""

    def __init__(self, name, devices, expect, *,
                 flash="sample", key=False, during=None, end_after=None, then=None, back=None,
                 together=False, tray=False, limit=RUN_LIMIT,
                 status=1, image=None, check=None, wait=None, said=(),
                 only=None, layout="usb", located=True, waits=None):
        if isinstance(during, str):
            raise TypeError("%s: during is a During object (CutFile() and the like), not %r"
                            % (name, during))
        if only not in (None, "native", "wine"):
            raise ValueError("%s: only is \"native\" or \"wine\", not %r" % (name, only))
        self.name, self.devices, self.expect = name, devices, expect
        self.flash, self.key, self.during = flash, key, during or During()
        self.end_after, self.then, self.back, self.together = end_after, then, back, together
        self.tray, self.limit = tray, limit
        self.status, self.image, self.check, self.wait = status, image, check, wait
        self.said = list(said)
        self.only, self.layout, self.located, self.waits = only, layout, located, waits

    def runs_on(self, wine_build):
        return self.only is None or self.only == ("wine" if wine_build else "native")


def close_standard_descriptors():
    for fd in (0, 1, 2):
        os.close(fd)


def last_line_claims_complete(text, wine, directory):
    """Runs the README's check for scripts (LAST_LINE_CHECK) on a run's output,
    written to update.log in directory; True when it passes. wingload.exe's
    output is read as Windows text, each line ending in CR LF."""
    with open(os.path.join(directory, "update.log"), "wb") as f:
        f.write((text.replace("\r\n", "\n") if wine else text).encode("latin-1"))
    return subprocess.run(["sh", "-c", LAST_LINE_CHECK], cwd=directory).returncode == 0


def check_last_line(expect, text, wine, directory):
    """The check passes exactly when the expected output is a completed update;
    None when so, otherwise what is wrong."""
    complete = bool(expect) and expect[-1] == COMPLETE
    if last_line_claims_complete(text, wine, directory) == complete:
        return None
    return "the last-line check %s on an update that %s" % (
        "failed" if complete else "passed", "completed" if complete else "did not complete")


def check_transcript(scenario, events):
    got = received(events)
    if scenario.check == "nothing-received":
        ok = not got
    else:  # identified-then-erased: the identification first, then the erase record
        ok = len(got) >= 2 and got[0].command("tbi\\n") and got[1].record("E")
    if not ok:
        print("  FAIL %s: transcript check %s:\n%s" % (scenario.name, scenario.check,
                                                       "\n".join(e.line for e in events)))
    return ok


def check_wait(scenario, events):
    """Whether the device's bootloader was identified as soon as scenario.wait says."""
    restarted = first_time(events, lambda e: e.command("atx"))
    identified = first_time(events, lambda e: e.command("tbi"))
    if restarted is None or identified is None:
        print("  FAIL %s: no restart or no identification in the transcript:\n%s"
              % (scenario.name, "\n".join(e.line for e in events)))
        return False
    waited = identified - restarted
    quiet = QUIET_SECONDS - QUIET_MARGIN
    ok = waited < quiet if scenario.wait == "at-once" else waited >= quiet
    if not ok:
        print("  FAIL %s: identified %.3f s after the restart (%s)" % (scenario.name, waited,
                                                                       scenario.wait))
    return ok


def received_after_restart(events):
    """What a device "later" received after the harness restarted it."""
    plugged = [i for i, e in enumerate(events) if e.plug("boot")]
    return received(events[plugged[0]:]) if plugged else events


def stop_devices(devices):
    """Stops the scenario's simulators and shows what they said on standard error."""
    for device in devices:
        err = device.stop()
        if err.strip():
            print("simulator said:", err.strip())


def first_bootloader(devices, timeout=30):
    """Waits until one of the devices has come back as its bootloader."""
    deadline = time.monotonic() + timeout
    while not any(line.startswith("boot ") for device in devices for line in device.said):
        if time.monotonic() > deadline:
            raise AssertionError("no device came back as its bootloader")
        time.sleep(0.001)


class Place:
    """Where one scenario runs: its work directory (the flash files linked in,
    the devices' images and logs), its sysfs tree natively, its Wine prefix."""

    def __init__(self, work, prefix=None):
        self.work, self.prefix = work, prefix
        self.later = []  # the devices to restart while wingload waits
        self.devices = []
        self.sysfs = os.path.join(work, "sysfs")
        os.makedirs(os.path.join(self.sysfs, "class", "tty"), exist_ok=True)

    def env(self):
        if self.prefix:
            return self.prefix.env()
        return dict(os.environ, WINGLOAD_SYSFS=self.sysfs)

    def path(self, name):
        return os.path.join(self.work, name)


class Runner:
    """Runs scenarios with the native tree's simulator and either the native
    wingload, wine_exe (wingload.exe under Wine), or wingload, another Linux
    build (an ARM one) started through launcher (qemu-user)."""

    def __init__(self, tree, wine_exe=None, launcher=(), wingload=None):
        self.build = Build(tree)
        self.sim, self.pack = self.build.sim, self.build.pack
        self.wine = wine_exe is not None
        other = wine_exe or wingload
        # The ids are those of the tree that built the wingload that runs.
        self.ids = of_program(other).ids if other else self.build.ids
        self.wingload = other or self.build.wingload
        self.launcher = list(launcher)
        self.large = test_image(LARGE_BYTES)

    def pack_file(self, image_path, out, record_size, *flags):
        subprocess.run([self.pack, "--version", FILE_VERSION, "--record-size", str(record_size),
                        *flags, image_path, out], check=True)

    def make_files(self, files):
        """The sample image, its flash file, the variants the scenarios use, and
        the large image's flash file; returns the image and the number of data
        records of the sample."""
        image = test_image(IMAGE_BYTES)
        source = os.path.join(files, "sample.bin")
        with open(source, "wb") as f:
            f.write(image)
        sample = os.path.join(files, "sample.flash")
        self.pack_file(source, sample, 1024)
        with open(sample, "rb") as f:
            lines = f.read().splitlines(keepends=True)
        self.pack_file(source, os.path.join(files, "many.flash"), SMALL_RECORD)
        with open(os.path.join(files, "large.bin"), "wb") as f:
            f.write(self.large)
        self.pack_file(os.path.join(files, "large.bin"), os.path.join(files, "large.flash"),
                       LARGE_RECORD)
        variants = {
            "older": [b"1.99.9999\n"] + lines[1:],
            "bom-older": [BOM + b"1.00.0000\n"] + lines[1:],
            "version-only": lines[:1],
            "erase-only": lines[:2],
            # Records 2 and 3 on one line, apart by a blank.
            "two-on-a-line": lines[:3] + [lines[3].rstrip(b"\n") + b" " + lines[4]] + lines[5:],
        }
        for name in ("\u56fa\u4ef6", "\u043f\u0440\u043e\u0448\u0438\u0432\u043a\u0430"):
            variants[name] = lines
        for name, content in variants.items():
            with open(os.path.join(files, name + ".flash"), "wb") as f:
                f.write(b"".join(content))
        long_dir = os.path.join(files, *LONG_DIRS)
        os.makedirs(long_dir)
        with open(os.path.join(long_dir, "sample.flash"), "wb") as f:
            f.write(b"".join(lines))
        return image, len(lines) - 2

    def place(self, work, files, prefix=None):
        """A work directory for one scenario, the shared files linked into it."""
        for name in os.listdir(files):
            os.symlink(os.path.join(files, name), os.path.join(work, name))
        return Place(work, prefix)

    def start_device(self, desc, index, place, extra=()):
        """Starts device number index of a scenario: published in the place's
        sysfs tree, or linked as COM ports of its Wine prefix. extra: more
        arguments for voltwing-sim."""
        if desc.peer:
            if place.prefix:
                boot = wine.device_ports(self.ids, index)[0][1]
                return Peer(desc.peer, index, self.ids, link=place.prefix.dosdevice(boot), com=boot)
            return Peer(desc.peer, index, self.ids, sysfs=place.sysfs)
        args = desc.args + list(extra)
        if desc.later:
            args += ["--main-pid", UNSEARCHED_PID]
        if place.prefix:
            boot, main, alt = (com for _, com in wine.device_ports(self.ids, index))
            if not desc.later:
                args += ["--main-link", place.prefix.dosdevice(alt if desc.alt else main)]
            args += ["--boot-link", place.prefix.dosdevice(boot)]
        else:
            args += ["--sysfs", place.sysfs]
            if desc.elsewhere:
                args += ["--boot-usb-port", "9-%d" % (index + 1)]
        return Simulator(self.sim, args, log=place.path("sim%d.log" % index),
                         image=place.path("image%d.bin" % index))

    def record_devices(self, prefix, scenario):
        """Under Wine: the registry records of the scenario's devices."""
        wine.add_device_keys(prefix, self.ids, scenario.layout, max(1, len(scenario.devices)),
                             scenario.located,
                             [i for i, desc in enumerate(scenario.devices) if desc.elsewhere])

    def run(self, scenario, place, image):
        """Runs a scenario in place; True when everything it expects was so."""
        if scenario.together or scenario.tray:
            return self.run_together(scenario, place)
        devices = []
        holders = []
        try:
            for i, desc in enumerate(scenario.devices):
                device = self.start_device(desc, i, place)
                devices.append(device)
                port = device.wait_for(desc.role)
                if desc.hold:
                    holders.append(hold_port(port))
                if desc.later:
                    place.later.append((device, port))
            place.devices = devices
            scenario.during.devices_started(self, place)
            ok = self.run_wingload(scenario, place)
            for i, desc in enumerate(scenario.devices):
                if desc.updated:
                    ok &= self.check_device(scenario, devices[i], image)
                if desc.later:
                    ok &= self.check_later(scenario, devices[i])
            if ok and scenario.then:
                if scenario.back:
                    devices[0].wait_for(*scenario.back)
                ok = self.run_wingload(scenario.then, place)
                ok &= self.check_device(scenario.then, devices[0], image)
            return ok
        finally:
            for holder in holders:
                holder.kill()
                holder.wait()
            stop_devices(devices)

    def flash_argument(self, flash, place):
        """The flash file as given on the command line."""
        if flash == LONG_RELATIVE:
            return ("\\" if place.prefix else "/").join(LONG_DIRS + ["sample.flash"])
        if flash == LONG_PATH:
            # The work directory's name in it is resolved, since the long directory is
            # reached through a link.
            path = os.path.join(os.path.realpath(place.path(LONG_DIRS[0])), *LONG_DIRS[1:],
                                "sample.flash")
            return "Z:" + path.replace("/", "\\") if place.prefix else path
        return flash + ".flash"

    def wingload_command(self, flash, place):
        """wingload /f flash, under Wine in the place's prefix."""
        command = [self.wingload, "/f", self.flash_argument(flash, place)]
        return place.prefix.command(*command) if place.prefix else self.launcher + command

    def start_wingload(self, flash, place, **popen):
        """A wingload process on flash, running in place (several may run at once)."""
        popen.setdefault("stdin", subprocess.DEVNULL)
        popen.setdefault("stdout", subprocess.PIPE)
        popen.setdefault("stderr", subprocess.PIPE)
        return subprocess.Popen(self.wingload_command(flash, place), cwd=place.work,
                                env=popen.pop("env", place.env()), **popen)

    def wingload_output(self, scenario, place):
        """Runs wingload on the scenario's flash file; returns its standard output,
        status and standard error. Under Wine, wine.run_once_more applies."""
        def once():
            return self.one_wingload_run(scenario, place)
        if place.prefix:
            status, out, err = wine.run_once_more(once, "wingload (%s)" % scenario.name)
        else:
            status, out, err = once()
        return out.decode("latin-1"), status, err.decode("latin-1")

    def one_wingload_run(self, scenario, place):
        own = scenario.during.own_run(self, scenario, place)
        if own is not None:
            return own
        if scenario.key or scenario.end_after or scenario.during.watched or place.later:
            terminal = scenario.key or scenario.during.terminal(place)
            return self.run_watched(scenario, place, terminal)
        proc = self.start_wingload(scenario.flash, place)
        out, err = proc.communicate(timeout=scenario.limit)
        return proc.returncode, out, err

    def port_names(self, scenario, place):
        """The scenario's devices' bootloader ports as wingload names them, escaped
        for a pattern."""
        names = []
        for i, device in enumerate(place.devices):
            if place.prefix:
                names.append(wine.device_ports(self.ids, i)[0][1])
                continue
            try:
                names.append(device.wait_for("boot", timeout=1))
            except SimulatorError:
                names.append("(never a bootloader)")
        return [re.escape(name) for name in names]

    def check_said(self, scenario, place, err):
        """Each of scenario.said matches standard error once; None when so."""
        names = self.port_names(scenario, place) if scenario.said else []
        if self.wine:
            err = err.replace("\r\n", "\n")  # text mode, as standard output
        for pattern in scenario.said:
            found = len(re.findall(pattern.format(*names), err))
            if found != 1:
                return "standard error matched /%s/ %d times: %r" % (pattern.format(*names), found,
                                                                      err)
        return None

    def run_wingload(self, scenario, place):
        started = time.monotonic()
        text, status, err = self.wingload_output(scenario, place)
        if scenario.expect is None:
            want = ""
            ok = text == "" and status == scenario.status
        elif scenario.during.expected(scenario, self.wine) is not None:
            want = scenario.during.expected(scenario, self.wine)
            ok = re.fullmatch(want, text) is not None and status == scenario.status
        else:
            want = expected_regex(scenario.expect, self.wine)
            ok = re.fullmatch(want, text, re.S) is not None and status == scenario.status
            problem = check_last_line(scenario.expect, text, self.wine, place.work)
            if problem:
                print("  FAIL %s: %s" % (scenario.name, problem))
                ok = False
        problem = self.check_said(scenario, place, err)
        if problem:
            print("  FAIL %s: %s" % (scenario.name, problem))
            ok = False
        print("%s %s: status %s, %.1f s" % ("ok  " if ok else "FAIL", scenario.name, status,
                                           time.monotonic() - started))
        if not ok:
            print("  got  %r\n  want /%s/ status %s\n  standard error %r"
                  % (text, want, scenario.status, err))
        return ok

    def run_watched(self, scenario, place, terminal):
        """Runs wingload watching its output: presses a key (on the terminal) once
        it waits for the bootloader, cuts the flash file then, stops reading its
        output after OUTPUT_CLOSED_AT bytes, or ends it a while after a text
        (end_after), as the scenario and its during say."""
        scenario.during.before_start(scenario, place)
        master = slave = None
        if terminal:
            master, slave = pty.openpty()
        proc = self.start_wingload(scenario.flash, place,
                                   stdin=slave if terminal else subprocess.DEVNULL)
        if slave is not None:
            os.close(slave)
        out = b""
        err = b""
        fcntl.fcntl(proc.stdout, fcntl.F_SETFL, os.O_NONBLOCK)
        fcntl.fcntl(proc.stderr, fcntl.F_SETFL, os.O_NONBLOCK)
        deadline = time.monotonic() + 60
        acted = False
        seen_at = None  # when the output first held the text of end_after
        ended = False
        while proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05 if proc.stdout.closed else 0.01)
            if proc.stdout.closed:
                continue
            out += proc.stdout.read() or b""
            err += proc.stderr.read() or b""
            scenario.during.on_error_output(place, err)
            if scenario.end_after and not ended:
                text, seconds = scenario.end_after
                if seen_at is None and text.encode() in out:
                    seen_at = time.monotonic()
                if seen_at is not None and time.monotonic() >= seen_at + seconds:
                    proc.send_signal(signal.SIGTERM)
                    ended = True
            out = scenario.during.on_output(proc, out)
            if not proc.stdout.closed and not acted and b"press any key" in out:
                acted = True
                if scenario.key:
                    os.write(master, b"x")
                scenario.during.on_waiting(place)
                self.restart_later(place)
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        if not proc.stdout.closed:
            out += proc.stdout.read() or b""
        err += proc.stderr.read() or b""
        proc.stderr.close()
        if ended:
            return ENDED, out, err
        if master is None:
            return proc.returncode, out, err
        # The terminal must be left as it was found: line editing and echo back on.
        restored = termios.tcgetattr(master)[3] & (termios.ICANON | termios.ECHO)
        os.close(master)
        if restored != termios.ICANON | termios.ECHO:
            print("  terminal settings not restored: lflag bits %#x" % restored)
            return -1, out, err
        return proc.returncode, out, err

    def check_device(self, scenario, device, image):
        """The device's flash (scenario.image) and transcript (scenario.check)."""
        ok = True
        if scenario.image:
            # After "tbx\n" the simulator writes its image and exits.
            device.finished(timeout=10)
            source = {"sample": image, "large": self.large, "erased": b""}[scenario.image]
            problem = flashed_problem(device.image, source)
            if problem:
                print("  FAIL %s: %s" % (scenario.name, problem))
                ok = False
        if scenario.check:
            ok &= check_transcript(scenario, device.events())
        if scenario.wait:
            ok &= check_wait(scenario, device.events())
        return ok

    def restart_later(self, place):
        """Restarts the place's devices "later" into their bootloaders, as
        someone else would: wingload waits for its own device's."""
        for device, port in place.later:
            send_line(port, b"atx\n")
            device.wait_for("boot")

    def check_later(self, scenario, device):
        """A device "later" came back as its bootloader and received nothing."""
        got = received_after_restart(device.events())
        if got:
            print("  FAIL %s: the other device received %r" % (scenario.name, got))
        return not got

    def run_together(self, scenario, place):
        """Starts the scenario's devices, device k reporting several.device_version(k),
        and then as many runs of wingload, run k on flash file k: all at once, or
        for a tray the first, and the others when the first device's bootloader
        appears. True when each device was updated by the run that checked it."""
        devices = []
        runs = []
        count = len(scenario.devices)
        try:
            flashes = several.make_files(self.pack, place.work, count)
            for i, desc in enumerate(scenario.devices):
                device = self.start_device(desc, i, place,
                                           ["--version", several.device_version(i + 1)])
                devices.append(device)
                device.wait_for(desc.role)
            started = time.monotonic()
            for k, flash in enumerate(flashes):
                if scenario.tray and k == 1:
                    first_bootloader(devices)
                runs.append(self.start_wingload(os.path.basename(flash)[:-len(".flash")], place))
            outputs = []
            deadline = time.monotonic() + (TRAY_LIMIT if scenario.tray else RUN_LIMIT)
            for proc in runs:
                try:
                    out, _ = proc.communicate(timeout=max(1, deadline - time.monotonic()))
                except subprocess.TimeoutExpired:
                    # A run that waits for a bootloader another run took waits for ever.
                    proc.kill()
                    out, _ = proc.communicate()
                outputs.append((proc.returncode, out.decode("latin-1")))
            for device in devices:
                device.finished(timeout=10)
            found = several.problems(outputs, [device.image for device in devices], self.wine)
            print("%s %s: %d runs, %.1f s" % ("FAIL" if found else "ok  ", scenario.name, count,
                                             time.monotonic() - started))
            for problem in found:
                print("  " + problem)
            return not found
        finally:
            for proc in runs:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            stop_devices(devices)
