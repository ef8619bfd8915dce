"""A device port that exists but that this user may not open.

Usage: permission_test.py NATIVE_BUILD

Runs the real wingload as an unprivileged user against a simulated bootloader
whose pseudo-terminal this user may not open, for a table of the port's mode
and group: standard output keeps its usual "No device found." and standard
error names the port and the udev rule, and the port's group to join only when
that group may read and write the port and is not root's. Needs root
to switch users; elsewhere it reports itself skipped (exit 77).
"""
import grp
import os
import shutil
import subprocess
import sys
import tempfile

from support.build import Build
from support.checks import AS_NOBODY, cannot_switch_users, report, run_harness, skipped
from support.sim import Simulator
from support.texts import BANNER, FILE_VERSION, NO_DEVICE, version


def group_name(gid):
    try:
        return grp.getgrgid(gid).gr_name
    except KeyError:
        return str(gid)


def main():
    build = Build(sys.argv[1])
    reason = cannot_switch_users()
    if reason:
        return skipped(reason)
    work = tempfile.mkdtemp(prefix="wingload-perm-")
    os.chmod(work, 0o755)
    device = None
    try:
        flash = os.path.join(work, "v.flash")
        with open(flash, "w") as f:
            f.write(FILE_VERSION + "\nE000\n")
        sysfs = os.path.join(work, "sysfs")
        device = Simulator(build.sim, ["--sysfs", sysfs, "--start", "boot"])
        port = device.wait_for("boot")
        info = os.stat(port)
        if info.st_mode & 0o006:
            return skipped("%s is open to every user here" % port)
        tty, dialout = grp.getgrnam("tty").gr_gid, grp.getgrnam("dialout").gr_gid
        # (the port's mode and group, the group the hint names): joining a group
        # helps only when it may read and write the port, and root's never.
        table = [(0o600, 0, None), (0o660, 0, None), (0o620, tty, None), (0o640, dialout, None),
                 (0o660, dialout, dialout)]
        checks = []
        for mode, gid, named in table:
            os.chown(port, -1, gid)
            os.chmod(port, mode)
            result = subprocess.run(
                AS_NOBODY + [build.wingload, "/f", flash],
                cwd=work, env=dict(os.environ, WINGLOAD_SYSFS=sysfs), stdin=subprocess.DEVNULL,
                capture_output=True, timeout=60)
            out, err = result.stdout.decode(), result.stderr.decode()
            want_out = BANNER + version() + NO_DEVICE
            hint = ("usermod -aG %s " % group_name(named)) if named is not None else None
            label = "%04o group %s:" % (mode, group_name(gid))
            checks += [
                (label + " standard output", out == want_out),
                (label + " exit status 1", result.returncode == 1),
                (label + " the port named", "%s: permission denied." % port in err),
                (label + " the udev rule named", "60-voltwing.rules" in err),
                (label + (" the group named" if hint else " no group to join"),
                 (hint in err) if hint else "usermod" not in err),
            ]
            if not all(ok for _, ok in checks[-5:]):
                print("stdout %r\nstderr %r" % (out, err))
        return report(checks)
    finally:
        if device:
            device.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_harness(main)
