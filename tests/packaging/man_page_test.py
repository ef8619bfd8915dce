"""The man pages (as CMake configured them) render without warnings (groff -ww)
and, where man is installed, through man -l as users read them; each footer
names the project's version and no placeholder is left.

usage: man_page_test.py VERSION PAGE...
"""
import os
import shutil
import subprocess
import sys

from support.checks import fail, passed, run_harness


def check(page, version, groff):
    with open(page) as f:
        source = f.read()
    if "@" in source:
        fail("%s: a placeholder was not filled in: %s" % (page, source[source.index("@"):][:40]))
    title = source.splitlines()[0]
    if '"wingload %s"' % version not in title:
        fail("%s: the title line does not name wingload %s: %s" % (page, version, title))
    result = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-z", page],
                            capture_output=True, text=True)
    if result.returncode != 0 or result.stderr:
        fail("%s: groff warnings:\n%s" % (page, result.stderr))
    if shutil.which("man"):
        name = os.path.basename(page).rsplit(".", 1)[0].upper() + "(1)"
        result = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                                env={"MANPAGER": "cat", "PATH": "/usr/bin:/bin", "MANWIDTH": "80"})
        footer = result.stdout.rstrip().splitlines()[-1] if result.stdout.strip() else ""
        if result.returncode != 0 or name not in result.stdout or version not in footer:
            fail("man -l %s: status %d\n%s" % (page, result.returncode, result.stderr))


def main():
    version, pages = sys.argv[1], sys.argv[2:]
    groff = shutil.which("groff")
    if not groff:
        fail("groff not found (scripts/bootstrap installs groff-base)")
    for page in pages:
        check(page, version, groff)
    return passed(" ".join(os.path.basename(page) for page in pages))


if __name__ == "__main__":
    run_harness(main)
