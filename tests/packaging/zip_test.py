"""The Windows .zip: builds it with cpack from the Windows build, unpacks it and
runs the wingload.exe it holds under Wine.

usage: zip_test.py CPACK WIN_BUILD_DIR WINE_RUN
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

from packaging_common import project_version, run_cpack
from support.checks import fail, passed, run_harness

from support.build import SOURCE
from support.texts import BANNER, USAGE


def main():
    cpack, win_build_dir, wine_run = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="wingload-zip-")
    try:
        archive = run_cpack(cpack, win_build_dir, "ZIP", os.path.join(work, "out"), ".zip")
        with zipfile.ZipFile(archive) as z:
            files = sorted(n for n in z.namelist() if not n.endswith("/"))
            z.extractall(os.path.join(work, "x"))
        print("zip holds:", " ".join(files))
        # One folder with the program, the text and the licence side by side,
        # nothing else, named after the project's version.
        version = project_version(win_build_dir)
        top = "wingload-%s-windows-x64" % version
        if os.path.basename(archive) != top + ".zip":
            fail("the .zip's name %s does not carry the version %s"
                 % (os.path.basename(archive), version))
        if files != [top + "/LICENSE.txt", top + "/README.txt", top + "/wingload-station.exe",
                     top + "/wingload.exe"]:
            fail("unexpected contents: %r" % files)
        with open(os.path.join(work, "x", top, "LICENSE.txt"), "rb") as f:
            licence = f.read()
        with open(os.path.join(SOURCE, "LICENSE"), "rb") as f:
            if licence != f.read().replace(b"\n", b"\r\n"):
                fail("LICENSE.txt is not LICENSE with CR LF line ends")
        with open(os.path.join(work, "x", top, "README.txt"), "rb") as f:
            readme = f.read()
        if b"wingload /f" not in readme or readme.replace(b"\r\n", b"").count(b"\n"):
            fail("README.txt must explain /f and end its lines with CR LF for Notepad")
        title, rule = readme.decode().split("\r\n")[:2]
        if title != "wingload %s for Windows" % version or rule != "=" * len(title):
            fail("README.txt's title %r and its underline %r" % (title, rule))

        exe = os.path.join(work, "x", top, "wingload.exe")
        result = subprocess.run([wine_run, exe], capture_output=True, timeout=120,
                                stdin=subprocess.DEVNULL)
        expected = (BANNER + USAGE).replace("\n", "\r\n").encode()
        if result.returncode != 0 or result.stdout != expected:
            fail("wingload.exe from the zip under Wine: status %d, output %r, errors %r"
                 % (result.returncode, result.stdout, result.stderr[-2000:]))
        station = os.path.join(work, "x", top, "wingload-station.exe")
        result = subprocess.run([wine_run, station, "--help"], capture_output=True, timeout=120,
                                stdin=subprocess.DEVNULL)
        if result.returncode != 0 or b"usage: wingload-station" not in result.stdout:
            fail("wingload-station.exe --help from the zip under Wine: status %d, output %r"
                 % (result.returncode, result.stdout))
        return passed(os.path.basename(archive))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    run_harness(main)
