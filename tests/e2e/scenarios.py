"""End-to-end update scenarios: the real wingload process against voltwing-sim.

Usage: scenarios.py --build NATIVE_BUILD [--wine WINGLOAD_EXE]
                    [--wingload PROGRAM --launcher COMMAND] [--list] [NAME...]

Each scenario starts one or more simulated devices, runs wingload on a flash
file, and compares the exact standard output and the exit status; where the
update completes, the simulator's flash image must equal the source image.
The native build finds the devices through a temporary sysfs tree; the
Windows build runs under Wine with registry keys for the three product ids
and the devices' pseudo-terminals linked as COM ports of a private prefix.
--wingload runs another Linux build of wingload (an ARM one) in place of the
native build's, started through --launcher (qemu-user, split like a shell
line); the simulator stays the native one.
"""
import argparse
import os
import shlex
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

from harness import (COMPLETE, ERASING, FILE_VERSION, GARBAGE, LONG_PATH,  # noqa: E402
                     LONG_RELATIVE, MANY_RECORDS, NO_ERASE_RECORD, REFUSED, TBI, WAIT, WRITING,
                     Dots, Runner, Scenario, Sim, add_device_keys, ati, boot_only, from_main, full,
                     silent_ports, version)


def scenarios(records):
    """The table. records: data records in the sample flash file."""
    fast = ["--reenum-ms", "300", "--erase-ms", "0"]
    boot = fast + ["--start", "boot"]
    return [
        Scenario("update-from-main", [Sim(fast)], from_main(full(records)), image="sample"),
        Scenario("bootloader-present", [Sim(boot, role="boot")], boot_only(full(records)),
                 image="sample", check="first-received-is-record"),
        Scenario("equal-version-refused", [Sim(fast + ["--version", FILE_VERSION])],
                 [version(), ati(FILE_VERSION), REFUSED]),
        Scenario("older-file-refused", [Sim(fast)], [version("1.99.9999\n"), ati(), REFUSED],
                 flash="older"),
        Scenario("ati-without-marker", [Sim(fast + ["--fault", "ati-no-marker"])],
                 from_main(full(records), ati_text=""), image="sample"),
        Scenario("ati-short", [Sim(fast + ["--fault", "ati-short"])],
                 from_main(full(records), ati_text=""), image="sample"),
        Scenario("no-device", [], [version(), "No device found.\n"]),
        Scenario("alternate-main-only", [Sim(fast + ["--main-pid", "e7b2"], alt=True)],
                 from_main(full(records)), image="sample"),
        Scenario("main-held-alternate-used",
                 [Sim(fast + ["--version", FILE_VERSION], hold=True),
                  Sim(fast + ["--main-pid", "e7b2"], alt=True)],
                 from_main(full(records)), image="sample", native_only=True),
        Scenario("identified-on-second-attempt", [Sim(fast + ["--fault", "tbi-silent=1"])],
                 [version(), ati(), WAIT, "no bootloader response []\n", TBI] + full(records),
                 image="sample"),
        Scenario("never-identified", [Sim(fast + ["--fault", "tbi-silent=3"])],
                 [version(), ati(), WAIT] + ["no bootloader response []\n"] * 3),
        Scenario("erase-failure-code", [Sim(boot + ["--fault", "erase-code=1A"], role="boot")],
                 boot_only([ERASING, "erase failed with code 26\n"])),
        # The reply comes 350 ms after the erase record: three dots when each read
        # lasts its 100 ms, fewer or one more when a busy machine stretches the
        # reads or delays the device; never none.
        Scenario("slow-erase", [Sim(boot + ["--fault", "slow-erase=3"], role="boot")],
                 boot_only(full(records, Dots(1, 4))), image="sample"),
        Scenario("record-failure-code", [Sim(boot + ["--fault", "record-code=2:5"], role="boot")],
                 boot_only([ERASING, WRITING, ".", "flash failed with code 5\n"])),
        Scenario("no-record-reply", [Sim(boot + ["--fault", "no-reply=2"], role="boot")],
                 boot_only([ERASING, WRITING, ".", "invalid flash response []\n"])),
        Scenario("garbage-record-reply", [Sim(boot + ["--fault", "garbage-reply=2"], role="boot")],
                 boot_only([ERASING, WRITING, ".", "invalid flash response [%s]\n" % GARBAGE])),
        Scenario("version-line-only", [Sim(boot, role="boot")], boot_only([NO_ERASE_RECORD]),
                 flash="version-only", check="nothing-received"),
        Scenario("erase-record-only", [Sim(boot, role="boot")],
                 boot_only([ERASING, WRITING, COMPLETE]), flash="erase-only", image="erased"),
        Scenario("key-aborts-wait", [Sim(fast + ["--fault", "never-boot"])],
                 [version(), ati(), WAIT, "No bootloader found.\n"], native_only=True, key=True),
        # The vendor's own Windows driver records the ports under Enum\FTDIBUS.
        Scenario("ftdibus-only", [Sim(fast)], from_main(full(records)), image="sample",
                 layout="ftdibus", wine_only=True),
        Scenario("usb-and-ftdibus-usb-port-used", [Sim(fast)], from_main(full(records)),
                 image="sample", layout="both", wine_only=True),
        # Names outside any one code page, and a path longer than 260 characters.
        Scenario("cjk-file-name", [Sim(boot, role="boot")], boot_only(full(records)),
                 flash="\u56fa\u4ef6", image="sample"),
        Scenario("cyrillic-file-name", [Sim(boot, role="boot")], boot_only(full(records)),
                 flash="\u043f\u0440\u043e\u0448\u0438\u0432\u043a\u0430", image="sample"),
        Scenario("long-path", [Sim(boot, role="boot")], boot_only(full(records)),
                 flash=LONG_PATH, image="sample"),
        Scenario("long-relative-path", [Sim(boot, role="boot")], boot_only(full(records)),
                 flash=LONG_RELATIVE, image="sample"),
        Scenario("cut-off-then-finished", [Sim(fast + ["--fault", "unplug-at=3"])],
                 from_main([ERASING, WRITING, "..", "invalid flash response []\n"]),
                 then=Scenario("second run", [], boot_only(full(records)), image="sample")),
        # The version after a byte-order mark is compared from its first digit.
        Scenario("byte-order-mark-older-refused", [Sim(fast)],
                 [version("1.00.0000\n"), ati(), REFUSED], flash="bom-older"),
        Scenario("file-cut-during-update", [Sim(fast)], from_main(full(MANY_RECORDS)), flash="many",
                 image="sample", during="cut-file"),
        Scenario("output-closed", [Sim(fast)], [version(), ati()], image="sample",
                 during="close-output"),
        Scenario("standard-descriptors-closed", [Sim(fast)], None, image="sample", native_only=True,
                 during="closed-descriptors"),
        Scenario("fifo-in-sysfs", [Sim(fast)], from_main(full(records)), image="sample",
                 native_only=True, during="fifo-in-sysfs"),
    ]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--wine", help="wingload.exe to run under Wine")
    parser.add_argument("--wingload", help="a Linux wingload to run in place of the build's")
    parser.add_argument("--launcher", default="", help="command that starts --wingload")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    table = scenarios(0)
    if args.list:
        for s in table:
            if not (args.wine and s.native_only) and not (not args.wine and s.wine_only):
                print(s.name)
        return 0
    runner = Runner(os.path.abspath(args.build), args.wine and os.path.abspath(args.wine),
                    shlex.split(args.launcher), args.wingload and os.path.abspath(args.wingload))
    failures = 0
    count = 0
    with tempfile.TemporaryDirectory(prefix="wingload-e2e-") as top:
        files = os.path.join(top, "files")
        os.makedirs(files)
        image, records = runner.make_files(files)
        for scenario in scenarios(records):
            if args.names and scenario.name not in args.names:
                continue
            if args.wine and scenario.native_only or not args.wine and scenario.wine_only:
                continue
            count += 1
            work = tempfile.mkdtemp(dir=top)
            for name in os.listdir(files):
                os.symlink(os.path.join(files, name), os.path.join(work, name))
            os.makedirs(os.path.join(work, "sysfs", "class", "tty"))
            if args.wine:
                from winehelp import WinePrefix
                with WinePrefix() as prefix:
                    add_device_keys(prefix, scenario.layout)
                    lines = silent_ports(prefix) if scenario.layout == "both" else ()
                    try:
                        ok = runner.run(scenario, work, image, prefix)
                    finally:
                        for fd in lines:
                            os.close(fd)
            else:
                ok = runner.run(scenario, work, image, None)
            failures += 0 if ok else 1
    print("%d passed, %d failed" % (count - failures, failures))
    return 1 if failures or count == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
