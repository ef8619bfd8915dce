"""The .deb: builds it with cpack, checks it with lintian, unpacks it into a
scratch root (dpkg-deb -x, never the machine's own root) and runs the programs
from there.

usage: deb_test.py CPACK BUILD_DIR VENDOR BOOT_PID MAIN_PID ALT_PID [--tools] [--update]
  --tools   the package must hold voltwing-sim and voltwing-pack
  --update  also run a whole update with the installed wingload against the installed simulator,
            on the installed sample flash file
"""
import gzip
import os
import re
import shutil
import subprocess
import sys
import tempfile

from packaging_common import project_version, run_cpack, run_lintian
from support.checks import fail, passed, run_harness

from support.build import SOURCE
from support.image import flashed_problem
from support.sim import Simulator, SimulatorError
from support.texts import BANNER, COMPLETE, SIM_VERSION, USAGE

SAMPLE_FLASH = "usr/share/doc/wingload/examples/sample.flash"
SAMPLE_BIN = "usr/share/doc/wingload/examples/sample.bin"
COPYRIGHT = "usr/share/doc/wingload/copyright"
CHANGELOG = "usr/share/doc/wingload/changelog.gz"
UNIT = "usr/lib/systemd/system/wingload-station.service"
STATION_CONF = "etc/wingload/station.conf"
TOOLS = ("voltwing-sim", "voltwing-pack")


def usb_id(text):
    value = int(text, 16)
    return "%04x" % value


def man_page(program):
    return "usr/share/man/man1/%s.1.gz" % program


def check_contents(root, tools):
    wanted = ["usr/bin/wingload", man_page("wingload"), "usr/bin/wingload-station",
              man_page("wingload-station"), "usr/lib/udev/rules.d/60-voltwing.rules",
              SAMPLE_FLASH, SAMPLE_BIN, COPYRIGHT, CHANGELOG, UNIT, STATION_CONF]
    if tools:
        wanted += ["usr/bin/" + tool for tool in TOOLS] + [man_page(tool) for tool in TOOLS]
    missing = [p for p in wanted if not os.path.isfile(os.path.join(root, p))]
    if missing:
        fail("missing from the .deb: " + " ".join(missing))
    for program in ("wingload", "wingload-station", "voltwing-sim", "voltwing-pack"):
        path = os.path.join(root, "usr/bin", program)
        if os.path.exists(path) and not os.access(path, os.X_OK):
            fail(program + " is not executable")


def check_control(deb, version):
    fields = subprocess.run(["dpkg-deb", "-f", deb, "Package", "Version", "Depends", "Architecture"],
                            capture_output=True, text=True, check=True).stdout
    print(fields, end="")
    if "Package: wingload" not in fields or "libstdc++6" not in fields:
        fail("control fields: package name or the C++ library dependency missing")
    if "Version: %s\n" % version not in fields:
        fail("control fields: Version is not the project's %s" % version)
    if not os.path.basename(deb).startswith("wingload_%s_" % version):
        fail("the .deb's name %s does not carry the version %s" % (os.path.basename(deb), version))
    control = tempfile.mkdtemp()
    try:
        subprocess.run(["dpkg-deb", "-e", deb, control], check=True)
        postinst = os.path.join(control, "postinst")
        if not os.access(postinst, os.X_OK):
            fail("postinst is missing or not executable")
        if subprocess.run(["sh", "-n", postinst]).returncode != 0:
            fail("postinst is not a valid shell script")
        with open(postinst) as f:
            if re.search(r"systemctl|deb-systemd", f.read()):
                fail("postinst enables or starts the service; installing must not")
        with open(os.path.join(control, "conffiles")) as f:
            if "/" + STATION_CONF not in f.read().split():
                fail("/%s is not a conffile: an upgrade would overwrite its settings"
                     % STATION_CONF)
    finally:
        shutil.rmtree(control)


