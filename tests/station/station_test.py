"""wingload-station end to end: the real program against several voltwing-sim
devices at fixed USB ports, natively and (with --wine) wingload-station.exe
under Wine. Each case is a ctest test of its own.

Usage: station_test.py --build NATIVE_BUILD [--wine STATION_EXE] [--list] [NAME...]

The JSON log is checked line by line against what each simulated device
received (its transcript); the table is read off a pseudo-terminal as a user
would see it, through a small terminal of this script's own (Screen).
"""
import contextlib
import csv
import fcntl
import hashlib
import io
import json
import os
import pty
import re
import select
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

from support import browser, wine
from support.build import driver_arguments, of_program
from support.checks import Failed, run_harness, show, summary
from support.e2e import LARGE_RECORDS, DeviceDesc, Runner
from support.image import flashed_problem
from support.sim import FAST
from support.texts import FILE_VERSION, SIM_VERSION
from support.wine import WinePrefix

LIMIT = 90
# What a device does after its update, for Bench.plug.
BACK = {"new": ["--stay", "--version-after", FILE_VERSION], "old": ["--stay"], None: []}
# The sample file's data records (tests/support/e2e.py: 5000 bytes in records of 1024).
RECORDS = 5
STATION = "wingload-station"


def expect(what, ok):
    if not ok:
        raise Failed(what)


def accepted_sessions(events):
    """The data records each bootloader session of a device's transcript accepted
    (answered "tro"), one count per session, in order."""
    sessions = []
    last = None
    for event in events:
        if event.plug("boot"):
            sessions.append(0)
        elif event.record("D"):
            last = "D"
        elif event.record():
            last = "E"
        elif event.reply("tro\\r\\n") and last == "D":
            sessions[-1] += 1
            last = None
        elif event.kind == "tx":
            last = None
    return sessions


class Screen:
    """What a terminal shows of the station's output: text, line feeds, carriage
    returns, and the few sequences the table uses (cursor up, erase to the end
    of the line and of the screen, colours, which are dropped)."""

    def __init__(self, data):
        self.lines = [""]
        self.row = 0
        self.col = 0
        self.colours = 0
        i = 0
        text = data.decode("latin-1")
        while i < len(text):
            c = text[i]
            if c == "\x1b":
                m = re.match(r"\x1b\[([0-9;?]*)([A-Za-z])", text[i:])
                if m:
                    self.sequence(m.group(1), m.group(2))
                    i += len(m.group(0))
                    continue
            if c == "\n":
                self.row += 1
                self.col = 0
                while len(self.lines) <= self.row:
                    self.lines.append("")
            elif c == "\r":
                self.col = 0
            else:
                line = self.lines[self.row].ljust(self.col)
                self.lines[self.row] = line[:self.col] + c + line[self.col + 1:]
                self.col += 1
            i += 1

    def sequence(self, arg, final):
        if final == "A":
            self.row = max(0, self.row - int(arg or "1"))
        elif final == "K":
            self.lines[self.row] = self.lines[self.row][:self.col]
        elif final == "J":
            self.lines[self.row] = self.lines[self.row][:self.col]
            del self.lines[self.row + 1:]
        elif final == "m" and arg not in ("", "0"):
            self.colours += 1

    def text(self):
        return "\n".join(line.rstrip() for line in self.lines).rstrip("\n")


class Terminal:
    """A pseudo-terminal of rows x cols, its slave the station's controlling
    terminal; everything written to it is kept."""

    def __init__(self, cols, rows=24):
        self.master, self.slave = pty.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.before = termios.tcgetattr(self.slave)
        self.data = b""
        self.stamps = []  # (time, bytes so far)
        self.lock = threading.Lock()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                ready, _, _ = select.select([self.master], [], [], 0.5)
                if ready:
                    chunk = os.read(self.master, 65536)
                    if not chunk:
                        return
                    with self.lock:
                        self.data += chunk
                        self.stamps.append((time.monotonic(), chunk))
            except OSError:
                return

    def start(self, command, env, cwd):
        slave = self.slave

        def controlling():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
        return subprocess.Popen(command, stdin=slave, stdout=slave, stderr=subprocess.PIPE,
                                env=env, cwd=cwd, start_new_session=True, preexec_fn=controlling)

    def expect_screen(self, what, pattern, timeout=LIMIT):
        ok = self.wait_screen(pattern, timeout)
        expect("%s:\n%s" % (what, self.screen().text()), ok)

    def type(self, keys):
        os.write(self.master, keys)

    def screen(self):
        with self.lock:
            return Screen(self.data)

    def wait_screen(self, pattern, timeout=LIMIT):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if re.search(pattern, self.screen().text()):
                return True
            time.sleep(0.05)
        return False

    def close(self):
        os.close(self.slave)
        os.close(self.master)


@contextlib.contextmanager
def on_terminal(cols, command, env, cwd):
    """The station started on a Terminal of cols columns: (terminal, process).
    On the way out, however the case ends, a station still running is killed
    and the terminal closed."""
    terminal = Terminal(cols)
    proc = None
    try:
        proc = terminal.start(command, env, cwd)
        yield terminal, proc
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        terminal.close()


class Bench:
    """One case's devices and station: the work directory, the flash files, the
    simulators at USB ports 1-1, 1-2, ... (under Wine the COM ports and
    locations of wine.device_ports, each port in the serial device map while
    its device is plugged in), the station's command."""

    def __init__(self, runner, work, files, station, prefix=None, device_map=None):
        self.runner, self.work, self.station, self.prefix = runner, work, station, prefix
        self.device_map = device_map
        self.place = runner.place(work, files, prefix)
        self.devices = []
        self.serials = []

    def plug(self, *args, fast=True, serial=None, back="new"):
        """Starts the next device with voltwing-sim's args, natively with the USB
        serial number serial (none when None); returns its index. back: after an
        update it comes back in its main firmware with the file's version
        ("new"), with the version it had ("old"), or never (None)."""
        index = len(self.devices)
        extra = list(FAST if fast else []) + BACK[back] + list(args)
        if self.prefix:
            self.device_map.watch(com for _, com in wine.device_ports(self.runner.ids, index))
        else:
            extra += ["--usb-port", "1-%d" % (index + 1)]
            extra += ["--serial", serial] if serial else []
        desc = DeviceDesc([], role="boot" if "boot" in args else "main")
        device = self.runner.start_device(desc, index, self.place, extra)
        device.wait_for(desc.role)
        self.devices.append(device)
        self.serials.append(serial)
        return index

    def location(self, index):
        return wine.location(index) if self.prefix else "1-%d" % (index + 1)

    def serial(self, index):
        """The serial number device index reports: under Wine its USB instance's
        name in the registry (wine.instance_name), which Windows names a device
        by when it has one."""
        return wine.instance_name(index) if self.prefix else self.serials[index]

    def command(self, *args, flash="sample.flash"):
        command = [self.station, "/f", flash] + list(args)
        return self.prefix.command(*command) if self.prefix else command

    def start(self, *args, flash="sample.flash", **popen):
        popen.setdefault("stdin", subprocess.DEVNULL)
        popen.setdefault("stdout", subprocess.PIPE)
        popen.setdefault("stderr", subprocess.PIPE)
        popen.setdefault("env", self.place.env())
        return subprocess.Popen(self.command(*args, flash=flash), cwd=self.work, **popen)

    def log_lines(self, path="log.json", begun=False):
        """The log's results; with begun, every line."""
        with open(os.path.join(self.work, path)) as f:
            lines = [json.loads(line) for line in f]
        return lines if begun else [line for line in lines if "result" in line]

    def events(self, index):
        return self.devices[index].events()

    def flashed(self, index, timeout=10):
        """What is wrong with device index's image, None when it holds the file.
        The simulator writes it at "tbx", which may come after the station's end."""
        deadline = time.monotonic() + timeout
        while True:
            problem = flashed_problem(self.devices[index].image, self.runner.sample)
            if problem is None or time.monotonic() > deadline:
                return problem
            time.sleep(0.05)

    def stop(self):
        for device in self.devices:
            device.stop()


