"""What the packaging tests share: the project's version, running cpack into a scratch
folder, lintian on a package."""
import glob
import os
import re
import shutil
import subprocess

from support.checks import fail


def project_version(build_dir):
    """project(VERSION) as CMake recorded it in build_dir's cache: the one source of the version."""
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        found = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", f.read(), re.M)
    if not found:
        fail("no CMAKE_PROJECT_VERSION in %s/CMakeCache.txt" % build_dir)
    return found.group(1)


def run_cpack(cpack, build_dir, generator, out_dir, suffix):
    """Builds the package of build_dir's CPack config into out_dir; returns its path."""
    result = subprocess.run(
        [cpack, "-G", generator, "--config", os.path.join(build_dir, "CPackConfig.cmake"),
         "-B", out_dir],
        cwd=build_dir, capture_output=True, text=True, timeout=280)
    if result.returncode != 0:
        fail("cpack -G %s failed:\n%s%s" % (generator, result.stdout, result.stderr))
    found = glob.glob(os.path.join(out_dir, "*" + suffix))
    if len(found) != 1:
        fail("cpack made %r, expected one *%s" % (found, suffix))
    return found[0]


def run_lintian(deb):
    """lintian on deb: no error or warning may be left. The info tags it shows are
    printed into the test's log. (Tags overridden on purpose are not shown:
    lintian 2.116 fails on them when --show-overrides asks for them.)"""
    if not shutil.which("lintian"):
        fail("lintian not found (scripts/bootstrap test installs it)")
    result = subprocess.run(
        ["lintian", "--fail-on", "error,warning", "--display-info", deb],
        capture_output=True, text=True, timeout=280)
    print("lintian %s:\n%s" % (os.path.basename(deb), result.stdout), end="")
    if result.returncode != 0:
        fail("lintian finds errors or warnings in %s:\n%s%s"
             % (os.path.basename(deb), result.stdout, result.stderr))
