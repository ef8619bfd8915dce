"""The usage texts and messages in the documentation against the programs.

wingload's usage stands in README.md and the man page, its messages in the
man page (the one full list) and some of them in README.md; voltwing-sim's and
voltwing-pack's synopses, the simulator's options and its faults in
docs/simulator.md and in the two programs' man pages. Each copy must be what
the program of this build prints, so that none can drift from the program or
from the others. The messages that the Windows users' README.txt lists are
those in wingload's sources, all of them and no others."""
import os
import re
import subprocess
import unittest

from support.build import SOURCE, current
from support.checks import run_harness, unittest_main
from support.texts import BANNER, USAGE

BUILD = current()
# A line that only the usage text holds: a document with it holds a copy.
USAGE_MARK = "/f [binary filename to flash]"


def read(name):
    with open(os.path.join(SOURCE, name), encoding="utf-8", errors="replace") as f:
        return f.read()


def documents():
    """The documentation: the Markdown files at the top, docs/ and packaging/."""
    names = [name for name in os.listdir(SOURCE) if name.endswith(".md")]
    for folder in ("docs", "packaging"):
        for here, _, files in os.walk(os.path.join(SOURCE, folder)):
            names += [os.path.relpath(os.path.join(here, name), SOURCE) for name in files]
    return sorted(names)


def fenced_blocks(text):
    """The code blocks of Markdown between ``` lines."""
    return [m.group(1) for m in re.finditer(r"^```[^\n]*\n(.*?)^```$", text, re.S | re.M)]


def roff_blocks(text):
    """The unfilled blocks of a man page (.nf to .fi), roff escapes undone."""
    blocks = re.findall(r"^\.nf\n(.*?)^\.fi$", text, re.S | re.M)
    return [block.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "") for block in blocks]


def indented_blocks(text):
    """The code blocks of Markdown indented by four spaces, the indent removed."""
    blocks = re.findall(r"(?:^(?:    .*)?\n)+", text, re.M)
    return ["\n".join(line[4:] for line in block.strip("\n").split("\n")) + "\n"
            for block in blocks if block.strip()]


# Where the usage text is copied, and how to find the copies in each.
USAGE_COPIES = {"README.md": fenced_blocks, "docs/wingload.1.in": roff_blocks}


def wingload_usage():
    result = subprocess.run([BUILD.wingload], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=30)
    assert result.returncode == 0 and result.stdout.startswith(BANNER), result
    return result.stdout[len(BANNER):]


def synopsis(text, program):
    """The lines of a synopsis from the line that starts with program, each
    stripped of its indent, up to the first line that does not start with "["."""
    lines = [line.strip() for line in text.split("\n")]
    start = next(i for i, line in enumerate(lines) if line.startswith(program + " "))
    end = start + 1
    while end < len(lines) and lines[end].startswith("["):
        end += 1
    return lines[start:end]


def program_error(program, *args):
    """What program says on standard error when its arguments are wrong."""
    result = subprocess.run([program, *args], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=30)
    assert result.returncode == 2, result
    return result.stderr.replace("usage: ", "")


def program_help(program):
    """What program --help prints: its usage on standard output, with status 0."""
    result = subprocess.run([program, "--help"], capture_output=True, text=True,
                            stdin=subprocess.DEVNULL, timeout=30)
    assert result.returncode == 0 and result.stderr == "", result
    return result.stdout.replace("usage: ", "")


def section(text, heading):
    """A Markdown document's text from the line heading to the next heading of its level."""
    start = text.index("\n" + heading + "\n")
    end = text.find("\n" + heading.split(" ")[0] + " ", start + 1)
    return text[start:end if end >= 0 else len(text)]


def first_table(text):
    """The first column's code spans in the body of text's first table."""
    rows = re.findall(r"^\|.*$", text, re.M)
    lines = text[text.index(rows[0]):].split("\n")
    table = []
    for line in lines[2:]:
        if not line.startswith("|"):
            break
        table.append(re.match(r"\| `(.+?)` \|", line).group(1).replace("\\|", "|"))
    return table


def bracketed(text):
    """The outermost [...] groups of a synopsis, without their brackets."""
    groups, depth, current = [], 0, ""
    for c in text:
        if c == "[":
            depth += 1
            if depth == 1:
                current = ""
                continue
        elif c == "]":
            depth -= 1
            if depth == 0:
                groups.append(current)
                continue
        if depth:
            current += c
    return groups


