"""End-to-end update scenarios: the real wingload process against voltwing-sim.

Usage: scenarios_test.py --build NATIVE_BUILD [--wine WINGLOAD_EXE]
                    [--wingload PROGRAM --launcher COMMAND] [--list [--waits]] [NAME...]

Each scenario starts one or more simulated devices, runs wingload on a flash
file, and compares the exact standard output and the exit status; where the
update completes, the simulator's flash image must equal the source image.
The native build finds the devices through a temporary sysfs tree; the
Windows build runs under Wine with registry keys for the three product ids
and the devices' pseudo-terminals linked as COM ports of a private prefix.
--wingload runs another Linux build of wingload (an ARM one) in place of the
native build's, started through --launcher (qemu-user, split like a shell
line); the simulator stays the native one. --list prints the scenarios'
names; with --waits, those of the scenarios that wait out one of wingload's
time limits, each with the seconds of that wait ("NAME SECONDS").
"""
import os
import shlex
import tempfile

from support.build import Ids, driver_arguments
from support.checks import run_harness, summary
from support.e2e import (ENDED, LARGE_RECORDS, LONG_PATH, LONG_RELATIVE, MANY_RECORDS, AwayAtStart,
                         ClosedDescriptors, CloseOutput, CutFile, DeviceDesc, FifoInSysfs, Runner,
                         Scenario, UnplugWhenUndecided, peer)
from support.sim import FAST
from support.texts import (COMPLETE, EARLIER_RUN, ERASING, FILE_VERSION, GARBAGE_SHOWN, NO_DEVICE,
                           NO_ERASE_RECORD, NO_RECORD_REPLY, REFUSED, TBI, WAIT, WRITING, Dots, Maybe,
                           ati, boot_only, from_main, full, version)
from support.wine import WinePrefix, silent_ports

# What standard error says of a port listed as the bootloader that does not answer.
SILENT_SAID = r"wingload: {0}: listed as the device's bootloader but does not answer\.\n"
# The recovery step's output for such a port: its wait shown, then dots until
# its 50 s are over.
NO_ANSWER = [EARLIER_RUN, Dots(1, 600), "\n"]


# Device text meant for the terminal: an OSC 52 sequence that writes the
# clipboard, a screen clear, and a line that reads as a completed update.
CLIPBOARD = b"\x1b]52;c;b3duZWQ=\x07"
CLEAR = b"\x1b[2J\x1b[H"
COMPLETE_LINE = b"\r\nflash complete!!!\r\n"


def forged(what, reply):
    """The simulator's arguments that answer what ("ati", "tbi" or record K) with reply."""
    return ["--fault", "forged-reply=%s:%s" % (what, reply.hex().upper())]


