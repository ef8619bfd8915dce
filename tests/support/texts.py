"""What wingload prints, and the expected output of a run built from pieces:
texts, Dots for a run of progress dots whose length may vary, and Maybe for
pieces that timing may leave out."""
import re

BANNER = ("+-----------------------------+\n"
          "|Voltwing 2.0 Firmware Updater|\n"
          "+-----------------------------+\n")
USAGE = ("flashes voltwing 2.0.\n\nwingload {switches}\n\nwhere switches are:\n\n"
         "   /f [binary filename to flash]\n")
WAIT = "waiting for bootloader (may be installing drivers)... press any key to abort\n"
ERASING = "erasing.\n"
WRITING = "\nwriting.\n"
COMPLETE = "\nflash complete!!!\n"
REFUSED = "flash file is older or the same version as the device.\n"
NO_DEVICE = "No device found.\n"
NO_ERASE_RECORD = "flash file holds no erase record.\n"
NO_RECORD_REPLY = "invalid flash response []\n"
EARLIER_RUN = "waiting for the bootloader to finish an earlier command.\n"
UTF16_FILE = "flash file is UTF-16 text: save it as plain ASCII text.\n"

# What the simulator answers (see docs/simulator.md), and the test files' version.
SIM_VERSION = "2.00.0000"
FILE_VERSION = "2.01.0000"
TBI = "Voltwing 2.0 bootloader\r\n"
GARBAGE = "#?%garbage%?#\r\n"
# As wingload shows it between brackets: line ends escaped.
GARBAGE_SHOWN = GARBAGE.replace("\r", "\\r").replace("\n", "\\n")
BOM = b"\xef\xbb\xbf"


def ati(version=SIM_VERSION):
    return "main code version : " + version + "\r\n"


def version(text=FILE_VERSION + "\n"):
    return "flash file version is " + text


def nul_byte(line):
    return "flash file line %d holds a NUL byte.\n" % line


class Dots:
    """A run of progress dots whose length may vary with timing."""

    def __init__(self, low, high=None):
        self.low, self.high = low, low if high is None else high


class Maybe:
    """Pieces that are printed whole or not at all, as timing has it."""

    def __init__(self, *pieces):
        self.pieces = list(pieces)


def full(records, dots_erase=Dots(0)):
    """A complete erase and write of records data records."""
    return [ERASING, dots_erase, WRITING, Dots(records), COMPLETE]


def from_main(tail, ati_text=None):
    """A run that finds the main firmware, restarts it and meets the bootloader."""
    return [version(), ati() if ati_text is None else ati_text, WAIT, TBI] + tail


def boot_only(tail):
    """A run that finds the bootloader at once."""
    return [version()] + tail


def as_printed(text, wine, after=""):
    """wingload.exe ends each line with one CR LF: a line feed gets a carriage
    return before it unless it already follows one (the device's replies, a CRLF
    flash file's version line). after: the text printed just before."""
    if not wine:
        return text
    printed, previous = [], after[-1:]
    for c in text:
        if c == "\n" and previous != "\r":
            printed.append("\r")
        printed.append(c)
        previous = c
    return "".join(printed)


def expected_text(pieces, wine):
    """The exact output of the banner and pieces that hold no dots."""
    return as_printed("".join([BANNER] + pieces), wine)


def expected_regex(pieces, wine):
    """A regular expression for the banner and pieces, dots counted."""
    return pieces_regex([BANNER] + pieces, wine, "")


def pieces_regex(pieces, wine, before):
    """The regular expression of pieces printed after the text before."""
    parts = []
    for piece in pieces:
        if isinstance(piece, Maybe):
            # Its pieces end where a line does, so what follows is printed alike.
            parts.append("(?:%s)?" % pieces_regex(piece.pieces, wine, before))
        elif isinstance(piece, Dots):
            parts.append(r"\.{%d,%d}" % (piece.low, piece.high))
            before = "." if piece.high else before
        else:
            parts.append(re.escape(as_printed(piece, wine, before)))
            before = piece or before
    return "".join(parts)


def matches(pieces, text, wine):
    return re.fullmatch(expected_regex(pieces, wine), text, re.S) is not None