def check_udev_rule(root, vendor, pids):
    with open(os.path.join(root, "usr/lib/udev/rules.d/60-voltwing.rules")) as f:
        rules = [line for line in f.read().splitlines() if line and not line.startswith("#")]
    ids = 'ATTRS{idVendor}=="%s", ATTRS{idProduct}=="%s"'
    for pid in pids:
        match = ids % (vendor, pid)
        tty = [r for r in rules if r.startswith('SUBSYSTEM=="tty"') and match in r]
        if not tty or 'TAG+="uaccess"' not in tty[0] or 'ENV{ID_MM_DEVICE_IGNORE}="1"' not in tty[0]:
            fail("no tty rule with uaccess and ModemManager ignore for %s:%s" % (vendor, pid))
        latency = [r for r in rules if 'SUBSYSTEM=="usb-serial"' in r and match in r]
        if not latency or 'ATTR{latency_timer}="1"' not in latency[0]:
            fail("no latency timer rule for %s:%s" % (vendor, pid))


def check_man_pages(root, version, tools):
    """Each installed page renders cleanly, and every file of the system that it
    names is one that the package installs."""
    groff = shutil.which("groff")
    if not groff:
        fail("groff not found (scripts/bootstrap installs groff-base)")
    needs = {"wingload": ("WINGLOAD_SYSFS", "WINGLOAD_TRACE", "flash complete!!!")}
    for program in ("wingload", "wingload-station") + (TOOLS if tools else ()):
        with gzip.open(os.path.join(root, man_page(program)), "rb") as f:
            page = f.read()
        # Without hyphenation (HY=0), so that no path is broken across lines.
        result = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-rHY=0"], input=page,
                                capture_output=True)
        if result.returncode != 0 or result.stderr:
            fail("the installed man page of %s does not render cleanly:\n%s"
                 % (program, result.stderr.decode()))
        text = re.sub(r".\x08", "", result.stdout.decode())
        for needed in needs.get(program, ()) + ("EXIT STATUS", "wingload " + version):
            if needed not in text:
                fail("the rendered man page of %s lacks %s" % (program, needed))
        for path in re.findall(r"/usr/[\w./-]*\w", text):
            if not os.path.exists(os.path.join(root, path.lstrip("/"))):
                fail("the man page of %s names %s, which the package does not hold"
                     % (program, path))


def check_service(root):
    """The systemd unit passes systemd-analyze verify in the unpacked root (with
    the machine's own units beside it, for the targets it names), reads the
    settings file that the package installs, and is enabled by nothing in the
    package."""
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        fail("systemd-analyze not found (scripts/bootstrap test installs systemd)")
    units = os.path.join(root, os.path.dirname(UNIT))
    for name in os.listdir("/lib/systemd/system"):
        source = os.path.join("/lib/systemd/system", name)
        if not os.path.exists(os.path.join(units, name)) and not os.path.isdir(source):
            shutil.copy(source, units, follow_symlinks=False)
    result = subprocess.run([analyze, "verify", "--root=" + root, os.path.basename(UNIT)],
                            capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, MANPATH=os.path.join(root, "usr/share/man")))
    if result.returncode != 0 or result.stdout or result.stderr:
        fail("systemd-analyze verify %s: status %d\n%s%s"
             % (UNIT, result.returncode, result.stdout, result.stderr))
    with open(os.path.join(root, UNIT)) as f:
        unit = f.read()
    with open(os.path.join(root, STATION_CONF)) as f:
        settings = dict(line.split("=", 1) for line in f.read().splitlines()
                        if line and not line.startswith("#"))
    if "EnvironmentFile=/%s\n" % STATION_CONF not in unit or "Type=notify\n" not in unit:
        fail("the unit does not read /%s or does not wait for the station's notice:\n%s"
             % (STATION_CONF, unit))
    for name in re.findall(r"\$\{?(\w+)", re.search(r"^ExecStart=.*$", unit, re.M).group(0)):
        if name not in settings:
            fail("ExecStart names %s, which /%s does not set" % (name, STATION_CONF))
    if os.path.exists(os.path.join(root, "etc/systemd")):
        fail("the package enables the unit: it holds etc/systemd")


def field_lines(text, name):
    """A field of a Debian control-style text: its first line's value, then its
    continuation lines without their leading blank, " ." as an empty line."""
    lines = text.split("\n")
    start = next(i for i, line in enumerate(lines) if line.startswith(name + ":"))
    value = [lines[start][len(name) + 1:].strip()]
    for line in lines[start + 1:]:
        if not line.startswith(" "):
            break
        value.append("" if line == " ." else line[1:])
    return value