def scenarios(records, ids):
    """The table. records: data records in the sample flash file; ids: the USB ids."""
    fast = FAST
    boot = fast + ["--start", "boot"]
    alt = ["--main-pid", ids.alt_main]

    def in_boot(*args):
        return DeviceDesc(boot + list(args), role="boot")

    return [
        Scenario("update-from-main", [DeviceDesc(fast)], from_main(full(records)), image="sample"),
        Scenario("bootloader-present", [in_boot()], boot_only(full(records)),
                 image="sample", check="identified-then-erased"),
        Scenario("equal-version-refused", [DeviceDesc(fast + ["--version", FILE_VERSION])],
                 [version(), ati(FILE_VERSION), REFUSED]),
        Scenario("older-file-refused", [DeviceDesc(fast)], [version("1.99.9999\n"), ati(), REFUSED],
                 flash="older"),
        Scenario("ati-without-marker", [DeviceDesc(fast + ["--fault", "ati-no-marker"])],
                 from_main(full(records), ati_text=""), image="sample"),
        Scenario("ati-short", [DeviceDesc(fast + ["--fault", "ati-short"])],
                 from_main(full(records), ati_text=""), image="sample"),
        Scenario("no-device", [], [version(), NO_DEVICE]),
        Scenario("alternate-main-only", [DeviceDesc(fast + alt, alt=True)],
                 from_main(full(records)), image="sample"),
        Scenario("main-held-alternate-used",
                 [DeviceDesc(fast + ["--version", FILE_VERSION], hold=True),
                  DeviceDesc(fast + alt, alt=True)],
                 from_main(full(records)), image="sample", only="native"),
        Scenario("identified-on-second-attempt", [DeviceDesc(fast + ["--fault", "tbi-silent=1"])],
                 [version(), ati(), WAIT, "no bootloader response []\n", TBI] + full(records),
                 image="sample"),
        Scenario("never-identified", [DeviceDesc(fast + ["--fault", "tbi-silent=3"])],
                 [version(), ati(), WAIT] + ["no bootloader response []\n"] * 3),
        Scenario("erase-failure-code", [in_boot("--fault", "erase-code=1A")],
                 boot_only([ERASING, "erase failed with code 26\n"])),
        # The reply comes 350 ms after the erase record: three dots when each read
        # lasts its 100 ms, fewer or one more when a busy machine stretches the
        # reads or delays the device; never none.
        Scenario("slow-erase", [in_boot("--fault", "slow-erase=3")],
                 boot_only(full(records, Dots(1, 4))), image="sample"),
        Scenario("record-failure-code", [in_boot("--fault", "record-code=2:5")],
                 boot_only([ERASING, WRITING, ".", "flash failed with code 5\n"])),
        Scenario("no-record-reply", [in_boot("--fault", "no-reply=2")],
                 boot_only([ERASING, WRITING, ".", NO_RECORD_REPLY])),
        Scenario("garbage-record-reply", [in_boot("--fault", "garbage-reply=2")],
                 boot_only([ERASING, WRITING, ".", "invalid flash response [%s]\n" % GARBAGE_SHOWN])),
        Scenario("version-line-only", [in_boot()], boot_only([NO_ERASE_RECORD]),
                 flash="version-only", check="nothing-received"),
        Scenario("erase-record-only", [in_boot()],
                 boot_only([ERASING, WRITING, COMPLETE]), flash="erase-only", image="erased"),
        Scenario("key-aborts-wait", [DeviceDesc(fast + ["--fault", "never-boot"])],
                 [version(), ati(), WAIT, "No bootloader found.\n"], only="native", key=True),
        # The vendor's own Windows driver records the ports under Enum\FTDIBUS; their
        # location is that of the USB instance the FTDIBUS instance's name embeds.
        Scenario("ftdibus-only", [DeviceDesc(fast)], from_main(full(records)), image="sample",
                 layout="ftdibus", only="wine", wait="at-once"),
        Scenario("usb-and-ftdibus-usb-port-used", [DeviceDesc(fast)], from_main(full(records)),
                 image="sample", layout="both", only="wine"),
        # Names outside any one code page, and a path longer than 260 characters.
        Scenario("cjk-file-name", [in_boot()], boot_only(full(records)),
                 flash="\u56fa\u4ef6", image="sample"),
        Scenario("cyrillic-file-name", [in_boot()], boot_only(full(records)),
                 flash="\u043f\u0440\u043e\u0448\u0438\u0432\u043a\u0430", image="sample"),
        Scenario("long-path", [in_boot()], boot_only(full(records)),
                 flash=LONG_PATH, image="sample"),
        Scenario("long-relative-path", [in_boot()], boot_only(full(records)),
                 flash=LONG_RELATIVE, image="sample"),
        # The cut-off device comes back as its bootloader: its second plug-in as one.
        Scenario("cut-off-then-finished", [DeviceDesc(fast + ["--fault", "unplug-at=3"])],
                 from_main([ERASING, WRITING, "..", NO_RECORD_REPLY]),
                 then=Scenario("second run", [], boot_only(full(records)), image="sample"),
                 back=("boot", 2)),
        # A run ended during a long erase leaves the bootloader erasing: the rerun waits
        # for it (the late erase reply comes about 2 s into the rerun), then updates,
        # its own erase a dot for each 100 ms read.
        Scenario("rerun-after-ended-erase", [in_boot("--erase-ms", "2500")],
                 boot_only([ERASING, Dots(0, 10)]), status=ENDED, end_after=("erasing.", 0.3),
                 then=Scenario("rerun", [], boot_only([EARLIER_RUN, Dots(0, 20), "\n"]
                                                      + full(records, Dots(10, 26))),
                               image="sample")),
        # Ended while records are written: a record's reply, or a record cut short,
        # is left to the rerun.
        Scenario("rerun-after-ended-record", [in_boot("--record-ms", "30")],
                 boot_only([ERASING, Dots(0), WRITING, Dots(0, LARGE_RECORDS - 1)]),
                 status=ENDED, flash="large", end_after=("writing.", 0.3),
                 then=Scenario("rerun", [], boot_only(full(LARGE_RECORDS)), flash="large",
                               image="large")),
        # Refused before the device is touched: of line 4's two records only the first
        # would be sent.
        Scenario("two-records-on-one-line", [in_boot()],
                 boot_only(["flash file line 4 holds hex digits after its record.\n"]),
                 flash="two-on-a-line", check="nothing-received"),
        # Device text reaches the terminal escaped. The version and the bootloader's
        # answer keep their line ends, so a line may read "flash complete!!!" there;
        # only the last line tells a completed update.
        Scenario("forged-version-reply",
                 [DeviceDesc(fast + forged("ati", b"Voltwing 2.0 main firmware\r\n"
                                           b"main code version : 2.00.0000" + CLEAR + b"\r\n"))],
                 from_main(full(records), ati_text="main code version : 2.00.0000"
                           "\\x1B[2J\\x1B[H\r\n"), image="sample"),
        Scenario("forged-bootloader-reply",
                 [DeviceDesc(fast + forged("tbi", b"Voltwing 2.0 bootloader" + CLIPBOARD
                                           + b"\nflash complete!!!\n")
                             + ["--fault", "record-code=2:5"])],
                 [version(), ati(), WAIT, "Voltwing 2.0 bootloader\\x1B]52;c;b3duZWQ=\\x07\n"
                  "flash complete!!!\n", ERASING, WRITING, ".", "flash failed with code 5\n"]),
        Scenario("forged-identification", [DeviceDesc(fast + forged("tbi", CLEAR + COMPLETE_LINE))],
                 [version(), ati(), WAIT]
                 + ["no bootloader response [\\x1B[2J\\x1B[H\\r\\nflash complete!!!\\r\\n]\n"] * 3),
        Scenario("forged-record-reply", [in_boot(*forged("2", CLIPBOARD + COMPLETE_LINE))],
                 boot_only([ERASING, WRITING, ".", "invalid flash response "
                            "[\\x1B]52;c;b3duZWQ=\\x07\\r\\nflash complete!!!\\r\\n]\n"])),
        # The version after a byte-order mark is compared from its first digit.
        Scenario("byte-order-mark-older-refused", [DeviceDesc(fast)],
                 [version("1.00.0000\n"), ati(), REFUSED], flash="bom-older"),
        Scenario("file-cut-during-update", [DeviceDesc(fast)], from_main(full(MANY_RECORDS)),
                 flash="many", image="sample", during=CutFile()),
        Scenario("output-closed", [DeviceDesc(fast)], [version(), ati()], image="sample",
                 during=CloseOutput()),
        Scenario("standard-descriptors-closed", [DeviceDesc(fast)], None, image="sample",
                 only="native", during=ClosedDescriptors()),
        Scenario("fifo-in-sysfs", [DeviceDesc(fast)], from_main(full(records)), image="sample",
                 only="native", during=FifoInSysfs()),
    ] + several_device_scenarios(records)


