"""Speed of a whole update against an instant voltwing-sim (erase and record times 0).

Usage: bench.py --build NATIVE_BUILD [--wine WINGLOAD_EXE [--wine-empty EMPTY_EXE]]
                [--no-native] [--short]

What remains above the protocol's own waits is the updater's cost. For each
build (native, and wingload.exe under Wine) it runs:
  - a long update (256 records of 2 KiB): per-record time above the 50 ms
    reply idle, from the simulator's transcript (first byte of one record to
    the first byte of the next);
  - a whole update of a 256 KiB image in 2 KiB records, the device already in
    its bootloader: wall time against the floor (100 ms identification idle,
    1000 ms settle, 100 ms erase idle, records x 50 ms), CPU time as a share
    of wall time, peak RSS (the operating system's accounting of the updater's
    process, from wait4 in rusage_run);
  - the same whole update from the main firmware, the device restarting in
    750 ms: wall time against the floor (300 ms each for "\r\n" and "ati",
    750 ms away, 300 ms for "tbi", then as above but for the identification);
  - the time from the bootloader's plug-in to wingload's "tbi", from the
    simulator's transcript: the median of that update and WAIT_RUNS - 1 short
    ones from the main firmware;
  - the CPU that the wait takes while no bootloader comes: wingload's
    (under Wine: every process of its prefix, wineserver included) over
    WAIT_CPU_SECONDS, after the start-up and the dialogue.
With --wine-empty (a Win32 program that does nothing, startup_empty.exe), the
Wine column also shows the whole update's wall time less that program's
start-up under Wine, timed in the same prefix right after the update (median
of 5): what Wine's own process start costs any program, beside the unchanged
figure.
Every update must complete (exact output, flashed image equal to the source);
only the full form checks figures against their targets: the first four
natively, the wait's figures on both builds. --short runs one small update per
build from the bootloader and one from the main firmware, and checks only that
they complete.
"""
import math
import os
import statistics
import subprocess
import tempfile
import time

from support import build as trees
from support.checks import report, run_harness
from support.image import flashed_problem, test_image
from support.sim import Simulator, first_time, read_transcript
from support.texts import FILE_VERSION, boot_only, from_main, full, matches
from support.wine import WinePrefix, add_device_keys, run_once_more

SETTLE_MS = 1000
ERASE_IDLE_MS = 100
RECORD_IDLE_MS = 50
RECORD_SIZE = 2048
LONG_RECORDS = 256
WHOLE_IMAGE = 256 * 1024
SHORT_RECORDS = 8
# The update from the main firmware: "\r\n" and "ati" are each read to 300 ms of
# silence, the device is away 750 ms, "tbi" is read to 300 ms of silence.
COMMAND_IDLE_MS = 300
REENUM_MS = 750
WAIT_RUNS = 7
WAIT_CPU_SECONDS = 10

# Native targets: (figure key, limit).
TARGETS = {"median": 1.0, "ratio": 1.03, "cpu": 1.0, "rss": 4.0}
# The wait's targets, for each build.
WAIT_TARGETS = {"native": {"main_ratio": 1.03, "plug_tbi": 150.0, "wait_cpu": 1.0},
                "wine": {"main_ratio": 1.03, "plug_tbi": 150.0, "wait_cpu": 3.0}}

def floor_ms(records):
    # The identification that makes sure no earlier run's reply is still coming
    # is read with the erase's idle time.
    return ERASE_IDLE_MS + SETTLE_MS + ERASE_IDLE_MS + records * RECORD_IDLE_MS


def main_floor_ms(records):
    """From the main firmware: "\r\n", "ati", the device away, "tbi" (a restarted
    device is identified once, with no wait for an earlier run), settle, erase,
    records."""
    return (COMMAND_IDLE_MS * 2 + REENUM_MS + COMMAND_IDLE_MS + SETTLE_MS + ERASE_IDLE_MS
            + records * RECORD_IDLE_MS)


def plug_to_tbi_ms(log_path):
    """From the bootloader's plug-in to the first "tbi" it received, from the
    simulator's transcript; None when either is missing."""
    events = read_log(log_path)
    plugged = [i for i, event in enumerate(events) if event.plug("boot")]
    if not plugged:
        return None
    tbi = first_time(events[plugged[0]:], lambda event: event.command("tbi"))
    return None if tbi is None else 1000 * (tbi - events[plugged[0]].time)


