"""The configure-time check of the USB ids (cmake/UsbIds.cmake), run in CMake's
script mode on a table of id sets: those it must accept with the text the udev
rule gets, those it must refuse with a message that names the fault.

usage: usb_ids_test.py CMAKE MODULE
"""
import os
import subprocess
import sys
import tempfile

from support.checks import fail, passed, run_harness

GOOD = ("0x0403", "0xE7B0", "0xE7B1", "0xE7B2")

# (vendor, bootloader, main, second main), then the udev text of the four or
# the words the refusal must hold.
CASES = [
    (GOOD, "0403 e7b0 e7b1 e7b2"),
    (("0X403", "0xe7b0", "0x1", "0xFFFF"), "0403 e7b0 0001 ffff"),
    (("0x12345", *GOOD[1:]), "WINGLOAD_VENDOR_ID is '0x12345'"),
    (("0403", *GOOD[1:]), "WINGLOAD_VENDOR_ID is '0403'"),
    (("0x", *GOOD[1:]), "WINGLOAD_VENDOR_ID is '0x'"),
    ((GOOD[0], "0xE7G0", *GOOD[2:]), "WINGLOAD_BOOTLOADER_PID is '0xE7G0'"),
    ((*GOOD[:3], ""), "WINGLOAD_ALT_MAIN_PID is ''"),
    ((GOOD[0], "0xE7B1", "0xe7b1", GOOD[3]), "product ids must differ"),
    ((*GOOD[:2], "0xE7B0", GOOD[3]), "product ids must differ"),
    ((*GOOD[:3], "0x0E7B1"), "WINGLOAD_ALT_MAIN_PID is '0x0E7B1'"),
    ((*GOOD[:3], "0xe7b1"), "product ids must differ"),
]
NAMES = ("VENDOR_ID", "BOOTLOADER_PID", "MAIN_PID", "ALT_MAIN_PID")


def main():
    cmake, module = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "print_ids.cmake")
        with open(script, "w") as f:
            f.write('include("%s")\n' % module.replace("\\", "/"))
            f.write('message("ids: ${WINGLOAD_VENDOR_ID_TEXT} ${WINGLOAD_BOOTLOADER_PID_TEXT} '
                    '${WINGLOAD_MAIN_PID_TEXT} ${WINGLOAD_ALT_MAIN_PID_TEXT}")\n')
        faults = []
        for ids, want in CASES:
            defines = ["-DWINGLOAD_%s=%s" % pair for pair in zip(NAMES, ids)]
            result = subprocess.run([cmake, *defines, "-P", script], capture_output=True, text=True)
            said = " ".join(result.stderr.split())
            accepted = result.returncode == 0
            if want[0].isdigit():
                ok = accepted and ("ids: " + want) in said
            else:
                ok = not accepted and want in said
            if not ok:
                faults.append("%s: status %d, said %r; expected %r" % (ids, result.returncode, said, want))
    if faults:
        fail("USB id check:\n" + "\n".join(faults))
    return passed("%d id sets" % len(CASES))


if __name__ == "__main__":
    run_harness(main)
