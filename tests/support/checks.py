"""How a harness reports to ctest, and the checks of a program that runs
wingload as an unprivileged user.

A harness prints what it checked as it goes (report and show: "ok   NAME",
"FAIL NAME: WHY"), ends with one summary line on standard output, "N passed,
M failed" (summary), and exits with the status ctest reads: 0 when everything
passed, 1 on a failure or when nothing ran, SKIP (the tests' SKIP_RETURN_CODE)
when it cannot run here, after a line "skipped: WHY". run_harness(main) ends
every harness."""
import os
import shutil
import sys
import unittest

NOBODY = 65534
# ctest's SKIP_RETURN_CODE of the harnesses that may skip.
SKIP = 77
AS_NOBODY = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"]


class Failed(Exception):
    """A check that ends its harness failed; the message says what was wrong."""


def fail(message):
    raise Failed(message)


def show(name, ok, detail=""):
    """Prints one check's line; returns ok."""
    print("%s %s%s" % ("ok  " if ok else "FAIL", name, ": " + detail if detail and not ok else ""))
    return ok


def summary(passed, failed, skipped=0):
    """Prints the summary line; returns the exit status."""
    print("%d passed, %d failed%s" % (passed, failed, ", %d skipped" % skipped if skipped else ""))
    return 1 if failed or not passed else 0


def report(checks):
    """Prints each (name, ok) and the summary; returns the exit status."""
    for name, ok in checks:
        show(name, ok)
    failed = sum(1 for _, ok in checks if not ok)
    return summary(len(checks) - failed, failed)


def passed(name):
    """The report of a harness whose checks, each ending it on a failure, all passed."""
    return report([(name, True)])


def skipped(reason):
    """Prints why the harness cannot run here; returns SKIP."""
    print("skipped: " + reason)
    return SKIP


def run_harness(main):
    """Runs a harness's main and exits with the status it returns (from report,
    summary or skipped); a Failed that main raises is one failed check."""
    try:
        status = main()
    except Failed as failure:
        print("FAIL: %s" % failure)
        status = summary(0, 1)
    sys.exit(status)


def unittest_main(argv=None):
    """Runs the unittest cases of __main__ (argv: the command line, as unittest
    takes it); returns the exit status after the summary of the cases."""
    result = unittest.main(argv=argv, exit=False).result
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    skips = len(result.skipped)
    return summary(result.testsRun - failed - skips, failed, skips)


def cannot_switch_users():
    """The reason this process cannot run programs as nobody, or None when it can."""
    if os.geteuid() != 0 or not shutil.which("setpriv"):
        return "needs root and setpriv to run as another user"
    return None