def check_line(line, location, result, written, code=None, before=SIM_VERSION, after="file",
               total=RECORDS):
    """One log line: its fields, and records_written as the device counted them.
    after: version_after, by default the file's version for an update and none
    otherwise."""
    if after == "file":
        after = FILE_VERSION if result == "updated" else None
    expect("%s: %r" % (location, line),
           line["location"] == location and line["result"] == result
           and line["records_written"] == written and line["records_total"] == total
           and line["failure_code"] == code and line["file_version"] == FILE_VERSION
           and line["version_before"] == before and line["ports"]
           and line["version_after"] == after
           and re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", line["time"])
           and isinstance(line["seconds"], float))


def check_begun(lines):
    """Every update that changed its unit has one begun line before its result,
    with the same unit and file; an update that did not (already current) has
    none. lines: the whole log."""
    open_at = {}
    for line in lines:
        if line.get("event") == "begun":
            expect("one begun line at a time at %s: %r" % (line["location"], lines),
                   line["location"] not in open_at)
            open_at[line["location"]] = line
        elif "result" in line:
            begun = open_at.pop(line["location"], None)
            changed = line["result"] != "already current"
            expect("%s: %s begun line: %r" % (line["location"], "no" if changed else "a", lines),
                   (begun is not None) == changed)
            if begun:
                expect("begun %r, ended %r" % (begun, line),
                       all(begun[key] == line[key]
                           for key in ("location", "file_version", "records_total")))
    expect("updates never ended: %r" % open_at, not open_at)


def by_location(lines):
    found = {}
    for line in lines:
        found.setdefault(line["location"], []).append(line)
    return found


def mixed_units(bench):
    """A stranded bootloader at the start, then two units at once (one fails a
    record), one already current, one unplugged during its writes and completed
    when it is back: six updates, each line of the log as its device saw it."""
    with open(os.path.join(bench.work, "log.json"), "w") as f:
        f.write('{"earlier":"line"}\n')  # appended to, never truncated
    stranded = bench.plug("--start", "boot")
    proc = bench.start("--log", "log.json", "--count", "6")
    time.sleep(0.5)
    good = bench.plug()
    failing = bench.plug("--fault", "record-code=2:1F")
    time.sleep(1)
    current = bench.plug("--version", FILE_VERSION)
    time.sleep(1)
    # Away 1.5 s after record 3, then back as the bootloader.
    unplugged = bench.plug("--fault", "unplug-at=3", "--erase-ms", "0")
    out, err = proc.communicate(timeout=LIMIT)
    out = out.decode("latin-1")
    expect("status %d, output %r, errors %r" % (proc.returncode, out, err),
           proc.returncode == 1)
    with open(os.path.join(bench.work, "log.json")) as f:
        expect("the earlier line kept", f.readline() == '{"earlier":"line"}\n')
    check_begun(bench.log_lines(begun=True)[1:])
    lines = by_location(bench.log_lines())
    expect("one location per device: %r" % sorted(lines), len(lines) == 5)
    for index in (stranded, good, failing, current, unplugged):
        expect("a line for %s" % bench.location(index), bench.location(index) in lines)
    check_line(lines[bench.location(stranded)][0], bench.location(stranded), "updated", RECORDS,
               before=None)
    check_line(lines[bench.location(good)][0], bench.location(good), "updated", RECORDS)
    failed = lines[bench.location(failing)][0]
    check_line(failed, bench.location(failing), "failed", 1, code=31)
    expect("message %r" % failed["message"], failed["message"] == "flash failed with code 31")
    check_line(lines[bench.location(current)][0], bench.location(current), "already current", 0,
               before=FILE_VERSION)
    first, second = lines[bench.location(unplugged)]
    check_line(first, bench.location(unplugged), "unplugged", 2)
    check_line(second, bench.location(unplugged), "updated", RECORDS, before=None)
    # What each device received: the records it accepted in each bootloader session.
    sessions = {stranded: [RECORDS], good: [RECORDS], failing: [1], current: [],
                unplugged: [2, RECORDS]}
    for index, want in sessions.items():
        got = accepted_sessions(bench.events(index))
        expect("device %d accepted %r, not %r" % (index, got, want), got == want)
    for index in (stranded, good, unplugged):
        problem = bench.flashed(index)
        expect("device %d: %s" % (index, problem), problem is None)
    # One event line per start and per result, for logs.
    for location, results in lines.items():
        expect("%s started: %r" % (location, out),
               out.count("%s: started" % location) == len(results))
    expect("a failure in words: %r" % out,
           "%s: failed: flash failed with code 31 (" % bench.location(failing) in out)


def two_units(bench):
    """Two units at once, both updated: status 0, a log line each."""
    first = bench.plug()
    second = bench.plug()
    proc = bench.start("--log", "log.json", "--count", "2")
    out, err = proc.communicate(timeout=LIMIT)
    expect("status %d, output %r, errors %r" % (proc.returncode, out, err), proc.returncode == 0)
    lines = by_location(bench.log_lines())
    for index in (first, second):
        check_line(lines[bench.location(index)][0], bench.location(index), "updated", RECORDS)
        expect("device %d: %s" % (index, bench.flashed(index)), bench.flashed(index) is None)


def log_to_output(bench):
    """--log -: the JSON lines on standard output, nothing else there."""
    bench.plug()
    proc = bench.start("--log", "-", "--count", "1")
    out, err = proc.communicate(timeout=LIMIT)
    lines = [json.loads(line) for line in out.decode().splitlines()]
    expect("status %d, output %r" % (proc.returncode, out), proc.returncode == 0 and len(lines) == 2)
    check_begun(lines)
    check_line(lines[1], bench.location(0), "updated", RECORDS)
    expect("the file's version on standard error: %r" % err,
           b"flash file version is " + FILE_VERSION.encode() in err)


