"""A run killed while it holds the port, as an unprivileged user.

Usage: killed_run_test.py NATIVE_BUILD

The simulator and every wingload run as the user nobody, where the terminal's
exclusive mode (TIOCEXCL, which wingload sets on the port it holds) refuses
every other opener. A run holds the bootloader's port, and the claim on the
device's USB location, during a 5 s erase: a second run started then leaves
that device alone ("No device found.", the port named on standard error as
another run's). The first run is then killed with SIGKILL, so it never clears
the mode nor drops its claim itself, and the next run must complete the update
at once, as it would on a real port, whose mode goes with its last close. Needs
root to switch users; elsewhere it reports itself skipped (exit 77).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from support.build import EXAMPLES, Build
from support.checks import AS_NOBODY, NOBODY, cannot_switch_users, report, run_harness, skipped
from support.image import flashed_problem
from support.sim import Simulator
from support.texts import (BANNER, EARLIER_RUN, NO_DEVICE, Dots, boot_only, expected_regex, full,
                           version)

ERASE_MS = 5000


def wingload(build, work, sysfs, **popen):
    """wingload /f sample.flash as nobody in work, finding the device in sysfs."""
    return subprocess.Popen(AS_NOBODY + [build.wingload, "/f", "sample.flash"], cwd=work,
                            env=dict(os.environ, WINGLOAD_SYSFS=sysfs), stdin=subprocess.DEVNULL,
                            **popen)


def whole_run(build, work, sysfs, timeout):
    """A wingload run to its end: its status, standard output and standard error."""
    proc = wingload(build, work, sysfs, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, out.decode("latin-1"), err.decode("latin-1")


def output_until(proc, text, timeout):
    """Reads proc's standard output until it holds text; returns what came."""
    out = b""
    deadline = time.monotonic() + timeout
    os.set_blocking(proc.stdout.fileno(), False)
    while text.encode() not in out and time.monotonic() < deadline and proc.poll() is None:
        time.sleep(0.01)
        out += proc.stdout.read() or b""
    return out.decode("latin-1")


def main():
    build = Build(sys.argv[1])
    reason = cannot_switch_users()
    if reason:
        return skipped(reason)
    work = tempfile.mkdtemp(prefix="wingload-killed-")
    device = None
    first = None
    checks = []
    try:
        shutil.copy(os.path.join(EXAMPLES, "sample.flash"), work)
        os.chown(work, NOBODY, NOBODY)
        sysfs = os.path.join(work, "sysfs")
        image = os.path.join(work, "flashed.bin")
        device = Simulator("setpriv", AS_NOBODY[1:] + [
            build.sim, "--sysfs", sysfs, "--start", "boot", "--reenum-ms", "300",
            "--erase-ms", str(ERASE_MS)], image=image)
        port = device.wait_for("boot")

        first = wingload(build, work, sysfs, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        said = output_until(first, "erasing.", 30)
        checks.append(("the first run erases", said.endswith("erasing.\n")))

        status, out, err = whole_run(build, work, sysfs, 60)
        checks.append(("a run started meanwhile finds no device",
                       out == BANNER + version() + NO_DEVICE and status == 1))
        checks.append(("and names the port as another run's",
                       "wingload: %s: being updated by another wingload run." % port in err))
        if not all(ok for _, ok in checks):
            print("second run: stdout %r\n  stderr %r" % (out, err))

        first.kill()
        first.wait()
        with open(os.path.join(work, "sample.flash"), "rb") as f:
            records = len(f.read().splitlines()) - 2
        status, out, err = whole_run(build, work, sysfs, 90)
        # It waits for the killed run's erase (saying so when that takes over a
        # second, as it does unless this machine is slow), then makes its own.
        done = full(records, Dots(1, 60))
        wants = [expected_regex(boot_only(pieces), False)
                 for pieces in ([EARLIER_RUN, Dots(0, 60), "\n"] + done, done)]
        completed = any(re.fullmatch(w, out, re.S) for w in wants) and status == 1
        checks.append(("the run after the killed one completes", completed))
        if not completed:
            print("rerun: status %d, stdout %r\n  stderr %r" % (status, out, err))
        if completed:
            device.finished(timeout=10)
            with open(os.path.join(EXAMPLES, "sample.bin"), "rb") as f:
                problem = flashed_problem(image, f.read())
            checks.append(("the flash holds the image", problem is None))
            if problem:
                print(problem)
    finally:
        if first and first.poll() is None:
            first.kill()
            first.wait()
        if device:
            err = device.stop()
            if err.strip():
                print("simulator said:", err.strip())
        shutil.rmtree(work, ignore_errors=True)
    return report(checks)


if __name__ == "__main__":
    run_harness(main)