def usage_options(text):
    """The options of a synopsis in their order: each outermost [...] group, and
    each option outside the brackets with its argument ("--version TEXT")."""
    items, depth, group, outside = [], 0, "", ""
    for c in text + " ":
        if c == "[":
            if depth == 0:
                items += re.findall(r"--[\w-]+(?: [A-Z]\w*)?", outside)
                outside, group = "", ""
            else:
                group += c
            depth += 1
        elif c == "]":
            depth -= 1
            if depth == 0:
                items.append(group)
            else:
                group += c
        elif depth:
            group += c
        else:
            outside += c
    return items + re.findall(r"--[\w-]+(?: [A-Z]\w*)?", outside)


# The font macros of man pages: these join their arguments with blanks, the
# others (.BI, .RB, ...) alternate fonts and join them without.
JOINED_WITH_BLANKS = {"B", "I", "R", "SM"}
ALTERNATING = {"BI", "IB", "BR", "RB", "IR", "RI"}


def roff_line(line):
    """A man page's line as the text it shows, or None for a request that shows
    no text of its own (.TP, .PP, ...)."""
    if line.startswith("."):
        name, _, rest = line[1:].partition(" ")
        args = [a or b for a, b in re.findall(r'"([^"]*)"|(\S+)', rest)]
        if name in JOINED_WITH_BLANKS:
            line = " ".join(args)
        elif name in ALTERNATING:
            line = "".join(args)
        else:
            return None
    line = re.sub(r"\\f[BIRP]", "", line)
    return line.replace("\\-", "-").replace("\\e", "\\").replace("\\&", "").replace("\\%", "")


def man_sections(text):
    """The sections of a man page by their .SH names, each as its source lines."""
    sections, name = {}, None
    for line in text.split("\n"):
        if line.startswith(".SH "):
            name = line[4:].strip('"')
            sections[name] = []
        elif name:
            sections[name].append(line)
    return sections


