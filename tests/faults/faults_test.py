"""Fault matrix: every fault voltwing-sim can play and a set of damaged flash
files, against the real wingload (native, and wingload.exe under Wine).

Usage: faults_test.py --build NATIVE_BUILD [--native] [--wine WINGLOAD_EXE]
                 [--jobs N] [--markdown FILE] [NAME...]

Each case runs wingload once against a misbehaving device, or with a damaged
flash file, and compares its exact standard output and its exit status (1);
every run has a time limit. Then it updates the device with the good flash file
and checks the flashed image against the source: on the same device where it is
still there (plugged in, or back after a cut-off), on a fresh one where it is
gone or keeps failing, as a user would power-cycle it. Cases run in parallel,
each in its own directory with its own sysfs tree or Wine prefix. Prints one
line per case and a summary; exits 1 if any case failed.
"""
import concurrent.futures
import os
import random
import re
import subprocess
import tempfile
import threading
import time

from support.build import driver_arguments
from support.checks import run_harness, summary
from support.e2e import DeviceDesc, Runner, Scenario, check_last_line
from support.image import flashed_problem
from support.records import record_line
from support.sim import FAST
from support.texts import (ERASING, FILE_VERSION, GARBAGE_SHOWN, NO_RECORD_REPLY, TBI, WAIT,
                           WRITING, Dots, ati, boot_only, expected_regex, from_main, full,
                           version)
from support.wine import WinePrefix, add_device_keys, run_once_more

# Reads of the erase reply before the updater gives up: one, then 500 more.
ERASE_READS = 501
# How long the never-ending wait is watched when no key can be pressed (Wine).
WAIT_LIMIT = 10
# Longest a single run may take: the erase wait of about 50 s, and start-up.
RUN_LIMIT = 120

VERSION_TOO_LONG = "flash file line 1 is longer than 18 characters.\n"
LONG_VERSION = FILE_VERSION + " release build 42"
# The first 19 characters of the CR-only file: its version line as shown.
CR_ONLY_SHOWN = FILE_VERSION + "\r" + "450000000"
NEVER_BOOT = ("the device never comes back as the bootloader; native: a key is pressed, "
              "Wine: still waiting at the %d s limit" % WAIT_LIMIT)
ERASE_GAVE_UP = [Dots(ERASE_READS - 1), "invalid erase response []\n"]
# A record's reply that would write the clipboard (OSC 52) and print a line of its own.
FORGED = b"\x1b]52;c;b3duZWQ=\x07\r\nflash complete!!!\r\n"
FORGED_SHOWN = "\\x1B]52;c;b3duZWQ=\\x07\\r\\nflash complete!!!\\r\\n"


class Case:
    """One fault. first: what the first run prints. again: what each further
    run on the same device prints, the last one completing the update; fresh:
    the device is replaced instead. complete: the first run itself completes."""

    def __init__(self, name, what, first, args=(), flash="sample", complete=False, again=(),
                 fresh=False, back=None, key=False, limit=False, slow=False):
        self.name, self.what, self.first, self.args, self.flash = name, what, first, list(args), flash
        self.complete, self.again, self.fresh, self.back = complete, list(again), fresh, back
        # slow: the case takes about a minute, so it is started first.
        self.key, self.limit, self.slow = key, limit, slow