def check_copyright_and_changelog(root, version):
    """The copyright file holds LICENSE's copyright line and text; the changelog's
    latest entry is this version's."""
    with open(os.path.join(SOURCE, "LICENSE")) as f:
        license_text = f.read()
    holder = re.search(r"^Copyright \(c\) (.+)$", license_text, re.M)
    permission = license_text[holder.end():].strip()
    with open(os.path.join(root, COPYRIGHT)) as f:
        copyright_file = f.read()
    if field_lines(copyright_file, "Files") != ["*"] or \
            field_lines(copyright_file, "Copyright") != [holder.group(1)]:
        fail("the copyright file does not name %r for all files:\n%s"
             % (holder.group(1), copyright_file))
    licence = field_lines(copyright_file, "License")
    if licence[0] != "Expat" or "\n".join(licence[1:]) != permission:
        fail("the copyright file's licence is not LICENSE's text:\n" + copyright_file)
    with gzip.open(os.path.join(root, CHANGELOG), "rt") as f:
        latest = f.readline()
    if not latest.startswith("wingload (%s) " % version):
        fail("the changelog's latest entry %r is not for version %s: add one to "
             "packaging/changelog" % (latest, version))


def check_usage(root):
    wingload = os.path.join(root, "usr/bin/wingload")
    result = subprocess.run([wingload], capture_output=True, text=True, timeout=30,
                            stdin=subprocess.DEVNULL)
    if result.returncode != 0 or result.stdout != BANNER + USAGE:
        fail("installed wingload without arguments: status %d, output %r"
             % (result.returncode, result.stdout))


def check_update(root, work):
    """A whole update from the installed files only: voltwing-sim as the device,
    wingload on the installed sample flash file, newer than the firmware the device runs."""
    sample_bin = os.path.join(root, SAMPLE_BIN)
    sample_flash = os.path.join(root, SAMPLE_FLASH)
    sysfs = os.path.join(work, "sysfs")
    with Simulator(os.path.join(root, "usr/bin/voltwing-sim"),
                   ["--sysfs", sysfs, "--version", SIM_VERSION],
                   image=os.path.join(work, "flashed.bin")) as sim:
        try:
            sim.wait_for("main", timeout=10)
        except SimulatorError as e:
            fail("voltwing-sim did not come up: %s" % e)
        env = dict(os.environ, WINGLOAD_SYSFS=sysfs)
        env.pop("WINGLOAD_TRACE", None)
        result = subprocess.run([os.path.join(root, "usr/bin/wingload"), "/f", sample_flash],
                                capture_output=True, text=True, env=env, timeout=120,
                                stdin=subprocess.DEVNULL)
        if result.returncode != 1 or COMPLETE not in result.stdout:
            fail("update with the installed files: status %d, output:\n%s%s"
                 % (result.returncode, result.stdout, result.stderr))
        sim.finished(timeout=20)
    with open(sample_bin, "rb") as f:
        problem = flashed_problem(sim.image, f.read())
    if problem:
        fail("the simulated device's flash does not hold the installed sample.bin: " + problem)


def main():
    cpack, build_dir, vendor, boot, main_pid, alt = sys.argv[1:7]
    flags = sys.argv[7:]
    work = tempfile.mkdtemp(prefix="wingload-deb-")
    try:
        deb = run_cpack(cpack, build_dir, "DEB", os.path.join(work, "out"), ".deb")
        root = os.path.join(work, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        version = project_version(build_dir)
        check_control(deb, version)
        check_contents(root, "--tools" in flags)
        check_udev_rule(root, usb_id(vendor), [usb_id(p) for p in (boot, main_pid, alt)])
        check_man_pages(root, version, "--tools" in flags)
        check_copyright_and_changelog(root, version)
        check_service(root)
        run_lintian(deb)
        check_usage(root)
        if "--update" in flags:
            check_update(root, work)
        return passed(os.path.basename(deb))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    run_harness(main)
