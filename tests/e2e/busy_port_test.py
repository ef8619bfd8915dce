"""A device port that another program holds, natively.

Usage: busy_port_test.py NATIVE_BUILD

The real wingload against a simulated main firmware whose port another process
holds (support.ports.hold_port): held all along, standard output keeps its
usual "No device found." and standard error names the port, once; held only
for the first 0.3 s of the run, as another run's probe holds it for a moment,
the update completes and nothing is said on standard error.
"""
import os
import sys
import tempfile
import threading

from support.build import Build
from support.checks import report, run_harness
from support.e2e import completed_checks, passed_over_checks, run_on_tree
from support.ports import hold_port
from support.sim import FAST, Simulator

RELEASED_AFTER = 0.3


def run_case(build, work, name, released_after):
    sysfs = os.path.join(work, name)
    device = Simulator(build.sim, FAST + ["--sysfs", sysfs])
    holder = None
    try:
        port = device.wait_for("main")
        holder = hold_port(port)
        release = None
        if released_after is not None:
            release = threading.Timer(released_after, holder.kill)
            release.start()
        status, out, err = run_on_tree(build.wingload, sysfs, work)
        if release:
            release.join()
        hint = "wingload: %s: in use by another program.\n" % port
        if released_after is None:
            checks = passed_over_checks(out, err, hint)
        else:
            checks = completed_checks(out, err)
        checks.append(("exit status 1", status == 1))
        if not all(ok for _, ok in checks):
            print("%s: stdout %r\n  stderr %r" % (name, out, err))
        return [("%s: %s" % (name, what), ok) for what, ok in checks]
    finally:
        if holder:
            holder.kill()
            holder.wait()
        device.stop()


def main():
    build = Build(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="wingload-busy-") as work:
        checks = (run_case(build, work, "held all along", None)
                  + run_case(build, work, "held for a moment", RELEASED_AFTER))
    return report(checks)


if __name__ == "__main__":
    run_harness(main)