def cases(records, wine):
    """The matrix. records: data records in the sample flash file."""
    done = [boot_only(full(records))]
    # A refused file leaves the device as it was: the next run starts from its main firmware.
    untouched = [from_main(full(records))]
    # Native: a key press ends the wait. Wine has no console to press a key in.
    never_boot = (
        Case("never-boot", NEVER_BOOT,
             from_main([], ati())[:-1], args=["--fault", "never-boot"], fresh=True, limit=True)
        if wine else
        Case("never-boot", NEVER_BOOT,
             from_main([], ati())[:-1] + ["No bootloader found.\n"], args=["--fault", "never-boot"],
             fresh=True, key=True))
    return [
        Case("erase-code", "every erase answered tre 1A",
             from_main([ERASING, "erase failed with code 26\n"]), args=["--fault", "erase-code=1A"],
             fresh=True),
        Case("record-code", "record 2 answered tre 05",
             from_main([ERASING, WRITING, ".", "flash failed with code 5\n"]),
             args=["--fault", "record-code=2:5"], again=done),
        Case("no-reply", "record 2 not answered",
             from_main([ERASING, WRITING, ".", NO_RECORD_REPLY]), args=["--fault", "no-reply=2"],
             again=done),
        Case("garbage-reply", "record 2 answered with a line that is no status",
             from_main([ERASING, WRITING, ".", "invalid flash response [%s]\n" % GARBAGE_SHOWN]),
             args=["--fault", "garbage-reply=2"], again=done),
        Case("forged-reply", "record 2 answered with a clipboard sequence and a completion line",
             from_main([ERASING, WRITING, ".", "invalid flash response [%s]\n" % FORGED_SHOWN]),
             args=["--fault", "forged-reply=2:" + FORGED.hex()], again=done),
        Case("tbi-silent-1", "first identification not answered",
             [version(), ati(), WAIT, "no bootloader response []\n", TBI] + full(records),
             args=["--fault", "tbi-silent=1"], complete=True),
        Case("tbi-silent-3", "no identification answered",
             [version(), ati(), WAIT] + ["no bootloader response []\n"] * 3,
             args=["--fault", "tbi-silent=3"], again=done),
        Case("ati-no-marker", "version reply without its marker",
             from_main(full(records), ati_text=""), args=["--fault", "ati-no-marker"],
             complete=True),
        Case("ati-short", "version reply under 20 bytes",
             from_main(full(records), ati_text=""), args=["--fault", "ati-short"], complete=True),
        Case("slow-erase-3", "erase answered after 3 silent reads",
             from_main(full(records, Dots(1, 4))), args=["--fault", "slow-erase=3"],
             complete=True),
        # Twice the updater's 500 reads: under Wine on a busy machine each read of
        # the erase wait can last a fifth longer than its 100 ms.
        Case("slow-erase-1000", "erase answered after 1000 silent reads, past the updater's wait",
             from_main([ERASING] + ERASE_GAVE_UP), args=["--fault", "slow-erase=1000"], fresh=True,
             slow=True),
        Case("unplug-at", "unplugged at record 3, back as the bootloader with a partial flash",
             from_main([ERASING, WRITING, "..", NO_RECORD_REPLY]), args=["--fault", "unplug-at=3"],
             again=done, back=("boot", 2)),
        # The port hangs up 1 s into the erase: the wait ends there, its dots 100 ms
        # apart until then (fewer when a busy machine stretches the reads). The
        # next run's erase takes its second too.
        Case("unplug-in-erase", "unplugged 1 s into the erase, back as the bootloader",
             from_main([ERASING, Dots(1, 10), "invalid erase response []\n"]),
             args=["--erase-ms", "1000", "--fault", "unplug-in-erase"],
             again=[boot_only(full(records, Dots(1, 10)))], back=("boot", 2)),
        never_boot,
        # A record cut short leaves the bootloader waiting for the rest: 100 ms later
        # it answers "tre 02" to nobody. The next run drains that before its erase.
        Case("file-truncated", "flash file cut in the middle of record 3",
             from_main([ERASING, WRITING, "..", NO_RECORD_REPLY]), flash="truncated", again=done),
        # The erase record's upper-case digits go on in lower case at its checksum "bb".
        Case("file-lower-case", "whole flash file in lower-case hex",
             [version(), "flash file line 2 holds lower-case hex digits.\n"],
             flash="lower-case", again=untouched),
        Case("file-leading-blanks", "a blank before every record",
             [version(), "flash file line 2 does not begin with upper-case hex digits.\n"],
             flash="leading-blanks", again=untouched),
        Case("file-random-bytes", "random bytes after the version line",
             [version(), "flash file line 2 does not begin with upper-case hex digits.\n"],
             flash="random-bytes", again=untouched),
        Case("file-cr-only", "flash file with CR line ends only",
             [version(CR_ONLY_SHOWN + "\n"), VERSION_TOO_LONG], flash="cr-only", again=untouched),
        Case("file-long-version", "a version line of 26 characters",
             [version(LONG_VERSION[:19] + "\n"), VERSION_TOO_LONG], flash="long-version",
             again=untouched),
        Case("file-crlf", "flash file with CR LF line ends",
             [version(FILE_VERSION + "\r\n")] + from_main(full(records))[1:], flash="crlf",
             complete=True),
        Case("file-over-long", "record 2 on a line of 8817 characters",
             [version(), "flash file line 4 is longer than 8798 characters.\n"], flash="over-long",
             again=untouched),
        Case("file-blank-lines", "a blank line after record 2 and at the end",
             from_main(full(records)), flash="blank-lines", complete=True),
        Case("file-bad-checksum", "one digit of record 2 changed",
             from_main([ERASING, WRITING, ".", "flash failed with code 1\n"]), flash="bad-checksum",
             again=done),
    ]