def usage(bench):
    """Exit statuses without devices: 2 for bad usage (a bad slots file named
    with its line), 0 for --help, 1 for a flash file wingload would refuse, with
    wingload's message."""
    cases = [
        ([], 2, None, b"usage: wingload-station"),
        (["/f", "sample.flash", "--count", "0"], 2, None, b"--count"),
        (["/f", "sample.flash", "--colour"], 2, None, b"unknown option: --colour"),
        (["/f"], 2, None, b"needs a value"),
        (["--help"], 0, b"usage: wingload-station", None),
        (["/f", "missing.flash"], 1, b"can't open flash file.\n", None),
        (["/f", "version-only.flash"], 1, b"flash file holds no erase record.\n", None),
        (["/f", "sample.flash", "--slots", "bad-slots.txt"], 2, None,
         b"wingload-station: bad-slots.txt:3: no label for 1-2\n"),
        (["/f", "sample.flash", "--slots", "missing.txt"], 2, None,
         b"can't open slots file missing.txt"),
        (["/f", "sample.flash", "--only"], 2, None, b"--only needs a value"),
    ]
    with open(os.path.join(bench.work, "bad-slots.txt"), "w") as f:
        f.write("# slots\n1-1 A1\n1-2\n")
    for args, status, out_has, err_has in cases:
        command = [bench.station] + args
        if bench.prefix:
            command = bench.prefix.command(*command)
        done = subprocess.run(command, cwd=bench.work, env=bench.place.env(),
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=LIMIT)
        if bench.prefix:
            done.stdout = done.stdout.replace(b"\r\n", b"\n")
            done.stderr = done.stderr.replace(b"\r\n", b"\n")
        expect("%r: status %d, output %r, errors %r" % (args, done.returncode, done.stdout,
                                                        done.stderr),
               done.returncode == status and (out_has is None or out_has in done.stdout)
               and (err_has is None or err_has in done.stderr))


def table(bench, cols, colour):
    """Two units on a terminal of cols columns: rows and summary as they end up
    on the screen, no line wider than the terminal, colours only when wanted,
    at most ten frames a second; q ends it."""
    bench.plug()
    bench.plug()
    env = dict(bench.place.env(), TERM="xterm")
    if colour:
        env.pop("NO_COLOR", None)
    else:
        env["NO_COLOR"] = "1"
    with on_terminal(cols, bench.command(), env, bench.work) as (terminal, proc):
        terminal.expect_screen("both updated on the screen", r"updated 2, already current 0, failed 0")
        terminal.type(b"q")
        proc.wait(timeout=LIMIT)
        expect("status %d" % proc.returncode, proc.returncode == 0)
        screen = terminal.screen()
        text = screen.text()
        rows = text.splitlines()
        expect("a row per unit:\n%s" % text,
               [r for r in rows if re.match(r"1-[12] ", r)] and
               all(re.match(r"1-%d +.*verified .* 5/5 .*updated$" % k, [
                   r for r in rows if r.startswith("1-%d " % k)][0]) for k in (1, 2)))
        expect("the summary:\n%s" % text,
               re.search(r"^updated 2, already current 0, failed 0", text, re.M))
        if cols >= 100:
            expect("versions and ports shown:\n%s" % text,
                   "%s -> %s" % (SIM_VERSION, FILE_VERSION) in text and "/dev/pts/" in text)
        expect("a line wider than %d:\n%s" % (cols, text), all(len(r) < cols for r in rows))
        expect("colours %d" % screen.colours, (screen.colours > 0) == colour)
        # Frames: one cursor-up each; at most ten a second (a little slack for
        # the last frame and the clock's start).
        ups = len(re.findall(rb"\r\x1b\[\d+A", terminal.data))
        seconds = terminal.stamps[-1][0] - terminal.stamps[0][0]
        expect("%d frames in %.1f s" % (ups, seconds), ups <= 10 * seconds + 2)
        expect("the terminal restored", termios.tcgetattr(terminal.slave) == terminal.before)


def ctrl_c_once(bench):
    """Ctrl-C during the writes: the running update finishes, a unit plugged in
    then is not started, and the screen says so."""
    bench.plug()
    with on_terminal(110, bench.command(flash="large.flash"),
                     dict(bench.place.env(), NO_COLOR="1"), bench.work) as (terminal, proc):
        terminal.expect_screen("writing", r"1-1 .*writing .* ([1-9]|10)/%d" % LARGE_RECORDS)
        terminal.type(b"\x03")
        terminal.expect_screen("stopping on the screen",
                               r"Stopping: no new updates; running ones finish")
        late = bench.plug()
        proc.wait(timeout=LIMIT)
        text = terminal.screen().text()
        expect("status %d:\n%s" % (proc.returncode, text), proc.returncode == 0)
        expect("finished and stopped:\n%s" % text,
               re.search(r"^1-1 .*%d/%d .*updated$" % (LARGE_RECORDS, LARGE_RECORDS), text, re.M)
               and "Stopped." in text
               and not re.search(r"^1-2 ", text, re.M))
        expect("the late unit untouched",
               not any(event.command("atx") for event in bench.events(late)))
        expect("the terminal restored", termios.tcgetattr(terminal.slave) == terminal.before)


def ctrl_c_twice(bench):
    """A second Ctrl-C ends at once; the table names the unit left in its
    bootloader, and the terminal is as it was."""
    bench.plug()
    with on_terminal(110, bench.command("--log", "log.json", flash="large.flash"),
                     dict(bench.place.env(), NO_COLOR="1"), bench.work) as (terminal, proc):
        terminal.expect_screen("writing", r"1-1 .*writing .* ([1-9]|10)/%d" % LARGE_RECORDS)
        terminal.type(b"\x03")
        time.sleep(0.3)
        terminal.type(b"\x03")
        proc.wait(timeout=5)
        text = terminal.screen().text()
        expect("status %d:\n%s" % (proc.returncode, text), proc.returncode == 1)
        expect("the stranded unit named:\n%s" % text,
               re.search(r"^1-1 .*left in bootloader$", text, re.M)
               and "Left in their bootloader (run again to recover): 1-1" in text)
        expect("the terminal restored", termios.tcgetattr(terminal.slave) == terminal.before)
        lines = bench.log_lines()
        expect("logged: %r" % lines, len(lines) == 1 and lines[0]["result"] == "left in bootloader")
        check_begun(bench.log_lines(begun=True))


