"""Command-line and start-up cases, run on the real wingload process.

Usage: startup_test.py EXE [--wine]
Each case: the arguments, the files in the working directory, and the exact
standard output after the banner with the exit status. Under Wine every
line feed reaches the pipe as a carriage return and a line feed.
"""
import os
import subprocess
import sys
import tempfile

from support.checks import run_harness, summary
from support.texts import BANNER, NO_DEVICE, USAGE, as_printed
from support.wine import WinePrefix

FILES = {
    "v.flash": b"2.01.0000\nE000\n",
    "-f": b"dash\nE000\n",
    "empty.flash": b"",
    "long.flash": b"0123456789ABCDEFGHIJKLMNO\nE000\n",
    "nine.flash": b"0123456789ABCDEFGH\nE000\n",
    "crlf18.flash": b"0123456789ABCDEFGH\r\nE000\r\n",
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
    ("file past the size limit", ["/f", "large.flash"], VERSION + "flash file is larger than 16 MiB.\n", 1),
]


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
            for name, args, expected, status in CASES:
                if prefix:
                    result = prefix.run(prefix.command(exe, *args), cwd=work,
                                        stdin=subprocess.DEVNULL, timeout=60)
                else:
                    result = subprocess.run([exe, *args], cwd=work,
                                            env=dict(os.environ, WINGLOAD_SYSFS=sysfs),
                                            stdin=subprocess.DEVNULL, capture_output=True,
                                            timeout=60)
                want = as_printed(BANNER + expected, wine)
                got = result.stdout.decode("latin-1")
                if got != want or result.returncode != status:
                    failures += 1
                    print(f"FAIL {name}: status {result.returncode} (want {status})\n"
                          f"  got  {got!r}\n  want {want!r}\n"
                          f"  stderr {result.stderr.decode('latin-1')[-2000:]!r}")
                else:
                    print(f"ok   {name}")
        finally:
            if prefix:
                prefix.__exit__(None, None, None)
    return summary(len(CASES) - failures, failures)


if __name__ == "__main__":
    run_harness(lambda: run_cases(os.path.abspath(sys.argv[1]), "--wine" in sys.argv[2:]))
