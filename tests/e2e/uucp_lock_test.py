"""A device port that another program marks with a UUCP lock file, natively.

Usage: uucp_lock_test.py NATIVE_BUILD

Terminal programs mark the port they use with /run/lock/LCK..<device> holding
their process id. The real wingload against a simulated main firmware: locked
by a running process (the usual ASCII form), the port is not opened at all,
standard output keeps its usual "No device found." and standard error names the
port; locked by a process that has ended (the binary form), the lock is stale:
the update completes. Either way the lock file is left where it was.
"""
import os
import struct
import subprocess
import sys
import tempfile

from support.build import Build
from support.checks import report, run_harness, skipped
from support.e2e import completed_checks, passed_over_checks, run_on_tree
from support.sim import FAST, Simulator, received

LOCK_DIR = "/run/lock"


def ended_pid():
    """The id of a process that has ended."""
    child = subprocess.Popen([sys.executable, "-c", ""])
    child.wait()
    return child.pid


def run_case(build, work, name, content_of):
    sysfs = os.path.join(work, name.replace(" ", "-"))
    log = os.path.join(work, name.replace(" ", "-") + ".log")
    device = Simulator(build.sim, FAST + ["--sysfs", sysfs], log=log)
    sleeper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(120)"])
    lock = None
    try:
        port = device.wait_for("main")
        # The pseudo-terminal's name is unique while the simulator holds it.
        lock = os.path.join(LOCK_DIR, "LCK.." + os.path.basename(port))
        live = content_of is None
        with open(lock, "xb") as f:
            f.write(b"%10d\n" % sleeper.pid if live else content_of())
        status, out, err = run_on_tree(build.wingload, sysfs, work)
        if live:
            hint = "wingload: %s: in use by another program.\n" % port
            checks = passed_over_checks(out, err, hint) + [
                ("nothing sent to the locked port", received(device.events()) == [])]
        else:
            checks = completed_checks(out, err)
        checks += [("exit status 1", status == 1),
                   ("the lock file left in place", os.path.exists(lock))]
        if not all(ok for _, ok in checks):
            print("%s: stdout %r\n  stderr %r" % (name, out, err))
        return [("%s: %s" % (name, what), ok) for what, ok in checks]
    finally:
        if lock and os.path.exists(lock):
            os.unlink(lock)
        sleeper.kill()
        sleeper.wait()
        device.stop()


def main():
    if not os.access(LOCK_DIR, os.W_OK):
        return skipped("%s is not writable here" % LOCK_DIR)
    build = Build(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="wingload-uucp-") as work:
        checks = (run_case(build, work, "locked by a running program", None)
                  + run_case(build, work, "locked by a program that has ended",
                             lambda: struct.pack("=i", ended_pid())))
    return report(checks)


if __name__ == "__main__":
    run_harness(main)
