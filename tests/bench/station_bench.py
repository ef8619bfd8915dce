"""wingload-station's cost: 24 devices updated at once against one alone.

Usage: station_bench.py --build NATIVE_BUILD [--wine STATION_EXE] [--no-native] [--short]

Every device is an instant voltwing-sim (erase and record times 0) found in its
bootloader, each at a USB port of its own, that comes back in its main firmware
with the file's version after the update, which the station checks; the flash
file holds RECORDS records of 2 KiB. For each build (native, and
wingload-station.exe under Wine):
  1. per-record cycle: for each device the median time from the first byte of
     one data record to the first byte of the next (its transcript); the
     figure is the largest of the devices' medians less the lone device's
     median;
  2. wall time of the station with --count 24, started to ended, against the
     same with one device (--count 1);
  3. CPU of the station while it waits with no device plugged in, over
     IDLE_SECONDS, as a share of one core (under Wine every process of its
     prefix, wineserver included);
  4. the station's largest resident memory (VmRSS, sampled every 20 ms) while
     the updates run (natively only: under Wine it would be Wine's);
  5. CPU of the station as in 3, with IDLE_UNITS finished units left plugged
     in (updated, back in their main firmware): what watching them costs;
  6. each unit's update as the device saw it, from the station's first command
     to its answer to the version asked after the update (its transcript): the
     slowest of the devices over the lone device.
Targets: 1 <= 1 ms, 2 <= 1.05, 3 <= 1 % natively and 3 % under Wine, 4 <= 8 MiB,
5 <= 0.5 % natively and 3 % under Wine, 6 <= 1.05.
--short: two devices and 8 records, no figure judged (the test command runs it).
"""
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from support import build as trees
from support.checks import fail, report, run_harness
from support.image import flashed_problem, test_image
from support.sim import Simulator
from support.texts import FILE_VERSION
from support.wine import (SerialDeviceMap, WinePrefix, add_device_keys, device_map_program,
                          device_ports)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench import prefix_processes, process_cpu, read_log, record_firsts  # noqa: E402

RECORD_SIZE = 2048
RECORDS = 64
DEVICES = 24
IDLE_SECONDS = 10
IDLE_UNITS = 24
TARGETS = {"cycle": 1.0, "wall_ratio": 1.05, "idle_cpu": 1.0, "rss": 8.0, "units_idle_cpu": 0.5,
           "unit_ratio": 1.05}
WINE_TARGETS = {"idle_cpu": 3.0, "units_idle_cpu": 3.0}


def record_cycles(log):
    firsts = record_firsts(log)
    return [(b - a) * 1000 for a, b in zip(firsts, firsts[1:])]


def unit_seconds(log):
    """A device's update as it saw it: from the first command it received to
    the last reply it sent (the version, asked after the update)."""
    events = read_log(log)
    first = next(event.time for event in events if event.received)
    return max(event.time for event in events if event.kind == "tx") - first


def rss_mib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return 0.0


class Watchers:
    """Clients that ask a station's /status once a second each, from the
    moment it says where its page is until stop."""

    def __init__(self, proc, count):
        self.proc, self.count, self.done = proc, count, threading.Event()
        self.answers = 0
        self.threads = [threading.Thread(target=self._watch, daemon=True)]
        self.threads[0].start()

    def _watch(self):
        url = None
        for line in self.proc.stdout:
            found = re.search(rb"status page at (http://\S+)", line)
            if found:
                url = found.group(1).decode() + "status"
                break
        if url is None:
            return
        threading.Thread(target=lambda: self.proc.stdout.read(), daemon=True).start()

        def client(offset):
            time.sleep(offset)
            while not self.done.is_set():
                try:
                    with urllib.request.urlopen(url, timeout=5) as answer:
                        answer.read()
                        self.answers += 1
                except OSError:
                    pass
                self.done.wait(1.0)
        for i in range(self.count):
            thread = threading.Thread(target=client, args=(i / self.count,), daemon=True)
            thread.start()
            self.threads.append(thread)

    def stop(self):
        self.done.set()
        for thread in self.threads:
            thread.join(timeout=10)


class Place:
    """Where one run of the station finds count devices: natively a sysfs tree
    of the work directory; under Wine a prefix with their registry keys, each
    COM port in the serial device map while it is linked (SerialDeviceMap).
    device_args(i): the simulator arguments of device i. close() ends it."""

    def __init__(self, station, work, count):
        self.prefix = self.device_map = None
        if station.wine:
            self.prefix = WinePrefix().__enter__()
            add_device_keys(self.prefix, station.ids, "usb", max(count, 1), True)
            self.device_map = SerialDeviceMap(self.prefix, station.device_map).__enter__()
            self.device_map.watch(com for i in range(count)
                                  for _, com in device_ports(station.ids, i))
            self.env = self.prefix.env()
        else:
            self.sysfs = os.path.join(work, "sysfs")
            os.makedirs(os.path.join(self.sysfs, "class", "tty"))
            self.env = dict(os.environ, WINGLOAD_SYSFS=self.sysfs)
        self.ids = station.ids

    def device_args(self, i):
        if self.prefix:
            boot, main, _ = (com for _, com in device_ports(self.ids, i))
            return ["--main-link", self.prefix.dosdevice(main), "--boot-link",
                    self.prefix.dosdevice(boot)]
        return ["--sysfs", self.sysfs, "--usb-port", "1-%d" % (i + 1)]

    def close(self):
        if self.device_map:
            self.device_map.__exit__(None, None, None)
        if self.prefix:
            self.prefix.__exit__(None, None, None)


