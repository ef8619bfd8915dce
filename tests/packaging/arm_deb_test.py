"""An ARM .deb read back: built with cpack from an ARM cross tree, its control
fields (dpkg-deb --info) name Debian's architecture, it lists the same files
with the same modes as the native package (dpkg-deb --contents) and the lintian
override of its static programs, lintian finds no error or warning in it, and
each of its programs is a static ELF program for that architecture, whose usage
text qemu-user prints.

usage: arm_deb_test.py CPACK NATIVE_BUILD ARM_BUILD ARCH QEMU
  ARCH  arm64 or armhf
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

from packaging_common import project_version, run_cpack, run_lintian
from support.checks import fail, passed, run_harness

from support.texts import BANNER, USAGE

EM_ARM = 40
EM_AARCH64 = 183
EF_ARM_EABI_MASK = 0xFF000000
EF_ARM_EABI_VER5 = 0x05000000
EF_ARM_ABI_FLOAT_HARD = 0x400
PT_INTERP = 3
# Per architecture: ELF class (1: 32-bit, 2: 64-bit), machine, and the flags
# that must be set under EF_ARM_EABI_MASK and the hard-float bit (armhf only).
TARGETS = {
    "arm64": (2, EM_AARCH64, None),
    "armhf": (1, EM_ARM, EF_ARM_EABI_VER5 | EF_ARM_ABI_FLOAT_HARD),
}
PROGRAMS = ("wingload", "wingload-station", "voltwing-sim", "voltwing-pack")
# What only a static build holds: lintian's override of statically-linked-binary.
STATIC_ONLY = {("drwxr-xr-x", "root/root", "./usr/share/lintian/"),
               ("drwxr-xr-x", "root/root", "./usr/share/lintian/overrides/"),
               ("-rw-r--r--", "root/root", "./usr/share/lintian/overrides/wingload")}


def contents(deb):
    """(mode, owner, path) of each entry that dpkg-deb --contents lists."""
    listing = subprocess.run(["dpkg-deb", "--contents", deb], capture_output=True, text=True,
                             check=True).stdout
    entries = set()
    for line in listing.splitlines():
        fields = line.split()
        entries.add((fields[0], fields[1], fields[5]))
    return entries


def control_members(deb):
    info = subprocess.run(["dpkg-deb", "--info", deb], capture_output=True, text=True,
                          check=True).stdout
    # A member's line: "     233 bytes,     9 lines   *  postinst             #!/bin/sh"
    names = re.findall(r"^\s+\d+ bytes,\s+\d+ lines\s+(?:\*\s+)?(\S+)", info, re.M)
    return info, sorted(names)


def field(info, name):
    for line in info.splitlines():
        if line.startswith(" %s: " % name):
            return line.split(": ", 1)[1]
    return None


def check_elf(path, arch):
    """The ELF header of path against the target's, and no program interpreter."""
    elf_class, machine, flags = TARGETS[arch]
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"\x7fELF" or data[4] != elf_class or data[5] != 1:
        fail("%s: not a little-endian ELF%d file" % (path, 32 * elf_class))
    if elf_class == 2:
        e_machine, = struct.unpack_from("<H", data, 18)
        e_flags, = struct.unpack_from("<I", data, 48)
        phoff, = struct.unpack_from("<Q", data, 32)
        phentsize, phnum = struct.unpack_from("<HH", data, 54)
    else:
        e_machine, = struct.unpack_from("<H", data, 18)
        e_flags, = struct.unpack_from("<I", data, 36)
        phoff, = struct.unpack_from("<I", data, 28)
        phentsize, phnum = struct.unpack_from("<HH", data, 42)
    if e_machine != machine:
        fail("%s: ELF machine %d, want %d for %s" % (path, e_machine, machine, arch))
    if flags is not None and (e_flags & (EF_ARM_EABI_MASK | EF_ARM_ABI_FLOAT_HARD)) != flags:
        fail("%s: ELF flags %#x, want EABI 5 with hard float" % (path, e_flags))
    for i in range(phnum):
        p_type, = struct.unpack_from("<I", data, phoff + i * phentsize)
        if p_type == PT_INTERP:
            fail("%s: dynamically linked; the ARM programs are static" % path)


def main():
    cpack, native_build, arm_build, arch, qemu = sys.argv[1:6]
    work = tempfile.mkdtemp(prefix="wingload-arm-deb-")
    try:
        native = run_cpack(cpack, native_build, "DEB", os.path.join(work, "native"), ".deb")
        deb = run_cpack(cpack, arm_build, "DEB", os.path.join(work, arch), ".deb")
        version = project_version(arm_build)
        if os.path.basename(deb) != "wingload_%s_%s.deb" % (version, arch):
            fail("package file name %s" % os.path.basename(deb))

        info, members = control_members(deb)
        native_info, native_members = control_members(native)
        print(info, end="")
        if field(info, "Architecture") != arch or field(info, "Package") != "wingload" or \
                field(info, "Version") != version:
            fail("control fields: Package, Version or Architecture")
        # Static programs need no library; anything else is the native package's.
        if field(info, "Depends") is not None:
            fail("a static build depends on %s" % field(info, "Depends"))
        for name in ("Section", "Priority", "Description", "Maintainer"):
            if field(info, name) != field(native_info, name):
                fail("control field %s differs from the native package's" % name)
        if members != native_members:
            fail("control members %s, the native package has %s" % (members, native_members))

        ours, theirs = contents(deb), contents(native) | STATIC_ONLY
        if ours != theirs:
            fail("contents differ from the native package's:\n  only here: %s\n  only there: %s"
                 % (sorted(ours - theirs), sorted(theirs - ours)))

        run_lintian(deb)

        root = os.path.join(work, "root")
        subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
        for program in PROGRAMS:
            check_elf(os.path.join(root, "usr/bin", program), arch)
        result = subprocess.run([qemu, os.path.join(root, "usr/bin/wingload")],
                                capture_output=True, text=True, timeout=60,
                                stdin=subprocess.DEVNULL)
        if result.returncode != 0 or result.stdout != BANNER + USAGE:
            fail("packaged wingload under %s: status %d, output %r"
                 % (qemu, result.returncode, result.stdout))
        return passed(os.path.basename(deb))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    run_harness(main)
