"""The man page (as CMake configured it) renders without warnings (groff -ww)
and, where man is installed, through man -l as users read it; its footer names
the project's version and no placeholder is left.

usage: check_man.py PAGE VERSION
"""
import shutil
import subprocess
import sys

from packaging_common import fail


def main():
    page, version = sys.argv[1:3]
    with open(page) as f:
        source = f.read()
    if "@" in source:
        fail("a placeholder was not filled in: " + source[source.index("@"):][:40])
    title = source.splitlines()[0]
    if '"wingload %s"' % version not in title:
        fail("the title line does not name wingload %s: %s" % (version, title))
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
        footer = result.stdout.rstrip().splitlines()[-1] if result.stdout.strip() else ""
        if result.returncode != 0 or "WINGLOAD(1)" not in result.stdout or version not in footer:
            fail("man -l %s: status %d\n%s" % (page, result.returncode, result.stderr))
    print("ok")


if __name__ == "__main__":
    main()