class Station:
    """One way of running wingload-station: natively, or the .exe under Wine."""

    def __init__(self, native, wine_exe=None):
        build = trees.Build(native)
        self.sim, self.pack = build.sim, build.pack
        self.ids = trees.of_program(wine_exe).ids if wine_exe else build.ids
        self.exe = wine_exe or build.program("wingload-station")
        self.wine = wine_exe is not None
        self.device_map = device_map_program(trees.of_program(wine_exe).tree) if wine_exe else None
        self.name = "wine" if self.wine else "native"

    def command(self, prefix, *args):
        command = [self.exe] + list(args)
        return prefix.command(*command) if prefix else command

    def update(self, work, flash, image, count, watchers=0):
        """count devices in their bootloader updated by one station; returns
        (wall s, each device's record cycles, the station's peak RSS in MiB,
        each device's update in s).
        watchers: that many clients ask the station's /status once a second
        throughout, as the status page does (--http)."""
        os.makedirs(work)
        place = Place(self, work, count)
        prefix, env = place.prefix, place.env
        devices = []
        try:
            for i in range(count):
                devices.append(Simulator(
                    self.sim, ["--start", "boot", "--erase-ms", "0", "--record-ms", "0",
                               "--stay", "--version-after", FILE_VERSION]
                    + place.device_args(i), log=os.path.join(work, "sim%d.log" % i),
                    image=os.path.join(work, "image%d.bin" % i)))
            for device in devices:
                device.wait_for("boot")
            peak = [0.0]
            started = time.monotonic()
            served = ["--http", "127.0.0.1:0"] if watchers else []
            proc = subprocess.Popen(
                self.command(prefix, "/f", flash, "--count", str(count), *served), cwd=work,
                env=env, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE if watchers else subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            watching = Watchers(proc, watchers) if watchers else None

            def sample():
                while proc.poll() is None:
                    peak[0] = max(peak[0], rss_mib(proc.pid))
                    time.sleep(0.02)
            sampler = threading.Thread(target=sample)
            if not prefix:
                sampler.start()
            proc.wait(timeout=300)
            wall = time.monotonic() - started
            if watching:
                watching.stop()
                self.answered = watching.answers
            if not prefix:
                sampler.join()
            problems = [flashed_problem(d.image, image) for d in devices]
            if proc.returncode != 0 or any(problems):
                print("%s: status %d, %r" % (self.name, proc.returncode, problems))
                return None
            return (wall, [record_cycles(d.log) for d in devices], peak[0],
                    [unit_seconds(d.log) for d in devices])
        finally:
            for device in devices:
                device.stop()
            place.close()

    def idle_cpu(self, work, flash, units=0, seconds=IDLE_SECONDS):
        """Per cent of a core the station takes while it waits: with no device
        plugged in, or with units devices that it has updated and that stay
        plugged in, back in their main firmware (--stay). None when the updates
        did not all end updated."""
        os.makedirs(work)
        place = Place(self, work, units)
        devices = []
        log = os.path.join(work, "log.json")
        proc = None
        try:
            for i in range(units):
                devices.append(Simulator(
                    self.sim, ["--start", "boot", "--erase-ms", "0", "--record-ms", "0",
                               "--reenum-ms", "300", "--stay", "--version-after", FILE_VERSION]
                    + place.device_args(i),
                    log=os.path.join(work, "sim%d.log" % i)))
            for device in devices:
                device.wait_for("boot")
            proc = subprocess.Popen(self.command(place.prefix, "/f", flash, "--log", log),
                                    cwd=work, env=place.env, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 120
            while logged(log) < units and time.monotonic() < deadline:
                time.sleep(0.1)
            if logged(log, "updated") != units:
                print("%s: %d of %d units updated" % (self.name, logged(log, "updated"), units))
                return None
            time.sleep(3)  # the units back in their main firmware, the station settled

            def used():
                if place.prefix:
                    return sum(prefix_processes(place.prefix.path).values())
                return process_cpu(proc.pid)
            before, started = used(), time.monotonic()
            time.sleep(seconds)
            return 100 * (used() - before) / (time.monotonic() - started)
        finally:
            if proc:
                proc.kill()
                proc.wait()
            for device in devices:
                device.stop()
            place.close()


def logged(path, result=None):
    """The station's results logged so far, or those of that result."""
    try:
        with open(path) as f:
            lines = [json.loads(line) for line in f]
    except (OSError, ValueError):
        return 0
    return sum(1 for line in lines
               if "result" in line and (result is None or line["result"] == result))


def measure(station, top, short):
    records = 8 if short else RECORDS
    count = 2 if short else DEVICES
    image = test_image(records * RECORD_SIZE)
    flash = os.path.join(top, "station.flash")
    if not os.path.exists(flash):
        with open(flash + ".bin", "wb") as f:
            f.write(image)
        subprocess.run([station.pack, "--version", FILE_VERSION, "--record-size",
                        str(RECORD_SIZE), flash + ".bin", flash], check=True)
    lone = station.update(os.path.join(top, station.name + "-one"), flash, image, 1)
    many = station.update(os.path.join(top, station.name + "-many"), flash, image, count)
    if lone is None or many is None:
        return None
    lone_cycle = statistics.median(lone[1][0])
    cycles = [statistics.median(c) for c in many[1]]
    return {
        "lone_cycle": lone_cycle,
        "cycles": cycles,
        "cycle": max(cycles) - lone_cycle,
        "lone_wall": lone[0],
        "wall": many[0],
        "wall_ratio": many[0] / lone[0],
        "rss": many[2] if not station.wine else None,
        "idle_cpu": station.idle_cpu(os.path.join(top, station.name + "-idle"), flash),
        "units_idle_cpu": station.idle_cpu(os.path.join(top, station.name + "-idle-units"), flash,
                                           2 if short else IDLE_UNITS, 2 if short else IDLE_SECONDS),
        "idle_units": 2 if short else IDLE_UNITS,
        "lone_unit": lone[3][0],
        "slowest_unit": max(many[3]),
        "unit_ratio": max(many[3]) / lone[3][0],
        "count": count,
    }


def table(results):
    rows = [
        ("devices at once", "", lambda r: "%d" % r["count"]),
        ("   lone device's record cycle, median", "", lambda r: "%.2f ms" % r["lone_cycle"]),
        ("1. slowest device's median less that", "<= 1 ms", lambda r: "%.3f ms" % r["cycle"]),
        ("   each device's median", "",
         lambda r: " ".join("%.2f" % c for c in r["cycles"])),
        ("2. wall: one device", "", lambda r: "%.2f s" % r["lone_wall"]),
        ("   wall: all at once", "", lambda r: "%.2f s" % r["wall"]),
        ("   all / one", "<= 1.05", lambda r: "%.4f" % r["wall_ratio"]),
        ("3. CPU while idle-waiting", "1 %, 3 %", lambda r: "%.2f %%" % r["idle_cpu"]),
        ("4. peak RSS during the updates", "<= 8 MiB",
         lambda r: "%.2f MiB" % r["rss"] if r["rss"] is not None else "-"),
        ("5. CPU idle, finished units plugged in", "0.5 %, 3 %",
         lambda r: "%.2f %% (%d units)" % (r["units_idle_cpu"], r["idle_units"])
         if r["units_idle_cpu"] is not None else "incomplete"),
        ("6. unit: the lone one", "", lambda r: "%.2f s" % r["lone_unit"]),
        ("   unit: the slowest of all at once", "", lambda r: "%.2f s" % r["slowest_unit"]),
        ("   slowest / lone", "<= 1.05", lambda r: "%.4f" % r["unit_ratio"]),
    ]
    names = list(results)
    lines = ["%-40s %-9s" % ("figure", "target") + "".join(" %-16s" % n for n in names)]
    for label, target, cell in rows:
        lines.append("%-40s %-9s" % (label, target) + "".join(
            " %-16s" % (cell(results[n]) if results[n] else "incomplete") for n in names))
    return "\n".join(lines)


def main():
    parser = trees.driver_arguments(__doc__, wine=True)
    parser.add_argument("--no-native", action="store_true")
    parser.add_argument("--short", action="store_true")
    args = parser.parse_args()
    native = os.path.abspath(args.build)
    stations = [] if args.no_native else [Station(native)]
    if args.wine:
        stations.append(Station(native, os.path.abspath(args.wine)))
    results = {}
    with tempfile.TemporaryDirectory(prefix="wingload-station-bench-") as top:
        for station in stations:
            results[station.name] = measure(station, top, args.short)
    print(table(results))
    if any(r is None for r in results.values()):
        fail("an update did not complete")
    checks = [("%s: updates completed" % name, True) for name in results]
    if not args.short:
        for name, figures in results.items():
            targets = TARGETS if name == "native" else WINE_TARGETS
            for key, limit in targets.items():
                checks.append(("%s: %s within %g" % (name, key, limit),
                               figures.get(key) is not None and figures[key] <= limit))
    return report(checks)


if __name__ == "__main__":
    run_harness(main)
