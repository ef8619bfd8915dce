"""What the simulator's and the packer's tests share: a test case with a folder
of its own, and flash files that voltwing-pack makes."""

import os
import subprocess
import tempfile
import unittest

from support.build import current

PACK = current().pack


def read(path):
    with open(path, "rb") as f:
        return f.read()


class TempDirCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)


def make_flash(case, image, version, size, crlf, address):
    src, out = case.path("image.in"), case.path("image.flash")
    with open(src, "wb") as f:
        f.write(image)
    args = [PACK, "--version", version, "--record-size", str(size), "--address", hex(address)]
    subprocess.run(args + (["--crlf"] if crlf else []) + [src, out], check=True)
    return out