def man_tags(lines):
    """The tags of a section's .TP paragraphs, as shown."""
    return [roff_line(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line == ".TP"]


def man_synopsis(lines):
    shown = [roff_line(line) for line in lines]
    return " ".join(line for line in shown if line)


class WingloadUsage(unittest.TestCase):
    def test_each_copy_is_what_wingload_prints(self):
        printed = wingload_usage()
        self.assertEqual(USAGE, printed, "tests/support/texts.py")
        for name, blocks in USAGE_COPIES.items():
            with self.subTest(name):
                found = [b for b in blocks(read(name)) if USAGE_MARK in b]
                self.assertEqual(found, [printed])

    def test_no_other_document_holds_a_copy(self):
        # A copy elsewhere would go unchecked: it belongs in USAGE_COPIES.
        for name in documents():
            if name not in USAGE_COPIES:
                with self.subTest(name):
                    self.assertNotIn(USAGE_MARK, read(name))


# The escapes of C string literals that wingload's messages use.
C_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"', "'": "'", "0": "\0"}


def c_literals(code):
    """The string literals of C++ source, adjacent ones joined, escapes undone;
    comments and character literals skipped."""
    found, at, joined = [], 0, False
    while at < len(code):
        if code.startswith("//", at):
            end = code.find("\n", at)
            at = len(code) if end < 0 else end
        elif code.startswith("/*", at):
            at = code.index("*/", at) + 2
        elif code[at] in "'\"":
            quote, text, at = code[at], "", at + 1
            while code[at] != quote:
                if code[at] == "\\":
                    hex_digits = re.match(r"x([0-9A-Fa-f]+)", code[at + 1:])
                    if hex_digits:
                        text += chr(int(hex_digits.group(1), 16))
                        at += 1 + len(hex_digits.group(0))
                        continue
                    text += C_ESCAPES.get(code[at + 1], code[at + 1])
                    at += 2
                else:
                    text += code[at]
                    at += 1
            at += 1
            if quote == '"':
                if joined:
                    found[-1] += text
                else:
                    found.append(text)
                joined = True
            continue
        elif not code[at].isspace():
            joined = False
        at += 1
    return found


def call_spans(code, opening):
    """The text of each call whose start matches the regular expression opening
    (up to its "(" and maybe beyond), to its closing parenthesis."""
    spans = []
    for match in re.finditer(opening, code):
        depth, at = 0, code.index("(", match.start())
        while True:
            depth += {"(": 1, ")": -1}.get(code[at], 0)
            if depth == 0:
                break
            at += 1
        spans.append(code[match.start():at + 1])
    return spans


def function_body(code, name):
    """The body of the function name defined in code, or "" when code defines none."""
    definition = re.search(r"\b%s\([^;]*\)\s*$" % name, code, re.M)
    if not definition:
        return ""
    start = code.index("{", definition.end())
    depth, at = 0, start
    while True:
        depth += {"{": 1, "}": -1}.get(code[at], 0)
        if depth == 0:
            return code[start:at + 1]
        at += 1


# The folders of wingload's sources: the run library, the system glue and the program.
WINGLOAD_FOLDERS = ("run", "platform", "wingload")


def wingload_sources():
    """wingload's .cpp files, in WINGLOAD_FOLDERS."""
    return [os.path.join(SOURCE, folder, name) for folder in WINGLOAD_FOLDERS
            for name in sorted(os.listdir(os.path.join(SOURCE, folder))) if name.endswith(".cpp")]


def windows_sources():
    """wingload's sources in the Windows build, without the POSIX backends."""
    return [path for path in wingload_sources() if not path.endswith("_posix.cpp")]


def wingload_messages(paths):
    """The lines wingload prints, as the formats in its sources: what say(),
    endWith() (a run's ending), formattedMessage() and fprintf(stderr, ...) are
    given, and what the flash file's fault messages hold. The banner, the usage, the progress dots and formats with no text of
    their own ("%s") are left out."""
    formats = []
    for path in paths:
        with open(path, encoding="utf-8") as f:
            code = f.read()
        spans = (call_spans(code, r"\bsay\(") + call_spans(code, r"\bendWith\(")
                 + call_spans(code, r"\bformattedMessage\(")
                 + call_spans(code, r"\bfprintf\(\s*stderr\s*,"))
        spans.append(function_body(code, "flashFileFaultMessage"))
        for span in spans:
            formats += c_literals(span)
    lines = set()
    for text in formats:
        for line in text.split("\n"):
            line = line.strip()
            if re.search(r"[A-Za-z]{2}", line.replace("%s", "").replace("%ld", "").replace("%d", "")):
                lines.add(line)
    known = {line.strip() for line in (BANNER + USAGE).split("\n")}
    return sorted(lines - known)


def device_version_line():
    """The line of the device's reply that wingload shows from the version marker on."""
    with open(os.path.join(SOURCE, "run", "protocol.h"), encoding="utf-8") as f:
        marker = c_literals(re.search(r"kVersionMarker\[\] = (.*);", f.read()).group(1))[0]
    return marker.strip() + " %s"


def format_pattern(line):
    """A printf format line as a regular expression for the way a document shows
    it: a number as N or digits, a text as anything."""
    parts = re.split(r"(%ld|%d|%s)", line)
    return "".join({"%ld": r"(?:N|\d+)", "%d": r"(?:N|\d+)", "%s": ".+"}.get(part, re.escape(part))
                   for part in parts)


def readme_txt_messages(text):
    """The message lines of README.txt's "Messages" section: each line that is
    not an explanation (indented by four) nor blank, without its indent."""
    body = text.split("\nMessages\n--------\n", 1)[1]
    body = re.split(r"\n[^\n]+\n-+\n", body, 1)[0]
    lines = body.strip("\n").split("\n\n", 1)[1].split("\n")  # after the notation
    return [line.strip() for line in lines if line.strip() and not line.startswith("    ")]


class WindowsReadmeMessages(unittest.TestCase):
    """packaging/README-windows.txt.in (the zip's README.txt) lists every message
    that wingload.exe prints, standard error's included, and no other."""

    def setUp(self):
        self.messages = wingload_messages(windows_sources()) + [device_version_line()]
        self.listed = readme_txt_messages(read("packaging/README-windows.txt.in"))

    def test_every_message_is_listed(self):
        for message in self.messages:
            with self.subTest(message):
                pattern = format_pattern(message)
                self.assertTrue(any(re.fullmatch(pattern, line) for line in self.listed),
                                "README.txt does not list %r" % message)

    def test_every_listed_message_is_the_programs(self):
        patterns = [format_pattern(message) for message in self.messages]
        for line in self.listed:
            with self.subTest(line):
                line = line.replace("@PROJECT_VERSION@", "0.0.0")
                self.assertTrue(any(re.fullmatch(p, line) for p in patterns),
                                "wingload prints no message %r" % line)

    def test_the_sources_are_read(self):
        # A change of how the sources print must not leave the check empty.
        for message in ("No device found.", "flash complete!!!",
                        "wingload: %s: in use by another program.",
                        "flash file line %ld holds lower-case hex digits."):
            self.assertIn(message, self.messages)


# Man page entries that show the device's own answer, which wingload passes on.
DEVICE_TEXTS = ("main code version : ",)
# printf conversions, and a placeholder of the documentation: any one word.
CONVERSION = re.compile(r"%l?[sd]")


def program_messages():
    """wingload's messages as its sources hold them, conversions kept: each line
    of what say(), endWith(), formattedMessage() and fprintf(stderr, ...) are
    given, and of the flash file's fault messages, that holds a word; indented
    hint lines, the banner and the usage left out."""
    banner_and_usage = set(BANNER.split("\n") + USAGE.split("\n"))
    messages = set()
    for path in wingload_sources():
        with open(path, encoding="utf-8") as f:
            code = f.read()
        spans = [span for call in (r"\bsay\(", r"\bendWith\(", r"\bformattedMessage\(",
                                   r"\bfprintf\(\s*stderr\s*,")
                 for span in call_spans(code, call)]
        spans.append(function_body(code, "flashFileFaultMessage"))
        for text in (literal for span in spans for literal in c_literals(span)):
            for line in text.split("\n"):
                if re.search(r"[A-Za-z]{2}", CONVERSION.sub("", line)) and \
                        line not in banner_and_usage and not line.startswith(" "):
                    messages.add(line)
    return messages


def as_pattern(message):
    """A regular expression for the message's printed lines, a word per conversion."""
    return "".join(r"\S+" if CONVERSION.fullmatch(part) else re.escape(part)
                   for part in re.split(r"(%l?[sd])", message))


def man_messages():
    """The tags of the man page's MESSAGES section (.TP and .TQ), as shown."""
    lines = man_sections(read("docs/wingload.1.in"))["MESSAGES"]
    return [roff_line(lines[i + 1]) for i, line in enumerate(lines[:-1])
            if line in (".TP", ".TQ") and not roff_line(lines[i + 1]).startswith(DEVICE_TEXTS)]


class WingloadMessages(unittest.TestCase):
    """Adding a message to wingload means adding it to the man page too."""

    def setUp(self):
        self.program = program_messages()
        self.patterns = {m: re.compile(as_pattern(m)) for m in self.program}

    def test_the_sources_hold_the_messages(self):
        # The extraction itself: messages of each kind it must find.
        for message in ("No device found.", "flash file line %ld holds lower-case hex digits.",
                        "wingload: %s: in use by another program.", "%s failed with code %d",
                        "writing.", "unable to read version information from file"):
            self.assertIn(message, self.program)
        self.assertFalse([m for m in self.program if "Install the udev rule" in m])

    def test_man_page_lists_each_message_of_the_program(self):
        listed = man_messages()
        for message, pattern in sorted(self.patterns.items()):
            with self.subTest(message):
                self.assertTrue([t for t in listed if pattern.fullmatch(t)],
                                "docs/wingload.1.in, MESSAGES, lacks it")

    def test_man_page_lists_no_message_the_program_lacks(self):
        for tag in man_messages():
            with self.subTest(tag):
                self.assertTrue([m for m, p in self.patterns.items() if p.fullmatch(tag)],
                                "no such message in wingload's sources")

    def test_readme_quotes_only_messages_of_the_program(self):
        table = first_table(section(read("README.md"), "## Messages and exit status"))
        self.assertTrue(table)
        for quoted in table:
            with self.subTest(quoted):
                self.assertTrue([m for m, p in self.patterns.items() if p.fullmatch(quoted)])


class SimulatorTexts(unittest.TestCase):
    def setUp(self):
        self.doc = read("docs/simulator.md")
        self.sim_said = program_help(BUILD.sim)

    def test_synopses_are_what_the_programs_print(self):
        for name, program in (("voltwing-sim", BUILD.sim), ("voltwing-pack", BUILD.pack)):
            with self.subTest(name):
                said = program_help(program)
                documented = indented_blocks(section(self.doc, "## " + name))[0]
                self.assertEqual(synopsis(documented, name), synopsis(said, name))
                # A bad option prints the same usage, to standard error.
                self.assertIn(said, program_error(program, "--no-such-option"))

    def test_option_table_holds_the_options_of_the_synopsis(self):
        options = bracketed(" ".join(synopsis(self.sim_said, "voltwing-sim")))
        self.assertEqual(first_table(section(self.doc, "## voltwing-sim")), options)

    def test_fault_table_holds_the_faults_the_simulator_takes(self):
        faults = self.sim_said.split("faults:", 1)[1].split()
        table = self.doc[self.doc.index("`--fault NAME[=VALUE]`, repeatable."):]
        self.assertEqual(first_table(table), faults)


class CommandLineMistakes(unittest.TestCase):
    """wingload-station, voltwing-sim and voltwing-pack read their command lines
    alike: the same mistake gets the same error, "PROGRAM: ERROR" and the usage
    on standard error with status 2, and -h the usage on standard output."""

    # Per program: (the arguments, the error), one row per kind of mistake.
    MISTAKES = {
        "station": [
            (["/f", "x", "--no-such-option"], "unknown option: --no-such-option"),
            (["/f", "x", "stray"], "unexpected argument: stray"),
            (["/f", "x", "--log"], "--log needs a value"),
            (["/f", "x", "--count", "-1"], "bad value for --count: '-1' (a number above 0)"),
            (["--log", "-"], "/f is required"),
        ],
        "sim": [
            (["--no-such-option"], "unknown option: --no-such-option"),
            (["stray"], "unexpected argument: stray"),
            (["--log"], "--log needs a value"),
            (["--erase-ms", "-1"], "bad value for --erase-ms: '-1' (a number up to 600000)"),
        ],
        "pack": [
            (["--version", "1", "a", "b", "--no-such-option"], "unknown option: --no-such-option"),
            (["--version", "1", "a", "b", "stray"], "unexpected argument: stray"),
            (["a", "b", "--version"], "--version needs a value"),
            (["--version", "1", "--record-size", "-1", "a", "b"],
             "bad value for --record-size: '-1' (a number from 1 to 4390)"),
            (["a", "b"], "--version is required"),
            (["--version", "1", "a"], "OUT is required"),
        ],
    }

    def test_the_same_mistake_gets_the_same_error(self):
        programs = {"station": BUILD.program("wingload-station"), "sim": BUILD.sim,
                    "pack": BUILD.pack}
        for key, rows in self.MISTAKES.items():
            name = os.path.basename(programs[key])
            usage = program_help(programs[key])
            for args, error in rows:
                with self.subTest(name, args=args):
                    said = program_error(programs[key], *args)
                    self.assertEqual(said, "%s: %s\n%s" % (name, error, usage))
            with self.subTest(name, args=["-h"]):
                helped = subprocess.run([programs[key], "-h"], capture_output=True, text=True,
                                        stdin=subprocess.DEVNULL, timeout=30)
                self.assertEqual((helped.returncode, helped.stdout.replace("usage: ", "")),
                                 (0, usage))


class ToolManPages(unittest.TestCase):
    """docs/voltwing-sim.1.in and docs/voltwing-pack.1.in: the synopsis and the
    options (and the simulator's faults) are those of the program's usage."""

    def test_synopsis_and_options_are_the_usage(self):
        for name, said in (("voltwing-sim", program_error(BUILD.sim, "--no-such-option")),
                           ("voltwing-pack", program_error(BUILD.pack))):
            with self.subTest(name):
                page = man_sections(read("docs/%s.1.in" % name))
                usage = " ".join(synopsis(said, name))
                self.assertEqual(man_synopsis(page["SYNOPSIS"]).split(), usage.split())
                self.assertEqual(man_tags(page["OPTIONS"]), usage_options(usage))

    def test_fault_list_holds_the_faults_the_simulator_takes(self):
        faults = program_error(BUILD.sim, "--no-such-option").split("faults:", 1)[1].split()
        page = man_sections(read("docs/voltwing-sim.1.in"))
        self.assertEqual(man_tags(page["FAULTS"]), faults)


if __name__ == "__main__":
    run_harness(unittest_main)