def record_firsts(log_path):
    """Monotonic times (s) at which each data record's first byte arrived."""
    return [float(event.field("first")) for event in read_log(log_path) if event.record("D")]


def read_log(log_path):
    with open(log_path, encoding="latin-1") as f:
        return read_transcript(f.read())


def percentile(values, share):
    """Nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]


def process_cpu(pid):
    """User plus system seconds a running process has used, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def prefix_processes(prefix_path):
    """CPU seconds of each process running in this Wine prefix (wineserver,
    winedevice.exe and the like), by pid; they are not children of the bench."""
    cpu = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                env = f.read().split(b"\0")
            if ("WINEPREFIX=" + prefix_path).encode() in env:
                cpu[int(entry)] = process_cpu(int(entry))
        except OSError:
            continue
    return cpu


class Build:
    """One way of running wingload: natively, or wingload.exe under Wine."""

    def __init__(self, native_build, wine_exe=None, wine_empty=None, emulated=None):
        """emulated: (name, launcher, wingload) for another architecture's
        wingload, started through its launcher (qemu-user)."""
        self.wine_empty = wine_empty
        build = trees.Build(native_build)
        self.sim, self.pack = build.sim, build.pack
        self.wingload = wine_exe or build.wingload
        self.ids = trees.of_program(wine_exe).ids if wine_exe else build.ids
        self.rusage_run = os.path.join(build.tree, "tests", "bench", "rusage_run")
        self.wine = wine_exe is not None
        self.name = "wine" if self.wine else "native"
        self.launcher = []
        if emulated:
            self.name, launcher, self.wingload = emulated
            self.launcher = [launcher]

    def place(self, work, sim):
        """Where a device is found: a Wine prefix with the device's records (the
        caller ends it), or a sysfs tree. Returns (prefix or None, the
        simulator's arguments with sim, the environment)."""
        if self.wine:
            prefix = WinePrefix().__enter__()
            add_device_keys(prefix, self.ids)
            sim = sim + ["--main-link", prefix.dosdevice("com5"),
                         "--boot-link", prefix.dosdevice("com6")]
            return prefix, sim, prefix.env()
        sysfs = os.path.join(work, "sysfs")
        os.makedirs(os.path.join(sysfs, "class", "tty"))
        return None, sim + ["--sysfs", sysfs], dict(os.environ, WINGLOAD_SYSFS=sysfs)

    def command(self, prefix, flash):
        if prefix:
            return prefix.command(self.wingload, "/f", flash)
        return self.launcher + [self.wingload, "/f", flash]

    def update(self, flash, records, image, work, from_main=False):
        """One complete update from the bootloader, or from_main from the main
        firmware of a device that restarts in REENUM_MS; returns its measurements."""
        os.makedirs(work)
        log = os.path.join(work, "sim.log")
        flashed = os.path.join(work, "flashed.bin")
        sim = (["--reenum-ms", str(REENUM_MS)] if from_main else ["--start", "boot"])
        prefix, sim, env = self.place(work, sim + ["--erase-ms", "0", "--record-ms", "0"])
        command = self.command(prefix, flash)
        device = Simulator(self.sim, sim, log=log, image=flashed)
        try:
            device.wait_for("main" if from_main else "boot")

            def once():
                result = self.run_timed(command, env, work, prefix)
                return result["status"], result["stdout"], result
            result = run_once_more(once, "wingload")[2] if prefix else once()[2]
            if not device.finished(timeout=30):
                print("%s: the device was not finished 30 s after wingload ended (status %d)"
                      % (self.name, result["status"]))
            if prefix and self.wine_empty:
                result["empty_start"] = empty_start(prefix, self.wine_empty)
        finally:
            err = device.stop()
            if prefix:
                prefix.__exit__(None, None, None)
        if err.strip():
            print("simulator said:", err.strip())
        result["complete"] = self.check(result.pop("stdout"), records, image, flashed, from_main)
        result["firsts"] = record_firsts(log)
        result["plug_tbi"] = plug_to_tbi_ms(log) if from_main else None
        return result

    def wait_cpu(self, flash, work):
        """The CPU share of a core that the wait for a bootloader that never comes
        takes, over WAIT_CPU_SECONDS, in per cent."""
        os.makedirs(work)
        prefix, sim, env = self.place(work, ["--fault", "never-boot"])
        device = Simulator(self.sim, sim)
        proc = None
        try:
            device.wait_for("main")
            proc = subprocess.Popen(self.command(prefix, flash), cwd=work, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.DEVNULL)
            os.set_blocking(proc.stdout.fileno(), False)
            said = b""
            deadline = time.monotonic() + 30
            while b"press any key" not in said and time.monotonic() < deadline:
                time.sleep(0.05)
                said += proc.stdout.read() or b""
            if b"press any key" not in said:
                print("%s: wingload did not wait for the bootloader: %r" % (self.name, said))
                return None
            time.sleep(1)  # the restart's own work done

            def used():
                if prefix:
                    return sum(prefix_processes(prefix.path).values())
                return process_cpu(proc.pid)
            before, started = used(), time.monotonic()
            time.sleep(WAIT_CPU_SECONDS)
            spent, wall = used() - before, time.monotonic() - started
            return 100 * spent / wall
        finally:
            if proc:
                proc.kill()
                proc.wait()
                proc.stdout.close()
            device.stop()
            if prefix:
                prefix.__exit__(None, None, None)

    def run_timed(self, command, env, work, prefix):
        out_path = os.path.join(work, "stdout")
        # The peak RSS a child reports keeps what it had at fork, before exec:
        # a child of this Python would show Python's size. rusage_run is small,
        # forks the updater itself and reports the updater's accounting alone.
        usage_path = os.path.join(work, "rusage")
        command = [self.rusage_run, "-o", usage_path] + command
        helpers_before = prefix_processes(prefix.path) if prefix else {}
        # Standard error goes to a file: under Wine the wineserver started here
        # inherits it and dumps its objects there when it is stopped.
        err_path = os.path.join(work, "stderr")
        with open(out_path, "wb") as out, open(err_path, "wb") as err:
            started = time.monotonic()
            proc = subprocess.Popen(command, cwd=work, env=env, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=err)
            proc.wait()
            wall = time.monotonic() - started
        server_cpu = 0.0
        if prefix:
            # Those that ended meanwhile are missed; wineserver and its services stay.
            helpers_after = prefix_processes(prefix.path)
            server_cpu = sum(cpu - helpers_before.get(pid, 0.0)
                             for pid, cpu in helpers_after.items())
        with open(out_path, "rb") as f:
            stdout = f.read().decode("latin-1")
        with open(usage_path) as f:
            user_us, system_us, rss_kib = (int(field) for field in f.read().split())
        if proc.returncode != 1:
            print("%s: wingload exited with status %d" % (self.name, proc.returncode))
            with open(err_path, "rb") as f:
                print(f.read().decode("latin-1")[-2000:])
        return {"status": proc.returncode, "wall": wall, "cpu": (user_us + system_us) / 1e6,
                "rss": rss_kib / 1024.0, "server_cpu": server_cpu,
                "stdout": stdout if proc.returncode == 1 else ""}

    def check(self, stdout, records, image, flashed, restarted=False):
        expected = (from_main if restarted else boot_only)(full(records))
        if not matches(expected, stdout, self.wine):
            print("%s: unexpected output %r" % (self.name, stdout[-300:]))
            return False
        problem = flashed_problem(flashed, image)
        if problem:
            print("%s: %s" % (self.name, problem))
            return False
        return True


