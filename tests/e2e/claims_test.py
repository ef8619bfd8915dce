"""Runs that meet another run's device, natively, on fake device trees.

Usage: claims_test.py NATIVE_BUILD

- version check: a run started while another run holds its device in the main
  firmware's version check leaves that device alone: "No device found.", the
  port named on standard error as another run's, also while the device comes
  back as its bootloader during the first second of retries; the other run
  completes.
- killed: a run killed with SIGKILL during the erase leaves no claim behind:
  the next run programs the device, stranded in its bootloader, at once.
- two trees: a run that holds its claim on USB port 1-1 of one device tree
  (waiting for a bootloader that never comes) does not keep a run on another
  tree, whose device is at 1-1 too, from updating that device.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

from support.build import EXAMPLES, SAMPLE, Build, sample_records
from support.checks import report, run_harness
from support.image import flashed_problem
from support.sim import FAST, Simulator, received
from support.texts import (BANNER, EARLIER_RUN, NO_DEVICE, WAIT, Dots, boot_only, expected_regex,
                           from_main, full, matches, version)

# The held device comes back quickly, within the other run's second of retries.
QUICK_REPLUG = ["--reenum-ms", "150", "--erase-ms", "0"]
CLAIMED = "wingload: %s: being updated by another wingload run.\n"


def sample_image():
    with open(os.path.join(EXAMPLES, "sample.bin"), "rb") as f:
        return f.read()


def start(build, sysfs):
    """wingload /f sample.flash on the device tree sysfs, its output piped."""
    return subprocess.Popen([build.wingload, "/f", SAMPLE],
                            env=dict(os.environ, WINGLOAD_SYSFS=sysfs), stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def finish(proc, timeout=60):
    """The run's status, standard output and standard error once it has ended."""
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, out.decode("latin-1"), err.decode("latin-1")


def until(ready, timeout=30):
    deadline = time.monotonic() + timeout
    while not ready():
        if time.monotonic() > deadline:
            raise AssertionError("timed out")
        time.sleep(0.002)


def output_until(proc, text, timeout=30):
    """Reads proc's standard output until it holds text; returns what came."""
    out = b""
    os.set_blocking(proc.stdout.fileno(), False)
    deadline = time.monotonic() + timeout
    while text.encode() not in out and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.01)
        out += proc.stdout.read() or b""
    return out.decode("latin-1")


def held_in_version_check(build, work):
    sysfs = os.path.join(work, "version-check")
    image = os.path.join(work, "version-check.bin")
    log = os.path.join(work, "version-check.log")
    checks = []
    with Simulator(build.sim, QUICK_REPLUG + ["--sysfs", sysfs], log=log, image=image) as device:
        port = device.wait_for("main")
        first = start(build, sysfs)
        # The first run has claimed the device and opened its port when the device
        # reads its first command.
        until(lambda: os.path.exists(log) and received(device.events()))
        status, out, err = finish(start(build, sysfs))
        checks.append(("a run started meanwhile finds no device",
                       out == BANNER + version() + NO_DEVICE and status == 1))
        checks.append(("and names the device's port once, as another run's",
                       err == CLAIMED % port))
        if not all(ok for _, ok in checks):
            print("second run: status %d, stdout %r\n  stderr %r" % (status, out, err))
        status, out, err = finish(first)
        done = status == 1 and matches(from_main(full(sample_records())), out, False)
        checks.append(("the first run completes", done))
        if done:
            device.finished(timeout=10)
            checks.append(("with its image", flashed_problem(image, sample_image()) is None))
        else:
            print("first run: status %d, stdout %r\n  stderr %r" % (status, out, err))
    return [("version check: " + name, ok) for name, ok in checks]


def killed(build, work):
    sysfs = os.path.join(work, "killed")
    image = os.path.join(work, "killed.bin")
    checks = []
    with Simulator(build.sim, ["--sysfs", sysfs, "--start", "boot", "--erase-ms", "3000"],
                   image=image) as device:
        device.wait_for("boot")
        first = start(build, sysfs)
        said = output_until(first, "erasing.")
        first.send_signal(signal.SIGKILL)
        first.wait()
        first.stdout.close()
        first.stderr.close()
        checks.append(("the first run was erasing", said.endswith("erasing.\n")))
        status, out, err = finish(start(build, sysfs), 90)
        # It waits for the killed run's erase, then makes its own.
        done = full(sample_records(), Dots(1, 60))
        wants = [expected_regex(boot_only(pieces), False)
                 for pieces in ([EARLIER_RUN, Dots(0, 60), "\n"] + done, done)]
        completed = any(re.fullmatch(w, out, re.S) for w in wants) and status == 1
        checks.append(("the next run programs the device at once", completed))
        if completed:
            device.finished(timeout=10)
            checks.append(("with its image", flashed_problem(image, sample_image()) is None))
        else:
            print("next run: status %d, stdout %r\n  stderr %r" % (status, out, err))
    return [("killed: " + name, ok) for name, ok in checks]


def two_trees(build, work):
    trees = [os.path.join(work, name) for name in ("tree-a", "tree-b")]
    image = os.path.join(work, "tree-b.bin")
    checks = []
    first = None
    with Simulator(build.sim, FAST + ["--sysfs", trees[0], "--usb-port", "1-1",
                                      "--fault", "never-boot"]) as waiting, \
            Simulator(build.sim, FAST + ["--sysfs", trees[1], "--usb-port", "1-1"],
                      image=image) as device:
        waiting.wait_for("main")
        device.wait_for("main")
        try:
            first = start(build, trees[0])
            said = output_until(first, WAIT)
            checks.append(("the run on one tree waits, its device claimed", said.endswith(WAIT)))
            status, out, err = finish(start(build, trees[1]))
            done = status == 1 and matches(from_main(full(sample_records())), out, False)
            checks.append(("the run on the other tree completes", done))
            if done:
                device.finished(timeout=10)
                checks.append(("with its image", flashed_problem(image, sample_image()) is None))
            else:
                print("other tree: status %d, stdout %r\n  stderr %r" % (status, out, err))
        finally:
            if first:
                first.kill()
                first.communicate()
    return [("two trees: " + name, ok) for name, ok in checks]


def main():
    build = Build(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="wingload-claims-") as work:
        checks = held_in_version_check(build, work) + killed(build, work) + two_trees(build, work)
    return report(checks)


if __name__ == "__main__":
    run_harness(main)
