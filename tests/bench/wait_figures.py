"""The wait for the bootloader, measured: from the bootloader's plug-in to the
first "tbi" (from the simulator's transcript), the whole update's wall time, and
the CPU that wingload (under Wine: every process of its prefix, wineserver
included) takes while it waits for a bootloader that never comes.

Usage: wait_figures.py SOURCE NATIVE_BUILD [--wine WINGLOAD_EXE [--located]] [--runs N]

The device restarts in 750 ms and answers the erase and each record at once.
Natively the simulator's main firmware and bootloader share one USB port; under
Wine the registry records carry no LocationInformation unless --located gives
both instance keys the same one.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

parser = argparse.ArgumentParser()
parser.add_argument("source")
parser.add_argument("build")
parser.add_argument("--wine")
parser.add_argument("--located", action="store_true")
parser.add_argument("--runs", type=int, default=11)
args = parser.parse_args()
sys.path.insert(0, os.path.join(args.source, "tests", "support"))
sys.path.insert(0, os.path.join(args.source, "tests", "wine"))
os.environ.setdefault("WINGLOAD_WINE_TEMPLATE", os.path.join(args.build, "wine", "template"))
from harness import add_device_keys  # noqa: E402

SIM = os.path.join(args.build, "sim", "voltwing-sim")
FLASH = os.path.join(args.source, "examples", "sample.flash")
WORK = tempfile.mkdtemp(prefix="wingload-wait-")


def device(prefix, sysfs, *extra):
    where = (["--main-link", prefix.dosdevice("com5"), "--boot-link", prefix.dosdevice("com6")]
             if prefix else ["--sysfs", sysfs])
    proc = subprocess.Popen([SIM, *where, *extra], stdout=subprocess.PIPE)
    proc.stdout.readline()
    return proc


def wingload(prefix):
    if prefix:
        return prefix.command(args.wine, "/f", "Z:" + FLASH.replace("/", "\\")), prefix.env()
    env = dict(os.environ, WINGLOAD_SYSFS=os.path.join(WORK, "sys"))
    return [os.path.join(args.build, "updater", "wingload"), "/f", FLASH], env


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open("/proc/%d/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        total += int(fields[11]) + int(fields[12])
    return total / os.sysconf("SC_CLK_TCK")


def prefix_pids(prefix, own):
    if not prefix:
        return [own]
    mark = ("WINEPREFIX=" + prefix.path).encode()
    pids = []
    for name in os.listdir("/proc"):
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if mark in f.read().split(b"\0"):
                    pids.append(int(name))
        except (OSError, ValueError):
            pass
    return pids


def measure(prefix):
    sysfs = os.path.join(WORK, "sys")
    gaps, walls = [], []
    for i in range(args.runs):
        log = os.path.join(WORK, "sim%d.log" % i)
        sim = device(prefix, sysfs, "--reenum-ms", "750", "--erase-ms", "0", "--record-ms", "0",
                     "--log", log)
        command, env = wingload(prefix)
        started = time.monotonic()
        out = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                             timeout=120).stdout
        walls.append(time.monotonic() - started)
        sim.wait(timeout=10)
        if b"flash complete!!!" not in out:
            sys.exit("run %d did not complete: %r" % (i, out))
        with open(log) as f:
            lines = f.read().splitlines()
        plug = next(float(x.split()[0]) for x in lines if " plug boot " in x)
        tbi = next(float(x.split()[0]) for x in lines if ' rx cmd "tbi' in x)
        gaps.append(1000 * (tbi - plug))
    print("bootloader plug-in to first tbi, ms: median %.1f, %s" % (
        statistics.median(gaps), " ".join("%.1f" % g for g in sorted(gaps))))
    print("whole update, s: median %.3f, %s" % (
        statistics.median(walls), " ".join("%.3f" % w for w in sorted(walls))))

    sim = device(prefix, sysfs, "--fault", "never-boot")
    command, env = wingload(prefix)
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
    time.sleep(5)  # past the start-up and the dialogue
    pids = prefix_pids(prefix, proc.pid)
    before, started = cpu_seconds(pids), time.monotonic()
    time.sleep(20)
    used, spent = cpu_seconds(pids) - before, time.monotonic() - started
    proc.kill()
    proc.wait()
    sim.terminate()
    sim.wait()
    print("CPU while waiting: %.2f %% of a core over %.0f s" % (100 * used / spent, spent))


if args.wine:
    from winehelp import WinePrefix
    with WinePrefix() as wine_prefix:
        add_device_keys(wine_prefix)
        if args.located:
            for product in ("e7b0", "e7b1"):
                wine_prefix.reg_add(
                    "SYSTEM\\CurrentControlSet\\Enum\\USB\\Vid_0403&Pid_%s\\sim1" % product,
                    "LocationInformation", "Port_#0001.Hub_#0001")
        measure(wine_prefix)
else:
    measure(None)