def empty_start(prefix, exe, runs=5):
    """Median seconds from the start of `wine EXE` to its end, in this prefix."""
    times = []
    for _ in range(runs):
        started = time.monotonic()
        subprocess.run(prefix.command(exe), env=prefix.env(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.monotonic() - started)
    return statistics.median(times)


def pack(build, image, path):
    with open(path + ".bin", "wb") as f:
        f.write(image)
    subprocess.run([build.pack, "--version", FILE_VERSION, "--record-size", str(RECORD_SIZE),
                    path + ".bin", path], check=True)


def packed(build, top, name, size):
    """A flash file of a test image of size bytes in top (made once); returns
    (its path, the image, its records)."""
    image = test_image(size)
    path = os.path.join(top, name + ".flash")
    if not os.path.exists(path):
        pack(build, image, path)
    return path, image, -(-size // RECORD_SIZE)


def measure_wait(build, top, short):
    """The wait's figures: the update from the main firmware, the plug-in to
    "tbi", the CPU of the wait; None when an update did not complete."""
    where = os.path.join(top, build.name + "-main")
    small, small_image, small_records = packed(build, top, "small", SHORT_RECORDS * RECORD_SIZE)
    if short:
        run = build.update(small, small_records, small_image, where + "0", from_main=True)
        return {"main_wall": run["wall"] * 1000} if run["complete"] else None
    whole, image, records = packed(build, top, "whole", WHOLE_IMAGE)
    run = build.update(whole, records, image, where + "0", from_main=True)
    runs = [run] + [build.update(small, small_records, small_image, where + str(i), from_main=True)
                    for i in range(1, WAIT_RUNS)]
    if not all(r["complete"] and r["plug_tbi"] is not None for r in runs):
        return None
    gaps = [r["plug_tbi"] for r in runs]
    return {
        "main_wall": run["wall"] * 1000,
        "main_floor": main_floor_ms(records),
        "main_ratio": run["wall"] * 1000 / main_floor_ms(records),
        "plug_tbi": statistics.median(gaps),
        "plug_tbi_all": sorted(gaps),
        "wait_cpu": build.wait_cpu(small, os.path.join(top, build.name + "-never")),
    }


def measure(build, top, short):
    """The figures for one build; None when an update did not complete."""
    whole_flash, whole, records = packed(build, top, "whole" if not short else "small",
                                         SHORT_RECORDS * RECORD_SIZE if short else WHOLE_IMAGE)
    run = build.update(whole_flash, records, whole, os.path.join(top, build.name + "-whole"))
    if not run["complete"]:
        return None
    firsts = run["firsts"]
    if not short:
        long_image = test_image(LONG_RECORDS * RECORD_SIZE)
        long_flash = os.path.join(top, "long.flash")
        if not os.path.exists(long_flash):
            pack(build, long_image, long_flash)
        long_run = build.update(long_flash, LONG_RECORDS, long_image,
                                os.path.join(top, build.name + "-long"))
        if not long_run["complete"]:
            return None
        firsts = long_run["firsts"]
    above = [(b - a) * 1000 - RECORD_IDLE_MS for a, b in zip(firsts, firsts[1:])]
    figures = {
        "records": len(firsts),
        "median": statistics.median(above),
        "p95": percentile(above, 0.95),
        "wall": run["wall"] * 1000,
        "floor": floor_ms(records),
        "ratio": run["wall"] * 1000 / floor_ms(records),
        "cpu": 100 * run["cpu"] / run["wall"],
        "server_cpu": 100 * run["server_cpu"] / run["wall"],
        "rss": run["rss"],
        "empty_start": run.get("empty_start"),
    }
    if build.name in WAIT_TARGETS:
        wait = measure_wait(build, top, short)
        if wait is None:
            return None
        figures.update(wait)
    return figures


def table(results, short):
    # (label, target, the figure the row needs, its cell)
    rows = [
        ("records timed (figure 1)", None, "records", lambda r: "%d" % r["records"]),
        ("1. per record above 50 ms, median", "<= 1 ms", "median",
         lambda r: "%.3f ms" % r["median"]),
        ("   per record above 50 ms, p95", "", "p95", lambda r: "%.3f ms" % r["p95"]),
        ("2. whole update, wall", "", "wall", lambda r: "%.0f ms" % r["wall"]),
        ("   floor (tbi+settle+erase+records*50)", "", "floor", lambda r: "%.0f ms" % r["floor"]),
        ("   wall / floor", "<= 1.03", "ratio", lambda r: "%.4f" % r["ratio"]),
        ("   empty program's Wine start", "", "empty_start",
         lambda r: "%.0f ms" % (1000 * r["empty_start"])),
        ("   (wall - empty start) / floor", "", "empty_start",
         lambda r: "%.4f" % ((r["wall"] - 1000 * r["empty_start"]) / r["floor"])),
        ("3. CPU / wall (updater)", "<= 1 %", "cpu", lambda r: "%.2f %%" % r["cpu"]),
        ("   CPU / wall (other Wine processes)", "", "server_cpu",
         lambda r: "%.2f %%" % r["server_cpu"]),
        ("4. peak RSS", "<= 4 MiB", "rss", lambda r: "%.2f MiB" % r["rss"]),
        ("5. from the main firmware, wall", "", "main_wall", lambda r: "%.0f ms" % r["main_wall"]),
        ("   floor (300+300+750+300+1000+100+n*50)", "", "main_floor",
         lambda r: "%.0f ms" % r["main_floor"]),
        ("   wall / floor", "<= 1.03", "main_ratio", lambda r: "%.4f" % r["main_ratio"]),
        ("6. plug-in to tbi, median", "<= 150 ms", "plug_tbi", lambda r: "%.1f ms" % r["plug_tbi"]),
        ("   lowest, highest", "", "plug_tbi_all",
         lambda r: "%.0f, %.0f ms" % (r["plug_tbi_all"][0], r["plug_tbi_all"][-1])),
        ("7. CPU while waiting", "1 %, 3 %", "wait_cpu",
         lambda r: "%.2f %%" % r["wait_cpu"] if r["wait_cpu"] is not None else "none"),
    ]
    names = list(results)
    lines = ["%-40s %-9s" % ("figure", "target") + "".join(" %-14s" % n for n in names)]
    for label, target, key, cell in rows:
        if key == "server_cpu" and "wine" not in names:
            continue
        if not any(r and r.get(key) is not None for r in results.values()):
            continue
        lines.append("%-40s %-9s" % (label, target or "") + "".join(
            " %-14s" % ("incomplete" if not results[n] else
                        cell(results[n]) if results[n].get(key) is not None else "")
            for n in names))
    if short:
        lines.append("(short form: %d records; times are not judged)" % SHORT_RECORDS)
    if EMULATED in names:
        lines.append("(%s: the arm64 build under qemu-user, for information only: emulation"
                     " timing says nothing about a real board; CPU and RSS are qemu's)" % EMULATED)
    lines.append("(7: natively wingload's own; under Wine every process of its prefix)")
    return "\n".join(lines)


# The column of the arm64 build under emulation.
EMULATED = "arm64-qemu"


def misses(figures, targets):
    return [key for key, limit in targets.items()
            if figures.get(key) is None or figures[key] > limit]


def main():
    parser = trees.driver_arguments(__doc__, wine=True)
    parser.add_argument("--wine-empty", help="an empty Win32 program, timed under Wine")
    parser.add_argument("--no-native", action="store_true")
    parser.add_argument("--short", action="store_true")
    parser.add_argument("--arm64", nargs=2, metavar=("QEMU", "WINGLOAD"),
                        help="also time an arm64 wingload under qemu-user (not judged)")
    args = parser.parse_args()
    native = os.path.abspath(args.build)
    builds = [] if args.no_native else [Build(native)]
    if args.wine:
        empty = os.path.abspath(args.wine_empty) if args.wine_empty else None
        builds.append(Build(native, os.path.abspath(args.wine), empty))
    if args.arm64:
        builds.append(Build(native, emulated=(EMULATED, args.arm64[0],
                                              os.path.abspath(args.arm64[1]))))
    results = {}
    with tempfile.TemporaryDirectory(prefix="wingload-bench-") as top:
        for build in builds:
            results[build.name] = measure(build, top, args.short)
    print(table(results, args.short))
    checks = [("%s: the updates completed" % name, figures is not None)
              for name, figures in results.items()]
    if not args.short and all(ok for _, ok in checks):
        for name, figures in results.items():
            targets = dict(TARGETS if name == "native" else {}, **WAIT_TARGETS.get(name, {}))
            missed = misses(figures, targets)
            checks.append(("%s: the targets met%s" % (
                name, " (missed for %s)" % ", ".join(missed) if missed else ""), not missed))
    return report(checks)


if __name__ == "__main__":
    run_harness(main)
