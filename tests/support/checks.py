"""The checks of a test program that runs wingload as an unprivileged user:
the command prefix that runs as the user nobody, the skip when this process
cannot switch users, and the summary of the named checks."""
import os
import shutil

NOBODY = 65534
# ctest's SKIP_RETURN_CODE of these programs.
SKIP = 77
AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


def cannot_switch_users():
    """True, with the reason printed, when this process cannot run programs as nobody."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        print("skipped: needs root and setpriv to run as another user")
        return True
    return False


def report(checks):
    """Prints each (name, ok) and a summary; returns the exit status, 1 on a failure."""
    failed = [name for name, ok in checks if not ok]
    for name, ok in checks:
        print("%s %s" % ("ok  " if ok else "FAIL", name))
    print("%d passed, %d failed" % (len(checks) - len(failed), len(failed)))
    return 1 if failed else 0