def make_flash_files(runner, files, image):
    """The damaged flash files, next to the sample made by the end-to-end scenarios."""
    with open(os.path.join(files, "sample.flash"), "rb") as f:
        lines = f.read().splitlines(keepends=True)
    cut = lines[4][:len(lines[4]) // 2 & ~1]  # an even number of digits: a valid line
    # Record 1 as usual, then the rest of the image in one record of 4400 bytes.
    over_long = lines[:2] + [record_line("D", 0, image[:600]), record_line("D", 600, image[600:])]
    assert len(over_long[3]) > 8799
    changed = bytearray(lines[3])
    changed[40] = ord("0") if changed[40] != ord("0") else ord("1")
    assert (lines[0] + lines[1]).replace(b"\n", b"\r")[:19].decode() == CR_ONLY_SHOWN
    variants = {
        "truncated": lines[:4] + [cut],
        "lower-case": [line.lower() for line in lines],
        "over-long": over_long,
        "blank-lines": lines[:4] + [b"\n"] + lines[4:] + [b"\n"],
        "leading-blanks": lines[:1] + [b" " + line for line in lines[1:]],
        "random-bytes": lines[:1] + [b"\xa7" + random.Random(13).randbytes(4000)],
        "cr-only": [line.replace(b"\n", b"\r") for line in lines],
        "long-version": [LONG_VERSION.encode() + b"\n"] + lines[1:],
        "bad-checksum": lines[:3] + [bytes(changed)] + lines[4:],
    }
    for name, content in variants.items():
        with open(os.path.join(files, name + ".flash"), "wb") as f:
            f.write(b"".join(content))
    runner.pack_file(os.path.join(files, "sample.bin"), os.path.join(files, "crlf.flash"), 1024,
                     "--crlf")


class Result:
    def __init__(self, case, build):
        self.case, self.build = case, build
        self.ok = False
        self.recovery = ""
        self.seconds = 0.0
        self.notes = []


class Matrix:
    def __init__(self, runner, files, image, records):
        self.runner, self.files, self.image, self.records = runner, files, image, records

    def run_case(self, case, build, top):
        """Runs one case in a directory of its own; returns its Result."""
        result = Result(case, build)
        started = time.monotonic()
        work = tempfile.mkdtemp(dir=top, prefix=case.name + "-" + build + "-")
        try:
            if build == "wine":
                with WinePrefix() as prefix:
                    add_device_keys(prefix, self.runner.ids, count=2)  # a fresh device too
                    result.ok = self.run_runs(case, self.runner.place(work, self.files, prefix),
                                              result)
            else:
                result.ok = self.run_runs(case, self.runner.place(work, self.files), result)
        except Exception as e:  # a hang past a run's limit, a simulator that never plugged in
            result.notes.append("%s: %s" % (type(e).__name__, e))
            result.ok = False
        result.seconds = time.monotonic() - started
        return result

    def run_runs(self, case, place, result):
        devices = []
        try:
            devices.append(self.runner.start_device(DeviceDesc(FAST + case.args), 0, place))
            devices[0].wait_for("main")
            ok = self.one_run(case.name, case.flash, case.first, case, place, result)
            if case.complete:
                result.recovery = "completed in the first run"
                return ok & self.image_ok(case, devices[0], result)
            if not ok:
                return False
            if case.fresh:
                # Gone or stuck: a power-cycled device, fresh from its main firmware.
                devices[0].stop()
                devices.append(self.runner.start_device(DeviceDesc(FAST), 1, place))
                devices[1].wait_for("main")
                ok = self.one_run(case.name + " (fresh device)", "sample",
                                  from_main(full(self.records)), None, place, result)
                result.recovery = "fresh device, 1 run"
                if case.limit:
                    result.recovery = "still waiting at %d s; %s" % (WAIT_LIMIT, result.recovery)
                return ok & self.image_ok(case, devices[1], result)
            if case.back:
                devices[0].wait_for(*case.back)
            for i, expect in enumerate(case.again):
                ok = self.one_run("%s (again %d)" % (case.name, i + 1), "sample", expect, None,
                                  place, result)
                if not ok:
                    return False
            result.recovery = "same device, %d run%s" % (len(case.again),
                                                         "" if len(case.again) == 1 else "s")
            if len(case.again) > 1:
                said = [run[-1].strip() for run in case.again[:-1]]
                result.recovery += " (first: %s)" % "; ".join(said)
            return self.image_ok(case, devices[0], result)
        finally:
            for device in devices:
                err = device.stop()
                if err.strip():
                    result.notes.append("simulator said: " + err.strip())

    def one_run(self, label, flash, expect, case, place, result):
        """One run of wingload; True when it printed exactly what was expected and
        ended with status 1, or, for a wait that must go on, was still waiting at the limit."""
        wine = place.prefix is not None
        scenario = Scenario(label, [], expect, flash=flash, key=bool(case and case.key))
        if case and case.limit:
            def once():
                return self.run_until_limit(scenario, place)
            status, text = run_once_more(once, "wingload (%s)" % label) if wine else once()
            want_status = None
        else:
            text, status, _ = self.runner.wingload_output(scenario, place)
            want_status = 1
        want = expected_regex(expect, wine)
        ok = re.fullmatch(want, text, re.S) is not None and status == want_status
        if not ok:
            result.notes.append("%s: got %r, status %s\n  want /%s/, status %s" % (
                label, text, status, want, want_status))
        problem = check_last_line(expect, text, wine, place.work)
        if problem:
            result.notes.append("%s: %s" % (label, problem))
        return ok and not problem

    def run_until_limit(self, scenario, place):
        """Runs wingload for WAIT_LIMIT seconds; returns its status if it ended by
        itself (None if it was still running) and what it printed."""
        proc = self.runner.start_wingload(scenario.flash, place, stderr=subprocess.DEVNULL)
        try:
            out, _ = proc.communicate(timeout=WAIT_LIMIT)
            return proc.returncode, out.decode("latin-1")
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate(timeout=30)
            return None, out.decode("latin-1")

    def image_ok(self, case, device, result):
        # After "tbx\n" the simulator writes its image and exits.
        device.finished(timeout=10)
        problem = flashed_problem(device.image, self.image)
        if problem:
            result.notes.append(problem)
        return problem is None


def markdown(results):
    """The results as a table: one row per case, a column per build."""
    builds = sorted({r.build for r in results}, key=["native", "wine"].index)
    rows = ["| Case | Fault | wingload printed | %s |" % " | ".join(
                "%s: recovered, time" % ("Native" if b == "native" else "Wine") for b in builds),
            "|---|---|---|%s" % ("---|" * len(builds))]
    names = []
    for r in results:
        if r.case.name not in names:
            names.append(r.case.name)
    for name in names:
        mine = {r.build: r for r in results if r.case.name == name}
        case = next(iter(mine.values())).case
        cells = []
        for b in builds:
            r = mine.get(b)
            cells.append("" if r is None else "%s, %.1f s" % (
                ("yes: " + r.recovery) if r.ok else "no", r.seconds))
        rows.append("| %s | %s | %s | %s |" % (name, case.what, printed(case.first), " | ".join(cells)))
    return "\n".join(rows) + "\n"


def printed(pieces):
    """The expected output in one table cell, from where it leaves the usual way
    from the main firmware to the bootloader's banner: dots counted, line feeds as ⏎."""
    usual = [ati(), WAIT, TBI]
    rest = pieces[1:] if pieces[0] == version() else pieces
    skipped = 0
    while skipped < len(usual) and skipped < len(rest) and rest[skipped] == usual[skipped]:
        skipped += 1
    parts = ["…"] if skipped else []
    for piece in rest[skipped:]:
        if isinstance(piece, Dots):
            if piece.high:
                count = piece.low if piece.low == piece.high else "%d-%d" % (piece.low, piece.high)
                parts.append("(%s dot%s)" % (count, "" if piece.high == 1 else "s"))
        elif piece:
            parts.append("`%s`" % piece.replace("\r", "\\r").replace("\n", "⏎").replace("|", "\\|"))
    return " ".join(parts)


def main():
    parser = driver_arguments(__doc__, wine=True, cases=True)
    parser.add_argument("--native", action="store_true", help="run the native build's cases")
    # The cases mostly wait on the device, but each needs the processor within the
    # 50 ms reply window: two at a time for each processor this process may use.
    parser.add_argument("--jobs", type=int, default=max(4, 2 * len(os.sched_getaffinity(0))))
    parser.add_argument("--markdown", help="also write the results as a table to this file")
    args = parser.parse_args()
    builds = (["native"] if args.native else []) + (["wine"] if args.wine else [])
    if not builds:
        parser.error("give --native, --wine or both")
    if args.list:
        for build in builds:
            for case in cases(0, build == "wine"):
                print(case.name, build)
        return 0
    runners = {"native": Runner(args.build)}
    if args.wine:
        runners["wine"] = Runner(args.build, os.path.abspath(args.wine))
    lock = threading.Lock()
    results = []
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="wingload-faults-") as top:
        files = os.path.join(top, "files")
        os.makedirs(files)
        image, records = runners["native"].make_files(files)
        make_flash_files(runners["native"], files, image)
        jobs = []
        for b in builds:
            matrix = Matrix(runners[b], files, image, records)
            for case in cases(records, b == "wine"):
                if not args.names or case.name in args.names:
                    jobs.append((matrix, case, b))

        def one(job):
            matrix, case, b = job
            result = matrix.run_case(case, b, top)
            with lock:
                print("%-18s %-6s %-8s %5.1f s  %s" % (
                    case.name, b, "survived" if result.ok else "FAILED", result.seconds,
                    result.recovery if result.ok else ""), flush=True)
                for note in result.notes:
                    print("  " + note, flush=True)
            return result

        order = sorted(range(len(jobs)), key=lambda i: not jobs[i][1].slow)
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            done = dict(zip(order, pool.map(one, [jobs[i] for i in order])))
        results = [done[i] for i in range(len(jobs))]
    failed = sum(1 for r in results if not r.ok)
    print("all cases in %.0f s" % (time.monotonic() - started))
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(markdown(results))
    return summary(len(results) - failed, failed)


if __name__ == "__main__":
    run_harness(main)
