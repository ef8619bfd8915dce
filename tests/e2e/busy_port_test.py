"""A device port that another program holds, natively.

Usage: busy_port_test.py NATIVE_BUILD

The real wingload against a simulated main firmware whose port another process
holds (support.ports.hold_port): held all along, standard output keeps its
usual "No device found." and standard error names the port, once; held only
for the first 0.3 s of the run, as another run's probe holds it for a moment,
the update completes and nothing is said on standard error.
"""
import os
import subprocess
import sys
import tempfile
import threading

from support.build import EXAMPLES, Build
from support.checks import report, run_harness
from support.ports import hold_port
from support.sim import FAST, Simulator
from support.texts import BANNER, NO_DEVICE, TBI, WAIT, ati, full, matches, version

RELEASED_AFTER = 0.3
SAMPLE = os.path.join(EXAMPLES, "sample.flash")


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
        result = subprocess.run([build.wingload, "/f", SAMPLE], cwd=work,
                                env=dict(os.environ, WINGLOAD_SYSFS=sysfs),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        if release:
            release.join()
        out, err = result.stdout.decode("latin-1"), result.stderr.decode("latin-1")
        hint = "wingload: %s: in use by another program.\n" % port
        if released_after is None:
            checks = [("standard output", out == BANNER + version() + NO_DEVICE),
                      ("the port named once", err.count(hint) == 1)]
        else:
            tail = [version(), ati(), WAIT, TBI] + full(sample_records())
            checks = [("the update completed", matches(tail, out, False)),
                      ("nothing on standard error", err == "")]
        checks.append(("exit status 1", result.returncode == 1))
        if not all(ok for _, ok in checks):
            print("%s: stdout %r\n  stderr %r" % (name, out, err))
        return [("%s: %s" % (name, what), ok) for what, ok in checks]
    finally:
        if holder:
            holder.kill()
            holder.wait()
        device.stop()


def sample_records():
    with open(SAMPLE, "rb") as f:
        return len(f.read().splitlines()) - 2


def main():
    build = Build(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="wingload-busy-") as work:
        checks = (run_case(build, work, "held all along", None)
                  + run_case(build, work, "held for a moment", RELEASED_AFTER))
    return report(checks)


if __name__ == "__main__":
    run_harness(main)