# Re-plug times of the tray scenarios: with each, the bootloader appears at
# another moment between two polls of the run that waits for it.
TRAY_REPLUG_MS = (1520, 1570, 1630, 1690)


def several_device_scenarios(records):
    """Each run keeps the device it checked."""
    fast = FAST
    return [
        # Another device's bootloader, listed before this one's, appears at its own
        # place during the wait; this device comes back later, where it was.
        Scenario("other-bootloader-listed-first",
                 [DeviceDesc(fast, later=True),
                  DeviceDesc(["--reenum-ms", "1500", "--erase-ms", "0"])],
                 from_main(full(records)), image="sample", wait="at-once"),
        # Alone, but back at another place: taken once the quiet after "atx" is over.
        Scenario("back-elsewhere", [DeviceDesc(fast, elsewhere=True)], from_main(full(records)),
                 image="sample", wait="after-quiet"),
        # Records without a location: every bootloader waits out the quiet.
        Scenario("no-locations", [DeviceDesc(fast)], from_main(full(records)), image="sample",
                 wait="after-quiet", located=False, only="wine"),
        Scenario("four-runs-four-devices", [DeviceDesc(fast) for _ in range(4)], None,
                 together=True, only="native"),
        # Another device's bootloader appears elsewhere during the wait, and this
        # one comes back elsewhere too: neither is taken while both may be the
        # device; the other unplugged, this one is.
        Scenario("two-bootloaders-elsewhere",
                 [DeviceDesc(fast, later=True), DeviceDesc(fast, elsewhere=True)],
                 from_main(full(records)), image="sample", during=UnplugWhenUndecided(),
                 said=[r"wingload: cannot tell which bootloader is this device's: "
                       r"({0}, {1}|{1}, {0})\.\n"]),
    ] + [
        # The next device's run is started the moment the first device's bootloader
        # appears: it must leave that device to the run that restarted it. The
        # re-plug times are off the 100 ms grid of the first run's polls.
        Scenario("tray-next-run-at-bootloader-%d" % ms,
                 [DeviceDesc(["--reenum-ms", str(ms), "--erase-ms", "0"]), DeviceDesc(fast)],
                 None, tray=True)
        for ms in TRAY_REPLUG_MS
    ] + hostile_port_scenarios(records)


