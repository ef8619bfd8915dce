"""Command-line and start-up cases, run on the real wingload process.

Usage: startup_test.py EXE [--wine]
Each case: the arguments, the files in the working directory, and the exact
standard output after the banner with the exit status. Under Wine each line
ends with one carriage return and line feed (texts.as_printed); BYTES_UNDER_WINE
spells out such runs' bytes, standard output redirected to a file.
"""
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

from support.build import SOURCE
from support.checks import run_harness, summary
from support.texts import BANNER, NO_DEVICE, USAGE, UTF16_FILE, as_printed, nul_byte
from support.wine import WinePrefix, run_once_more


def project_version():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        return re.search(r"project\(wingload VERSION ([0-9.]+)", f.read()).group(1)


FILES = {
    "v.flash": b"2.01.0000\nE000\n",
    "-f": b"dash\nE000\n",
    "empty.flash": b"",
    "long.flash": b"0123456789ABCDEFGHIJKLMNO\nE000\n",
    "nine.flash": b"0123456789ABCDEFGH\nE000\n",
    "crlf18.flash": b"0123456789ABCDEFGH\r\nE000\r\n",
    "crlf18-lower.flash": b"0123456789ABCDEFGH\r\ne000\r\n",
    "crlf.flash": b"2.01.0000\r\nE000\r\n",
    "bom.flash": b"\xef\xbb\xbf2.01.0000\nE000\n",
    "bom-only.flash": b"\xef\xbb\xbf",
    "version-only.flash": b"2.01.0000\n",
    "no-line-feed.flash": b"2.01.0000",
    "blank.flash": b"2.01.0000\n\nE000\n\nD1\n\n",
    "lower.flash": b"2.01.0000\ne000\n",
    "odd.flash": b"2.01.0000\nE000\n\nD12\n",
    "mixed-case.flash": b"2.01.0000\nE000\nD12e\n",
    "over-long.flash": b"2.01.0000\nE000\n" + b"D" * 9000 + b"\n",
    "two-records.flash": b"2.01.0000\nE000 erase\nD100 D200\n",
    "bare-cr.flash": b"2.01.0000\r\nE000\r\nD100\rD200\r\n",
    "escape.flash": b"\x1b]0;owned\x07\t\xe5\n\nE000\n",
    # A zero byte hides the rest of the version line from its length: the tail
    # would be taken for the erase record.
    "nul-version.flash": b"2.01.0000\0XXXXXXXXX45000000000000BB\nD100\n",
    "nul-record.flash": b"2.01.0000\nE000\nD100\0\n",
    "utf16.flash": "2.01.0000\r\nE000\r\n".encode("utf-16"),  # with its byte-order mark
    "utf16-be.flash": b"\xfe\xff" + "2.01.0000\nE000\n".encode("utf-16-be"),
    # Valid records, past the size limit.
    "large.flash": b"2.01.0000\n" + b"E000\n" * (17 * 1024 * 1024 // 5),
}
VERSION = "flash file version is 2.01.0000\n"

# (name, arguments, expected output after the banner, exit status)
CASES = [
    ("no arguments", [], USAGE, 0),
    ("switch without a path", ["/f"], USAGE, 0),
    ("upper-case switch", ["/F", "v.flash"], USAGE, 0),
    ("long switch", ["/file", "v.flash"], USAGE, 0),
    ("bare word", ["v.flash"], USAGE, 0),
    ("version", ["--version"], "wingload %s\n" % project_version(), 0),
    ("version and more", ["--version", "/f", "v.flash"], USAGE, 0),
    ("version with one dash", ["-version"], USAGE, 0),
    ("lone slash", ["/", "v.flash"], USAGE, 0),
    ("switch with a letter more", ["/fx", "v.flash"], USAGE, 0),
    ("empty path", ["/f", ""], USAGE, 0),
    ("word after a good switch", ["/f", "v.flash", "extra"], USAGE, 0),
    ("missing file", ["/f", "missing.flash"], "can't open flash file.\n", 1),
    ("slash switch", ["/f", "v.flash"], "flash file version is 2.01.0000\n" + NO_DEVICE, 1),
    ("dash switch", ["-f", "v.flash"], "flash file version is 2.01.0000\n" + NO_DEVICE, 1),
    ("last switch wins", ["/f", "missing.flash", "/f", "v.flash"],
     "flash file version is 2.01.0000\n" + NO_DEVICE, 1),
    ("path that looks like a switch", ["/f", "-f"], "flash file version is dash\n" + NO_DEVICE, 1),
    ("empty file", ["/f", "empty.flash"], "unable to read version information from file", 1),
    ("byte-order mark only", ["/f", "bom-only.flash"],
     "unable to read version information from file", 1),
    ("first line of 25 characters refused", ["/f", "long.flash"],
     "flash file version is 0123456789ABCDEFGHI\nflash file line 1 is longer than 18 characters.\n", 1),
    ("18 characters and a line feed read whole", ["/f", "nine.flash"],
     "flash file version is 0123456789ABCDEFGH\n" + NO_DEVICE, 1),
    ("18 characters with CR LF", ["/f", "crlf18.flash"],
     "flash file version is 0123456789ABCDEFGH\r" + NO_DEVICE, 1),
    ("line feed after a version line cut at its carriage return", ["/f", "crlf18-lower.flash"],
     "flash file version is 0123456789ABCDEFGH\r\n"
     "flash file line 2 does not begin with upper-case hex digits.\n", 1),
    ("byte-order mark not shown", ["/f", "bom.flash"], VERSION + NO_DEVICE, 1),
    ("blank lines skipped", ["/f", "blank.flash"], VERSION + NO_DEVICE, 1),
    ("version line only", ["/f", "version-only.flash"],
     VERSION + "flash file holds no erase record.\n", 1),
    ("version line without its line feed", ["/f", "no-line-feed.flash"],
     VERSION + "flash file holds no erase record.\n", 1),
    ("lower-case record", ["/f", "lower.flash"],
     VERSION + "flash file line 2 does not begin with upper-case hex digits.\n", 1),
    ("digits going on in lower case", ["/f", "mixed-case.flash"],
     VERSION + "flash file line 3 holds lower-case hex digits.\n", 1),
    ("odd number of digits", ["/f", "odd.flash"],
     VERSION + "flash file line 4 has an odd number of hex digits.\n", 1),
    ("record past its buffer", ["/f", "over-long.flash"],
     VERSION + "flash file line 3 is longer than 8798 characters.\n", 1),
    ("two records on one line", ["/f", "two-records.flash"],
     VERSION + "flash file line 3 holds hex digits after its record.\n", 1),
    ("records apart by a carriage return", ["/f", "bare-cr.flash"],
     "flash file version is 2.01.0000\r\nflash file line 3 holds a carriage return inside the line.\n", 1),
    ("version line escaped", ["/f", "escape.flash"],
     "flash file version is \\x1B]0;owned\\x07\\x09\\xE5\n" + NO_DEVICE, 1),
    ("zero byte in the version line", ["/f", "nul-version.flash"],
     VERSION + nul_byte(1), 1),
    ("zero byte in a record", ["/f", "nul-record.flash"], VERSION + nul_byte(3), 1),
    ("UTF-16 file refused before its version is shown", ["/f", "utf16.flash"], UTF16_FILE, 1),
    ("big-endian UTF-16 file", ["/f", "utf16-be.flash"], UTF16_FILE, 1),
    ("file past the size limit", ["/f", "large.flash"], VERSION + "flash file is larger than 16 MiB.\n", 1),
]

# Under Wine, with standard output redirected to a file: (name, arguments, the
# bytes after the banner). One CR LF per line, also where the text carries its own.
BYTES_UNDER_WINE = [
    ("usage", [], b"flashes voltwing 2.0.\r\n\r\nwingload {switches}\r\n\r\n"
     b"where switches are:\r\n\r\n   /f [binary filename to flash]\r\n"),
    ("CRLF version line", ["/f", "crlf.flash"],
     b"flash file version is 2.01.0000\r\nNo device found.\r\n"),
    ("line feed printed after the carriage return", ["/f", "crlf18-lower.flash"],
     b"flash file version is 0123456789ABCDEFGH\r\n"
     b"flash file line 2 does not begin with upper-case hex digits.\r\n"),
    ("bare carriage return kept", ["/f", "crlf18.flash"],
     b"flash file version is 0123456789ABCDEFGH\rNo device found.\r\n"),
]


def run_bytes_under_wine(exe, prefix, work):
    failures = 0
    banner = BANNER.replace("\n", "\r\n").encode()
    for name, args, expected in BYTES_UNDER_WINE:

        def once():
            with tempfile.TemporaryFile(dir=work) as out:
                status = subprocess.run(prefix.command(exe, *args), cwd=work, env=prefix.env(),
                                        stdin=subprocess.DEVNULL, stdout=out,
                                        stderr=subprocess.DEVNULL, timeout=60).returncode
                out.seek(0)
                return status, out.read()

        status, got = run_once_more(once, "wingload " + " ".join(args))
        if got != banner + expected:
            failures += 1
            print(f"FAIL bytes, {name}: status {status}\n  got  {got!r}\n"
                  f"  want {banner + expected!r}")
        else:
            print(f"ok   bytes, {name}")
    return failures


def run_case(exe, work, sysfs, prefix, case):
    """Runs one case; returns what is wrong with it, or None."""
    name, args, expected, status = case
    if prefix:
        result = prefix.run(prefix.command(exe, *args), cwd=work, stdin=subprocess.DEVNULL,
                            timeout=60)
    else:
        result = subprocess.run([exe, *args], cwd=work, env=dict(os.environ, WINGLOAD_SYSFS=sysfs),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    want = as_printed(BANNER + expected, prefix is not None)
    got = result.stdout.decode("latin-1")
    if got == want and result.returncode == status:
        return None
    return (f"status {result.returncode} (want {status})\n"
            f"  got  {got!r}\n  want {want!r}\n"
            f"  stderr {result.stderr.decode('latin-1')[-2000:]!r}")


def run_cases(exe, wine):
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        # An empty device tree: no device is ever found.
        sysfs = os.path.join(work, "sysfs")
        os.makedirs(os.path.join(sysfs, "class", "tty"))
        for name, content in FILES.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(content)
        prefix = None
        if wine:
            prefix = WinePrefix().__enter__()
        try:
            # At once: a run that finds no device searches again for 5 s first.
            with ThreadPoolExecutor(max_workers=16) as pool:
                problems = list(pool.map(lambda case: run_case(exe, work, sysfs, prefix, case),
                                         CASES))
            for (name, _, _, _), problem in zip(CASES, problems):
                if problem:
                    failures += 1
                    print(f"FAIL {name}: {problem}")
                else:
                    print(f"ok   {name}")
            if prefix:
                failures += run_bytes_under_wine(exe, prefix, work)
        finally:
            if prefix:
                prefix.__exit__(None, None, None)
    return summary(len(CASES) - failures, failures)


if __name__ == "__main__":
    run_harness(lambda: run_cases(os.path.abspath(sys.argv[1]), "--wine" in sys.argv[2:]))