def held_by_a_run(bench, linger_ms=0):
    """A device that a wingload run is updating is the run's: the station
    neither probes nor updates it while the run holds it, and updates the unit
    plugged in meanwhile as usual. Once the run has ended and the device is back
    in its main firmware, the station takes it: already current. With linger_ms,
    the device's bootloader port is still there when the run has ended, deaf
    until linger_ms after the station's unit first writes to it, then gone: the
    unit passes it over and waits for the main firmware."""
    # Back as the file's version after the run (the sample image names none).
    held = bench.plug("--start", "boot", "--stay", "--version", FILE_VERSION, "--erase-ms", "3000",
                      "--reenum-ms", "300", "--linger-ms", str(linger_ms), fast=False)
    run = subprocess.Popen([bench.runner.build.wingload, "/f", "sample.flash"], cwd=bench.work,
                           env=bench.place.env(), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    said = b""
    os.set_blocking(run.stdout.fileno(), False)
    deadline = time.monotonic() + LIMIT
    while b"erasing." not in said and time.monotonic() < deadline and run.poll() is None:
        time.sleep(0.01)
        said += run.stdout.read() or b""
    proc = bench.start("--log", "log.json", "--count", "2")
    other = bench.plug()
    os.set_blocking(run.stdout.fileno(), True)
    out, err = run.communicate(timeout=LIMIT)
    out = (said + out).decode("latin-1")
    expect("the run completes: status %d, output %r, errors %r" % (run.returncode, out, err),
           run.returncode == 1 and "flash complete!!!" in out and err == b"")
    out, err = proc.communicate(timeout=LIMIT)
    expect("station: status %d, output %r, errors %r" % (proc.returncode, out, err),
           proc.returncode == 0)
    lines = by_location(bench.log_lines())
    expect("one line per device: %r" % lines,
           sorted(lines) == sorted([bench.location(held), bench.location(other)])
           and all(len(found) == 1 for found in lines.values()))
    check_line(lines[bench.location(other)][0], bench.location(other), "updated", RECORDS)
    check_line(lines[bench.location(held)][0], bench.location(held), "already current", 0,
               before=FILE_VERSION)
    # The held device's one bootloader session is the run's; the station only
    # asked its main firmware for the version afterwards.
    events = bench.events(held)
    got = accepted_sessions(events)
    expect("the held device accepted %r, not [%d]" % (got, RECORDS), got == [RECORDS])
    expect("the held device identified once: %r" % events,
           sum(1 for event in events if event.command("tbi")) == 1)
    ignored = [event for event in events if "(finishing the update)" in event.rest]
    expect("the unit wrote to the lingering bootloader: %r" % events,
           bool(ignored) == (linger_ms > 0))
    for index in (held, other):
        expect("device %d: %s" % (index, bench.flashed(index)), bench.flashed(index) is None)


class Served:
    """A station started with --http at a port the system picks: its output
    kept line by line as it comes, its page's address read from it."""

    def __init__(self, bench, *args, flash="sample.flash"):
        self.proc = bench.start("--http", "127.0.0.1:0", *args, flash=flash)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        deadline = time.monotonic() + LIMIT
        self.url = None
        while self.url is None and time.monotonic() < deadline and self.proc.poll() is None:
            for line in list(self.lines):
                m = re.match(r"status page at (http://127\.0\.0\.1:\d+/)$", line)
                if m:
                    self.url = m.group(1)
            time.sleep(0.05)
        expect("the page's address in %r" % self.lines, self.url is not None)

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line.decode("latin-1").rstrip("\r\n"))

    def status(self):
        return browser.get_json(self.url + "status")

    def wait_status(self, what, test, timeout=LIMIT):
        deadline = time.monotonic() + timeout
        status = None
        while time.monotonic() < deadline:
            status = self.status()
            if test(status):
                return status
            time.sleep(0.1)
        raise Failed("%s: %r" % (what, status))

    def stop(self):
        """Ctrl-C as a service manager or a terminal sends it; the exit status."""
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
        self.proc.wait(timeout=LIMIT)
        self.reader.join(timeout=5)
        return self.proc.returncode


def same_but_time(a, b):
    return {k: v for k, v in a.items() if k != "time"} == {k: v for k, v in b.items() if k != "time"}


def counts_are(updated, failed, running):
    return lambda s: (s["counts"]["updated"], s["counts"]["failed"],
                      s["counts"]["running"]) == (updated, failed, running)


def status_and_results(bench):
    """/status and /results against the log: one unit updated, one failed."""
    good = bench.plug()
    failing = bench.plug("--fault", "record-code=2:1F")
    served = Served(bench, "--log", "log.json")
    try:
        status = served.wait_status("both ended", counts_are(1, 1, 0))
        logged = bench.log_lines()
        expect("two log lines: %r" % logged, len(logged) == 2)
        status_code, headers, body = browser.get(served.url + "results")
        results = [json.loads(line) for line in body.decode().splitlines()]
        expect("/results: %d %r" % (status_code, results),
               status_code == 200 and headers["Content-Type"].startswith("application/x-ndjson")
               and len(results) == 2
               and all(same_but_time(r, l) for r, l in zip(results, logged)))
        status_code, headers, body = browser.get(served.url + "results?format=csv")
        rows = list(csv.reader(io.StringIO(body.decode(), newline="")))
        expect("CSV header %r" % rows[:1], rows and rows[0] == list(logged[0].keys()))
        for row, line in zip(rows[1:], logged):
            want = ["" if v is None else ",".join(v) if isinstance(v, list) else
                    str(v) for v in line.values()]
            got = [v for k, v in zip(rows[0], row) if k != "time"]
            expect("CSV row %r for %r" % (row, line),
                   got == [v for k, v in zip(rows[0], want) if k != "time"])
        units = {u["location"]: u for u in status["units"]}
        for index, result in ((good, "updated"), (failing, "failed")):
            location = bench.location(index)
            line = [l for l in logged if l["location"] == location][0]
            unit = units.get(location, {})
            expect("%s in /status: %r" % (location, unit),
                   unit.get("result") == result and unit.get("message") == line["message"]
                   and unit.get("records_written") == line["records_written"]
                   and unit.get("serial") == line["serial"])
        expect("the station in /status: %r" % status,
               status["station_version"] == logged[0]["station_version"]
               and status["file_version"] == FILE_VERSION
               and status["sha256"] == logged[0]["sha256"]
               and re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", status["started"])
               and status["units_per_hour"] > 0)
    finally:
        status = served.stop()
    expect("status %d after a failure" % status, status == 1)


HOOK = r"""
import json, os, sys, time
line = sys.stdin.read()
env = {k: v for k, v in os.environ.items() if k.startswith("WINGLOAD_")}
fields = json.loads(line)
with open(os.path.join(sys.argv[1], fields["location"] + ".json"), "w") as f:
    json.dump({"input": line, "env": env, "argv": sys.argv[1:]}, f)
if fields["result"] != "updated":
    sys.stderr.write("no label for a failed unit\n")
    sys.exit(3)
"""