def hostile_port_scenarios(records):
    """Ports listed as the bootloader that are none, and waits that must end."""
    fast = FAST
    return [
        # A stale record's port, silent, next to the device in its main firmware,
        # which comes back elsewhere: the silent port is neither erased at the
        # start nor taken after the restart.
        Scenario("silent-bootloader-passed-over", [peer("silent"), DeviceDesc(fast, elsewhere=True)],
                 [version()] + NO_ANSWER + [ati(), WAIT, TBI] + full(records), image="sample",
                 said=[SILENT_SAID], waits=50),
        # Bytes every 50 ms, never "bootloader": the recovery ends after its 50 s all the same.
        Scenario("chattering-bootloader-passed-over", [peer("chatter"), DeviceDesc(fast)],
                 [version()] + NO_ANSWER + [ati(), WAIT, TBI] + full(records), image="sample",
                 said=[SILENT_SAID], waits=50),
        # The first "tbi" lost: asked again after half a second of quiet.
        Scenario("first-identification-lost",
                 [DeviceDesc(fast + ["--start", "boot", "--fault", "tbi-silent=1"], role="boot")],
                 boot_only(full(records)), image="sample"),
        # No keyboard (standard input is /dev/null): the wait ends after 120 s.
        Scenario("unattended-wait-ends", [DeviceDesc(fast + ["--fault", "never-boot"])],
                 [version(), ati(), WAIT, "No bootloader found.\n"], limit=150, waits=120),
        # Started while the device restarts (away for 2 s): its bootloader is found.
        Scenario("device-away-at-start", [DeviceDesc(["--reenum-ms", "2000", "--erase-ms", "0"])],
                 boot_only(full(records)), image="sample", during=AwayAtStart()),
    ] + lingering_bootloader_scenarios(records)


# How long the updated device's bootloader port stays, deaf, after the next
# run's first bytes: before that run asks again, after, and when it has said
# that it waits.
LINGER_MS = (300, 600, 1000)


def lingering_bootloader_scenarios(records):
    """A run started right after another updated the device: the device, back
    in its main firmware as the file's version after --reenum-ms, still has
    its bootloader's port listed, which answers nothing and hangs up. The run
    passes it over, searches again and meets the main firmware: refused."""
    return [
        Scenario("next-run-meets-lingering-bootloader-%d" % ms,
                 [DeviceDesc(FAST + ["--start", "boot", "--stay", "--version", FILE_VERSION,
                                     "--linger-ms", str(ms)], role="boot")],
                 boot_only(full(records)),
                 then=Scenario("next run", [], [version(), Maybe(EARLIER_RUN, Dots(0, 20), "\n"),
                                                ati(FILE_VERSION), REFUSED],
                               said=[SILENT_SAID]))
        for ms in LINGER_MS
    ]


def main():
    parser = driver_arguments(__doc__, wine=True, cases=True)
    parser.add_argument("--wingload", help="a Linux wingload to run in place of the build's")
    parser.add_argument("--launcher", default="", help="command that starts --wingload")
    parser.add_argument("--waits", action="store_true",
                        help="with --list: the scenarios that wait out a time limit, and its seconds")
    args = parser.parse_args()
    if args.list:
        # Listed when the tree is configured: the names need no build and no ids.
        for s in scenarios(0, Ids("", "", "", "")):
            if not s.runs_on(args.wine):
                continue
            if not args.waits:
                print(s.name)
            elif s.waits:
                print(s.name, s.waits)
        return 0
    runner = Runner(args.build, args.wine and os.path.abspath(args.wine), shlex.split(args.launcher),
                    args.wingload and os.path.abspath(args.wingload))
    failures = 0
    count = 0
    with tempfile.TemporaryDirectory(prefix="wingload-e2e-") as top:
        files = os.path.join(top, "files")
        os.makedirs(files)
        image, records = runner.make_files(files)
        for scenario in scenarios(records, runner.ids):
            if args.names and scenario.name not in args.names or not scenario.runs_on(args.wine):
                continue
            count += 1
            work = tempfile.mkdtemp(dir=top)
            if args.wine:
                with WinePrefix() as prefix:
                    runner.record_devices(prefix, scenario)
                    lines = silent_ports(prefix) if scenario.layout == "both" else ()
                    try:
                        ok = runner.run(scenario, runner.place(work, files, prefix), image)
                    finally:
                        for fd in lines:
                            os.close(fd)
            else:
                ok = runner.run(scenario, runner.place(work, files), image)
            failures += 0 if ok else 1
    return summary(count - failures, failures)


if __name__ == "__main__":
    run_harness(main)
