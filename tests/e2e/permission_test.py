"""A device port that exists but that this user may not open.

Usage: permission_test.py NATIVE_BUILD

Runs the real wingload as an unprivileged user against a simulated bootloader
whose pseudo-terminal only root may open: standard output keeps its usual
"No device found." and standard error names the port and the fix. Needs root
to switch users; elsewhere it reports itself skipped (exit 77).
"""
import grp
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import BANNER, FILE_VERSION, Device  # noqa: E402

NOBODY = 65534
SKIP = 77


def main():
    build = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        print("skipped: needs root and setpriv to run as another user")
        return SKIP
    work = tempfile.mkdtemp(prefix="wingload-perm-")
    os.chmod(work, 0o755)
    device = None
    try:
        flash = os.path.join(work, "v.flash")
        with open(flash, "w") as f:
            f.write(FILE_VERSION + "\nE000\n")
        sysfs = os.path.join(work, "sysfs")
        device = Device([os.path.join(build, "sim", "voltwing-sim"), "--sysfs", sysfs,
                         "--start", "boot"], os.devnull)
        port = device.wait_for("boot")
        info = os.stat(port)
        if info.st_mode & 0o006:
            print("skipped: %s is open to every user here" % port)
            return SKIP
        result = subprocess.run(
            ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
             os.path.join(build, "updater", "wingload"), "/f", flash],
            cwd=work, env=dict(os.environ, WINGLOAD_SYSFS=sysfs), stdin=subprocess.DEVNULL,
            capture_output=True, timeout=60)
        out, err = result.stdout.decode(), result.stderr.decode()
        want_out = BANNER + "flash file version is %s\nNo device found.\n" % FILE_VERSION
        group = grp.getgrgid(info.st_gid).gr_name
        checks = [
            ("standard output", out == want_out),
            ("exit status 1", result.returncode == 1),
            ("the port named", "%s: permission denied." % port in err),
            ("the udev rule named", "60-voltwing.rules" in err),
            ("the port's group named", "usermod -aG %s " % group in err),
        ]
        failed = [name for name, ok in checks if not ok]
        for name, ok in checks:
            print("%s %s" % ("ok  " if ok else "FAIL", name))
        if failed:
            print("stdout %r\nstderr %r" % (out, err))
        print("%d passed, %d failed" % (len(checks) - len(failed), len(failed)))
        return 1 if failed else 0
    finally:
        if device:
            device.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