def on_result(bench):
    """--on-result: the log line on the command's input and its fields in its
    environment; a failing run is reported and changes nothing."""
    good = bench.plug()
    failing = bench.plug("--fault", "record-code=2:1F")
    hook = os.path.join(bench.work, "hook.py")
    with open(hook, "w") as f:
        f.write(HOOK)
    runs = os.path.join(bench.work, "runs dir")
    os.makedirs(runs)
    proc = bench.start("--log", "log.json", "--count", "2", "--on-result",
                       "%s %s '%s' 'two words'" % (sys.executable, hook, runs))
    out, err = proc.communicate(timeout=LIMIT)
    out = out.decode("latin-1")
    expect("status %d, output %r, errors %r" % (proc.returncode, out, err), proc.returncode == 1)
    logged = {l["location"]: l for l in bench.log_lines()}
    for index in (good, failing):
        location = bench.location(index)
        with open(os.path.join(runs, location + ".json")) as f:
            run = json.load(f)
        line = logged[location]
        expect("%s: the line on its input: %r" % (location, run["input"]),
               run["input"].endswith("\n") and same_but_time(json.loads(run["input"]), line))
        expect("%s: its arguments: %r" % (location, run["argv"]), run["argv"] == [runs, "two words"])
        env = run["env"]
        for key, value in line.items():
            want = "" if value is None else ",".join(value) if isinstance(value, list) else str(value)
            name = "WINGLOAD_" + key.upper()
            expect("%s: %s=%r, not %r" % (location, name, env.get(name), want),
                   key == "time" or env.get(name) == want)
    expect("the failed run reported: %r" % out,
           "on-result for %s: exit status 3: no label for a failed unit" % bench.location(failing)
           in out)
    check_line(logged[bench.location(good)], bench.location(good), "updated", RECORDS)


def flood(bench):
    """A flood during the writes of two units: hundreds of requests a second,
    slow clients, oversized headers, paths that try to leave the page. The
    units' records are as they would be unwatched; the station's memory stays
    bounded; it still answers."""
    bench.plug()
    bench.plug()
    served = Served(bench, "--log", "log.json", flash="large.flash")
    host, port = "127.0.0.1", int(served.url.rsplit(":", 1)[1].strip("/"))
    try:
        served.wait_status("writing", lambda s: any(u.get("phase") == "writing"
                                                    for u in s["units"]))
        rss_before = rss_kib(served.proc.pid)
        answers = {}
        slow = []
        deadline = time.monotonic() + 3
        sent = 0
        while time.monotonic() < deadline and served.proc.poll() is None:
            for target in ("/status", "/../../etc/passwd", "/%2e%2e/x", "/results", "/page.js"):
                code = raw_status(host, port, "GET %s HTTP/1.1\r\nHost: x\r\n"
                                  "Connection: close\r\n\r\n" % target)
                answers.setdefault(target, set()).add(code)
                sent += 1
            code = raw_status(host, port, "GET /status HTTP/1.1\r\nX: %s\r\n\r\n" % ("a" * 20000))
            answers.setdefault("big header", set()).add(code)
            if len(slow) < 200:
                sock = socket.create_connection((host, port))
                sock.sendall(b"GET /status HTTP/1.1\r\nHost")
                slow.append(sock)
        rss_after = rss_kib(served.proc.pid)
        for sock in slow:
            sock.close()
        seconds = 3.0
        expect("hundreds of requests a second: %d" % sent, sent / seconds >= 100)
        expect("answers %r" % answers,
               answers["/status"] == {200} and answers["/results"] == {200}
               and answers["/page.js"] == {200} and answers["/../../etc/passwd"] == {404}
               and answers["/%2e%2e/x"] == {404} and answers["big header"] <= {431, 0})
        # AddressSanitizer holds freed memory back for reuse (its quarantine,
        # 256 MiB): there the resident size says nothing of the station's own.
        if "ASAN_OPTIONS" not in os.environ:
            expect("memory %d KiB, then %d KiB" % (rss_before, rss_after),
                   rss_after - rss_before < 32 * 1024)
        served.wait_status("both updated", counts_are(2, 0, 0))
    finally:
        status = served.stop()
    expect("status %d" % status, status == 0)
    lines = bench.log_lines()
    expect("two lines, both updated whole: %r" % lines,
           len(lines) == 2 and all(l["result"] == "updated" and l["records_written"]
                                   == l["records_total"] == LARGE_RECORDS for l in lines))
    for index in range(2):
        expect("device %d accepted every record once" % index,
               accepted_sessions(bench.events(index)) == [LARGE_RECORDS])


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def raw_status(host, port, request):
    """The status code of the answer to a raw request; 0 when there is none."""
    with socket.create_connection((host, port), timeout=10) as sock:
        try:
            sock.sendall(request.encode())
            head = sock.recv(64)
        except OSError:
            return 0
    m = re.match(rb"HTTP/1\.1 (\d{3})", head)
    return int(m.group(1)) if m else 0


def page(bench):
    """The page in a real browser: tiles for three units (updated, failed,
    running), and the running one followed to updated without a reload."""
    with open(os.path.join(bench.work, "slots.txt"), "w") as f:
        f.write("1-1 A1\n1-2 A2\n1-3 A3\n")
    bench.plug()
    bench.plug("--fault", "record-code=2:1F")
    served = Served(bench, "--log", "log.json", "--slots", "slots.txt")
    shot = os.path.join(bench.runner.build.tree, "station-page.png")
    view = None
    try:
        served.wait_status("two ended", counts_are(1, 1, 0))
        # The third takes its time in its erase: running while the picture is taken.
        slow = bench.plug("--erase-ms", "4000", fast=False)
        served.wait_status("the third running", counts_are(1, 1, 1))
        view = browser.Browser(served.url)
        deadline = time.monotonic() + LIMIT
        results = None
        while time.monotonic() < deadline:
            results = view.evaluate(
                "window.loadedOnce = window.loadedOnce || Date.now(); "
                "[...document.querySelectorAll('.tile')].map(t => t.dataset.slot + '=' + "
                "t.dataset.result).sort().join(' ')")
            if results and results.count("=") == 3:
                break
            time.sleep(0.2)
        loaded = view.evaluate("window.loadedOnce")
        want = "A1=updated A2=failed A3=running"
        expect("tiles %r, not %r" % (results, want), results == want)
        view.screenshot(shot)
        with open(shot, "rb") as f:
            expect("a PNG screenshot", f.read(8) == b"\x89PNG\r\n\x1a\n")
        texts = view.evaluate("document.body.innerText")
        expect("the failure's reason on its tile: %r" % texts, "flash failed with code 31" in texts)
        # The page follows the running unit to its end, the same page all along.
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            if view.evaluate("document.querySelector('[data-slot=\"A3\"]').dataset.result") \
                    == "updated":
                break
            time.sleep(0.2)
        expect("A3 updated on the page without a reload",
               view.evaluate("document.querySelector('[data-slot=\"A3\"]').dataset.result")
               == "updated" and view.evaluate("window.loadedOnce") == loaded)
        expect("device %d: %s" % (slow, bench.flashed(slow)), bench.flashed(slow) is None)
    finally:
        if view:
            view.close()
        served.stop()


def served_under_wine(bench):
    """The Windows build answers /status and /results."""
    bench.plug()
    served = Served(bench, "--log", "log.json")
    try:
        status = served.wait_status("updated", counts_are(1, 0, 0))
        expect("/status: %r" % status, status["units"][0]["result"] == "updated"
               and status["file_version"] == FILE_VERSION)
        code, _, body = browser.get(served.url + "results")
        expect("/results: %d %r" % (code, body), code == 200
               and same_but_time(json.loads(body.decode().splitlines()[0]), bench.log_lines()[0]))
        code, _, body = browser.get(served.url + "..\\..\\windows\\win.ini")
        expect("no file served: %d" % code, code in (400, 404))
    finally:
        served.proc.kill()
        served.proc.wait()


