"""A build tree as its configure described it: wingload-build.json, written by
cmake/BuildInfo.cmake with the tree's USB ids and the paths of its programs."""
import argparse
import json
import os

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(SOURCE, "examples")
# The sample flash file, a version line, an erase record and data records.
SAMPLE = os.path.join(EXAMPLES, "sample.flash")


def sample_records():
    """The number of data records in the sample flash file."""
    with open(SAMPLE, "rb") as f:
        return len(f.read().splitlines()) - 2


INFO = "wingload-build.json"


class Ids:
    """The USB ids as sysfs and the simulator write them: four lower-case hex digits."""

    def __init__(self, vendor, bootloader, main, alt_main):
        self.vendor, self.bootloader, self.main, self.alt_main = vendor, bootloader, main, alt_main

    def products(self):
        return (self.bootloader, self.main, self.alt_main)


class Build:
    def __init__(self, tree):
        self.tree = os.path.abspath(tree)
        path = os.path.join(self.tree, INFO)
        try:
            with open(path) as f:
                info = json.load(f)
        except OSError as e:
            raise SystemExit("%s: %s (configure the tree first)" % (path, e.strerror))
        self.ids = Ids(**info["ids"])
        self.programs = info["programs"]
        self.win_tree = info["win_build"] or None
        self.vm_tree = info["vm_build"] or None

    def program(self, name):
        if name not in self.programs:
            raise SystemExit("%s builds no %s" % (self.tree, name))
        return self.programs[name]

    @property
    def wingload(self):
        return self.program("wingload")

    @property
    def sim(self):
        return self.program("voltwing-sim")

    @property
    def pack(self):
        return self.program("voltwing-pack")


def current():
    """The tree that ctest runs the test from (WINGLOAD_BUILD, set with PYTHONPATH)."""
    tree = os.environ.get("WINGLOAD_BUILD")
    if not tree:
        raise SystemExit("WINGLOAD_BUILD is not set: give the build tree, e.g. build/native")
    return Build(tree)


def of_program(path):
    """The tree that built the program at path: the nearest folder above it with INFO."""
    here = os.path.dirname(os.path.abspath(path))
    while not os.path.exists(os.path.join(here, INFO)):
        if os.path.dirname(here) == here:
            raise SystemExit("%s is in no configured build tree" % path)
        here = os.path.dirname(here)
    return Build(here)


def driver_arguments(doc, wine=False, cases=False):
    """The argument parser of a test driver, doc its usage: --build, the native
    tree (simulator and wingload); with wine --wine, wingload.exe to run under
    Wine instead; with cases --list and the names of the cases to run."""
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the native build tree")
    if wine:
        parser.add_argument("--wine", help="wingload.exe to run under Wine")
    if cases:
        parser.add_argument("--list", action="store_true", help="print the cases' names")
        parser.add_argument("names", nargs="*", help="the cases to run")
    return parser
