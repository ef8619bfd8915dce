"""What the packaging tests share: the usage text, running cpack into a scratch folder."""
import glob
import os
import subprocess

BANNER = ("+-----------------------------+\n"
          "|Voltwing 2.0 Firmware Updater|\n"
          "+-----------------------------+\n")
USAGE = ("flashes voltwing 2.0.\n\nwingload {switches}\n\nwhere switches are:\n\n"
         "   /f [binary filename to flash]\n")


def fail(message):
    raise SystemExit("FAIL: " + message)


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