def station_version(bench):
    """The project's version, as wingload --version gives it."""
    done = subprocess.run([bench.runner.build.wingload, "--version"], capture_output=True,
                          check=True)
    return done.stdout.decode().split()[-1]


def serials_and_slots(bench):
    """Each line names the unit (its USB serial number, or null when the device
    reports none; under Wine the one the registry's instance gives), its slot in
    the slots file (null for a location the file leaves out), the flash file by
    its SHA-256, the station by its version and its host; the event lines name
    the slot and the serial number."""
    with open(os.path.join(bench.work, "slots.txt"), "w") as f:
        f.write("# the fixture's tray, left to right\n%s A1\n\n%s  A2 (spare)\n"
                % (bench.location(0), bench.location(1)))
    bench.plug(serial="VW-0001")
    bench.plug()
    bench.plug(serial="VW-0003")
    proc = bench.start("--log", "log.json", "--count", "3", "--slots", "slots.txt")
    out, err = proc.communicate(timeout=LIMIT)
    out = out.decode("latin-1").replace("\r\n", "\n")
    expect("status %d, output %r, errors %r" % (proc.returncode, out, err), proc.returncode == 0)
    with open(os.path.join(bench.work, "sample.flash"), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    version = station_version(bench)
    lines = by_location(bench.log_lines())
    slots = ["A1", "A2 (spare)", None]
    for index in range(3):
        line = lines[bench.location(index)][0]
        check_line(line, bench.location(index), "updated", RECORDS)
        expect("device %d: %r" % (index, line),
               line["serial"] == bench.serial(index) and line["slot"] == slots[index]
               and line["sha256"] == digest and line["station_version"] == version
               and (line["host"] or "").lower() == socket.gethostname().lower())
        name = bench.location(index) if index == 2 else "%s (%s)" % (slots[index],
                                                                     bench.location(index))
        started = "%s: started at [^\n]*" % re.escape(name)
        if bench.serial(index):
            started += ", serial %s\n" % re.escape(bench.serial(index))
        expect("device %d's start in %r" % (index, out), re.search(started, out))


def idle_ports_unopened(bench):
    """--only keeps the station to its locations: a unit at another one is
    never opened. Once its units have ended and stay plugged in (one updated
    and back in its main firmware, one already current), the station opens
    none of their ports: each simulator's transcript has no open after it."""
    updated = bench.plug("--stay")
    current = bench.plug("--version", FILE_VERSION)
    other = bench.plug()
    proc = bench.start("--log", "log.json", "--only", bench.location(updated),
                       bench.location(current))
    try:
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline and proc.poll() is None:
            if os.path.exists(os.path.join(bench.work, "log.json")) \
                    and len(bench.log_lines()) >= 2:
                break
            time.sleep(0.05)
        ended = time.monotonic()
        time.sleep(3)
        expect("still running", proc.poll() is None)
    finally:
        proc.kill()
        proc.communicate()
    lines = by_location(bench.log_lines())
    expect("lines for the two units alone: %r" % lines,
           sorted(lines) == sorted([bench.location(updated), bench.location(current)]))
    check_line(lines[bench.location(updated)][0], bench.location(updated), "updated", RECORDS)
    check_line(lines[bench.location(current)][0], bench.location(current), "already current", 0,
               before=FILE_VERSION)
    opens = [event for event in bench.events(other) if event.kind == "open"]
    expect("the unit outside --only opened %d times" % len(opens), not opens)
    for index in (updated, current):
        late = [event.time for event in bench.events(index)
                if event.kind == "open" and event.time > ended + 0.3]
        expect("device %d opened while it idled, at %r (its update ended at %.3f)"
               % (index, late, ended), not late)


def writing(bench, *indexes, timeout=LIMIT):
    """Waits until each device has accepted a data record of its update."""
    deadline = time.monotonic() + timeout
    while not all(accepted_sessions(bench.events(index))[-1:] > [0] for index in indexes):
        expect("devices %r writing" % (indexes,), time.monotonic() < deadline)
        time.sleep(0.02)


def stop_signal(bench, number, ignored=False):
    """A service manager's SIGTERM or a session's SIGHUP during the writes of two
    units stops as Ctrl-C does: both finish and are logged, a unit plugged in
    then is not touched, status 0. A signal that the station's parent ignored
    (nohup) stays ignored: the station goes on, and a SIGTERM stops it."""
    first = bench.plug()
    second = bench.plug()
    ignore = (lambda: signal.signal(number, signal.SIG_IGN)) if ignored else None
    proc = bench.start("--log", "log.json", flash="large.flash", preexec_fn=ignore)
    writing(bench, first, second)
    proc.send_signal(number)
    time.sleep(0.3)
    late = bench.plug()
    if ignored:
        deadline = time.monotonic() + LIMIT
        while bench.location(late) not in by_location(bench.log_lines()):
            expect("the late unit updated by a station that went on", time.monotonic() < deadline)
            time.sleep(0.1)
        proc.send_signal(signal.SIGTERM)
    out, err = proc.communicate(timeout=LIMIT)
    out = out.decode("latin-1")
    expect("status %d, output %r, errors %r" % (proc.returncode, out, err), proc.returncode == 0)
    lines = by_location(bench.log_lines())
    updated = (first, second, late) if ignored else (first, second)
    expect("a line for each unit updated: %r" % lines,
           sorted(lines) == sorted(bench.location(i) for i in updated))
    for index in updated:
        check_line(lines[bench.location(index)][0], bench.location(index), "updated",
                   LARGE_RECORDS, total=LARGE_RECORDS)
    check_begun(bench.log_lines(begun=True))
    if not ignored:
        expect("the late unit untouched",
               not any(event.command("atx") for event in bench.events(late)))
    expect("said it stops: %r" % out, out.count("stopping: no new updates") == 1)


def signal_twice(bench):
    """A second SIGTERM ends at once, as a second Ctrl-C does: a line is logged
    for every unit still running (here one waiting for a bootloader that never
    comes), no begun line is left open, and a new station on the log finds
    nothing to close."""
    bench.plug("--fault", "never-boot")
    proc = bench.start("--log", "log.json")
    deadline = time.monotonic() + LIMIT
    while not any(event.command("atx") for event in bench.events(0)):
        expect("the restart", time.monotonic() < deadline)
        time.sleep(0.02)
    proc.send_signal(signal.SIGTERM)
    time.sleep(0.5)
    expect("the first signal waits for the running update", proc.poll() is None)
    proc.send_signal(signal.SIGTERM)
    out, err = proc.communicate(timeout=5)
    expect("status %d, output %r" % (proc.returncode, out), proc.returncode == 1)
    lines = bench.log_lines()
    expect("logged: %r" % lines, [line["result"] for line in lines] == ["left in bootloader"])
    check_begun(bench.log_lines(begun=True))
    again = bench.start("--log", "log.json")
    time.sleep(1)
    again.send_signal(signal.SIGTERM)
    out, err = again.communicate(timeout=LIMIT)
    expect("nothing closed: %r" % out, b"interrupted" not in out
           and len(bench.log_lines()) == 1)


def killed(bench):
    """SIGKILL during the writes leaves the update's begun line; a new station
    on the same log closes it as interrupted (a line in a result's form, said
    on standard output), then programs the unit, which waits in its bootloader."""
    bench.plug()
    proc = bench.start("--log", "log.json", flash="large.flash")
    writing(bench, 0)
    proc.kill()
    proc.wait()
    begun = bench.log_lines(begun=True)
    expect("only the begun line: %r" % begun,
           [line.get("event") for line in begun] == ["begun"])
    again = bench.start("--log", "log.json", "--count", "1", flash="large.flash")
    out, err = again.communicate(timeout=LIMIT)
    out = out.decode("latin-1")
    expect("status %d, output %r, errors %r" % (again.returncode, out, err), again.returncode == 0)
    lines = bench.log_lines(begun=True)
    expect("begun, interrupted, begun, updated: %r" % lines,
           [line.get("event", line.get("result")) for line in lines]
           == ["begun", "interrupted", "begun", "updated"])
    closed, done = lines[1], lines[3]
    expect("the interrupted line in a result's form: %r" % closed,
           list(closed) == list(done) and closed["location"] == bench.location(0)
           and closed["ports"] == begun[0]["ports"]
           and closed["records_written"] is None and closed["seconds"] is None
           and begun[0]["time"] in closed["message"])
    check_line(done, bench.location(0), "updated", LARGE_RECORDS, before=None,
               total=LARGE_RECORDS)
    said = out.find("%s: interrupted: begun %s" % (bench.location(0), begun[0]["time"]))
    expect("reported before the unit starts again: %r" % out,
           0 <= said < out.find("%s: started" % bench.location(0)))
    # One bootloader session: the first erase and records cut short, then the
    # second station's erase and every record.
    events = bench.events(0)
    sessions = accepted_sessions(events)
    erases = sum(1 for event in events if event.record("E"))
    expect("cut short, then whole: %r records, %d erases" % (sessions, erases),
           len(sessions) == 1 and LARGE_RECORDS < sessions[0] < 2 * LARGE_RECORDS
           and erases == 2)


def verification(bench):
    """After the update the station asks the new main firmware its version: a
    unit back with the file's version is updated, one back with its old version
    failed, one that never comes back or whose firmware names no version
    unverified; none of the last three counts."""
    new = bench.plug()
    old = bench.plug(back="old")
    gone = bench.plug(back=None)
    mute = bench.plug("--fault", "ati-no-marker")
    proc = bench.start("--log", "log.json", "--count", "4")
    out, err = proc.communicate(timeout=LIMIT)
    out = out.decode("latin-1")
    expect("status %d, output %r, errors %r" % (proc.returncode, out, err), proc.returncode == 1)
    lines = by_location(bench.log_lines())
    check_line(lines[bench.location(new)][0], bench.location(new), "updated", RECORDS)
    failed = lines[bench.location(old)][0]
    check_line(failed, bench.location(old), "failed", RECORDS, after=SIM_VERSION)
    expect("what it runs: %r" % failed["message"], failed["message"]
           == "runs %s after the update, not the file's %s" % (SIM_VERSION, FILE_VERSION))
    lost = lines[bench.location(gone)][0]
    check_line(lost, bench.location(gone), "unverified", RECORDS, after=None)
    expect("not back: %r" % lost["message"],
           lost["message"] == "its main firmware was not back within 30 s of the update")
    nameless = lines[bench.location(mute)][0]
    check_line(nameless, bench.location(mute), "unverified", RECORDS, before=None, after=None)
    expect("no version: %r" % nameless["message"],
           nameless["message"] == "its main firmware gave no version after the update")
    check_begun(bench.log_lines(begun=True))
    # The version check, then once after the update (three times when no
    # version comes).
    for index, asked in ((new, 2), (old, 2), (gone, 1), (mute, 4)):
        got = sum(1 for event in bench.events(index) if event.command("ati"))
        expect("device %d asked its version %d times, not %d" % (index, got, asked), got == asked)
    expect("unverified in words: %r" % out,
           "%s: unverified: its main firmware was not back" % bench.location(gone) in out)


def no_verify(bench):
    """--no-verify, for devices that do not come back by themselves: the update
    ends at its last record, updated, no version asked after it."""
    bench.plug(back=None)
    proc = bench.start("--log", "log.json", "--count", "1", "--no-verify")
    out, err = proc.communicate(timeout=LIMIT)
    expect("status %d, output %r, errors %r" % (proc.returncode, out, err), proc.returncode == 0)
    check_line(bench.log_lines()[0], bench.location(0), "updated", RECORDS, after=None)


class Listener:
    """A service manager's notification socket: datagrams on a Unix socket at
    an abstract name ("@...") or a path, kept in order."""

    def __init__(self, address):
        self.name = address
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind("\0" + address[1:] if address.startswith("@") else address)
        self.socket.settimeout(0.1)
        self.notices = []

    def wait(self, pattern, timeout=LIMIT):
        """Reads until a notice matches pattern; returns it."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for notice in self.notices:
                if re.search(pattern, notice, re.M):
                    return notice
            try:
                self.notices.append(self.socket.recv(4096).decode())
            except socket.timeout:
                pass
        raise Failed("no notice %r; got %r" % (pattern, self.notices))

    def close(self):
        self.socket.close()


def service_notices(bench):
    """Under a service manager (NOTIFY_SOCKET): ready once it waits; on SIGTERM
    stopping, more time while the running update finishes, then the status of a
    normal end. Idle, a stop asks for no more time. Both kinds of socket name."""
    bench.plug()
    listener = Listener("@wingload-station-test-%d" % os.getpid())
    try:
        env = dict(bench.place.env(), NOTIFY_SOCKET=listener.name)
        proc = bench.start("--log", "log.json", flash="large.flash", env=env)
        ready = listener.wait(r"^READY=1$")
        expect("ready says what it waits for: %r" % ready,
               "STATUS=Waiting for devices (flash file version %s)" % FILE_VERSION in ready)
        writing(bench, 0)
        proc.send_signal(signal.SIGTERM)
        listener.wait(r"^STOPPING=1$")
        listener.wait(r"^EXTEND_TIMEOUT_USEC=10000000$")
        out, err = proc.communicate(timeout=LIMIT)
        expect("status %d, errors %r" % (proc.returncode, err), proc.returncode == 0)
        listener.wait(r"^STATUS=updated 1, already current 0, failed 0")
    finally:
        listener.close()
    listener = Listener(os.path.join(bench.work, "notify"))
    try:
        env = dict(bench.place.env(), NOTIFY_SOCKET=listener.name)
        proc = bench.start(env=env)
        listener.wait(r"^READY=1$")
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=LIMIT)
        listener.wait(r"^STOPPING=1$", timeout=1)
        expect("status %d; no more time asked: %r" % (proc.returncode, listener.notices),
               proc.returncode == 0
               and not any("EXTEND_TIMEOUT_USEC" in notice for notice in listener.notices))
    finally:
        listener.close()


# The console events of console_event.exe.
CTRL_BREAK_EVENT = 1
CTRL_CLOSE_EVENT = 2
CTRL_SHUTDOWN_EVENT = 6


def console_event(bench, event):
    """Delivers a console event to the station under Wine (console_event.exe)."""
    helper = os.path.join(os.path.dirname(os.path.dirname(bench.station)), "tests", "station",
                          "console_event.exe")
    done = bench.prefix.run(bench.prefix.command(helper, str(event), STATION + ".exe"))
    expect("console_event %d: status %d, %r" % (event, done.returncode, done.stderr),
           done.returncode == 0)


def ctrl_break(bench):
    """Windows: Ctrl-Break during the writes of two units stops as Ctrl-C does:
    both finish and are logged, a unit plugged in then is not touched."""
    first = bench.plug()
    second = bench.plug()
    proc = bench.start("--log", "log.json", flash="large.flash")
    writing(bench, first, second)
    console_event(bench, CTRL_BREAK_EVENT)
    time.sleep(0.5)
    late = bench.plug()
    out, err = proc.communicate(timeout=LIMIT)
    expect("status %d, output %r, errors %r" % (proc.returncode, out, err), proc.returncode == 0)
    lines = by_location(bench.log_lines())
    expect("a line for each: %r" % lines,
           sorted(lines) == sorted(bench.location(i) for i in (first, second)))
    for index in (first, second):
        check_line(lines[bench.location(index)][0], bench.location(index), "updated",
                   LARGE_RECORDS, total=LARGE_RECORDS)
    check_begun(bench.log_lines(begun=True))
    expect("the late unit untouched",
           not any(event.command("atx") for event in bench.events(late)))


def console_closed(bench, event):
    """Windows: the console's close (or a shutdown) gives the process seconds.
    The running updates may end as usual until then; the station then logs a
    line for each unit still running and ends by itself before Windows would
    end it (about 5 s after the event; under Wine nothing would). A unit plugged
    in meanwhile is not touched."""
    writer = bench.plug()
    waiter = bench.plug("--fault", "never-boot")
    proc = bench.start("--log", "log.json", flash="large.flash")
    writing(bench, writer)
    deadline = time.monotonic() + LIMIT
    while not any(event.command("atx") for event in bench.events(waiter)):
        expect("the restart", time.monotonic() < deadline)
        time.sleep(0.02)
    console_event(bench, event)
    sent = time.monotonic()
    late = bench.plug()
    out, err = proc.communicate(timeout=LIMIT)
    took = time.monotonic() - sent
    expect("ended %.1f s after the event, status %d, output %r" % (took, proc.returncode, out),
           took < 4.5 and proc.returncode == 1)
    lines = by_location(bench.log_lines())
    expect("a line for each unit: %r" % lines,
           sorted(lines) == sorted(bench.location(i) for i in (writer, waiter)))
    expect("the waiting unit left in its bootloader: %r" % lines,
           lines[bench.location(waiter)][0]["result"] == "left in bootloader")
    check_begun(bench.log_lines(begun=True))
    expect("the late unit untouched",
           not any(event.command("atx") for event in bench.events(late)))


CASES = [
    ("mixed-units", mixed_units, False),
    ("two-units", two_units, True),
    ("log-to-output", log_to_output, False),
    ("usage", usage, True),
    ("table-wide-colour", lambda bench: table(bench, 120, True), False),
    ("table-narrow", lambda bench: table(bench, 50, False), False),
    ("ctrl-c-once", ctrl_c_once, False),
    ("ctrl-c-twice", ctrl_c_twice, False),
    ("held-by-a-run", held_by_a_run, False),
    # Taken the moment the run let it go, its bootloader still listed.
    ("held-by-a-run-bootloader-lingers", lambda bench: held_by_a_run(bench, 600), False),
    ("status-and-results", status_and_results, False),
    ("on-result", on_result, False),
    ("flood", flood, False),
    ("page", page, False),
    ("served-under-wine", served_under_wine, "only"),
    ("serials-and-slots", serials_and_slots, True),
    ("idle-ports-unopened", idle_ports_unopened, True),
    ("sigterm-during-writes", lambda bench: stop_signal(bench, signal.SIGTERM), False),
    ("sighup-during-writes", lambda bench: stop_signal(bench, signal.SIGHUP), False),
    ("sighup-ignored", lambda bench: stop_signal(bench, signal.SIGHUP, ignored=True), False),
    ("signal-twice", signal_twice, False),
    ("killed-then-closed", killed, False),
    ("verification", verification, False),
    ("no-verify", no_verify, False),
    ("service-notices", service_notices, False),
    # The console events that only Windows has.
    ("ctrl-break", ctrl_break, "only"),
    ("console-close", lambda bench: console_closed(bench, CTRL_CLOSE_EVENT), "only"),
    ("shutdown", lambda bench: console_closed(bench, CTRL_SHUTDOWN_EVENT), "only"),
]


def main():
    parser = driver_arguments(__doc__, wine=True, cases=True)
    args = parser.parse_args()
    cases = [(name, case) for name, case, on_wine in CASES
             if (on_wine and args.wine) or (on_wine != "only" and not args.wine)]
    if args.list:
        for name, _ in cases:
            print(name)
        return 0
    runner = Runner(args.build)
    station = os.path.abspath(args.wine) if args.wine else runner.build.program(STATION)
    device_map = wine.device_map_program(of_program(station).tree) if args.wine else None
    failures = 0
    ran = 0
    with tempfile.TemporaryDirectory(prefix="wingload-station-") as top:
        files = os.path.join(top, "files")
        os.makedirs(files)
        runner.sample, _ = runner.make_files(files)
        for name, case in cases:
            if args.names and name not in args.names:
                continue
            ran += 1
            work = tempfile.mkdtemp(dir=top)
            try:
                if args.wine:
                    with WinePrefix() as prefix, wine.SerialDeviceMap(prefix, device_map) as kept:
                        wine.add_device_keys(prefix, runner.ids, "usb", 4, True)
                        bench = Bench(runner, work, files, station, prefix, kept)
                        try:
                            case(bench)
                        finally:
                            bench.stop()
                else:
                    bench = Bench(runner, work, files, station)
                    try:
                        case(bench)
                    finally:
                        bench.stop()
                show(name, True)
            except (Failed, subprocess.TimeoutExpired, AssertionError) as e:
                failures += 1
                show(name, False, str(e))
    return summary(ran - failures, failures)


if __name__ == "__main__":
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    run_harness(main)
