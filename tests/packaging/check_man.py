"""The man page renders without warnings (groff -ww) and, where man is
installed, through man -l as users read it.

usage: check_man.py PAGE
"""
import shutil
import subprocess
import sys

from packaging_common import fail


def main():
    page = sys.argv[1]
    groff = shutil.which("groff")
    if not groff:
        fail("groff not found (scripts/bootstrap installs groff-base)")
    result = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-z", page],
                            capture_output=True, text=True)
    if result.returncode != 0 or result.stderr:
        fail("groff warnings:\n" + result.stderr)
    if shutil.which("man"):
        result = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                                env={"MANPAGER": "cat", "PATH": "/usr/bin:/bin", "MANWIDTH": "80"})
        if result.returncode != 0 or "WINGLOAD(1)" not in result.stdout:
            fail("man -l %s: status %d\n%s" % (page, result.returncode, result.stderr))
    print("ok")


if __name__ == "__main__":
    main()
