"""voltwing-pack: the flash files it makes from an image, and what it refuses."""

import os
import random
import subprocess
import sys

from sim_case import PACK, TempDirCase, make_flash, read

from support.checks import run_harness, unittest_main
from support.records import hex_decode, record


class Pack(TempDirCase):
    def test_output_decodes_to_the_image(self):
        rng = random.Random(7)
        # (record size, CRLF, address, image length)
        cases = [(1024, False, 0, 5000), (7, True, 0x100, 50), (4390, False, 0, 8781),
                 (16, False, 0, 0), (1, True, 0xFFFFFFFF, 1)]
        for size, crlf, address, length in cases:
            with self.subTest(size=size, crlf=crlf, address=address, length=length):
                image = bytes(rng.randrange(256) for _ in range(length))
                text = read(make_flash(self, image, "2.01.0000", size, crlf, address)).decode()
                end = "\r\n" if crlf else "\n"
                lines = text.split(end)
                self.assertEqual(lines[-1], "")
                lines = lines[:-1]
                self.assertEqual(lines[0], "2.01.0000")
                self.assertEqual(hex_decode(lines[1]), record("E", address))
                got, next_address = b"", address
                for line in lines[2:]:
                    self.assertRegex(line, "^[0-9A-F]+$")
                    data = hex_decode(line)
                    self.assertEqual(sum(data) % 256, 0)
                    payload = data[7:-1]
                    self.assertEqual(data, record("D", next_address, payload))
                    self.assertLessEqual(len(payload), size)
                    self.assertLessEqual(len(line) + len(end), 8799)
                    got += payload
                    next_address += len(payload)
                self.assertEqual(got, image)
                self.assertEqual(len(lines) - 2, -(-length // size))

    def test_bad_arguments(self):
        image = self.path("in.bin")
        with open(image, "wb") as f:
            f.write(b"abc")
        out = self.path("out.flash")
        cases = [
            ["--version", "x" * 19, image, out],
            ["--version", "x" * 18, "--crlf", image, out],
            ["--version", "", image, out],
            ["--version", "1", "--record-size", "0", image, out],
            ["--version", "1", "--record-size", "4391", image, out],
            ["--version", "1", "--address", "0x100000000", image, out],
            ["--version", "1", "--address", "0xFFFFFFFF", image, out],
            ["--version", "1", self.path("missing"), out],
            ["--version", "1", image],
            [image, out],
            ["--version", "1", "--bogus", image, out],
        ]
        for args in cases:
            with self.subTest(args=args):
                run = subprocess.run([PACK] + args, capture_output=True, text=True)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn("voltwing-pack: ", run.stderr)
                self.assertFalse(os.path.exists(out))

    def test_output_over_its_own_image_is_refused(self):
        image = self.path("in.bin")
        with open(image, "wb") as f:
            f.write(b"\x01\x02\x03")
        os.symlink("in.bin", self.path("link.bin"))
        os.link(image, self.path("hard.bin"))
        # The image's own path, another spelling of it, a symbolic link and a hard link to it.
        for out in (image, os.path.join(self.dir, ".", "in.bin"), self.path("link.bin"),
                    self.path("hard.bin")):
            with self.subTest(out=out):
                run = subprocess.run([PACK, "--version", "1", image, out],
                                     capture_output=True, text=True)
                self.assertEqual(run.returncode, 2)
                self.assertIn("voltwing-pack: %s is the same file as the image %s" % (out, image),
                              run.stderr)
                self.assertEqual(read(image), b"\x01\x02\x03")
        # Another file of the same content is no obstacle.
        other = self.path("copy.bin")
        with open(other, "wb") as f:
            f.write(read(image))
        self.assertEqual(subprocess.run([PACK, "--version", "1", image, other]).returncode, 0)
        self.assertTrue(read(other).startswith(b"1\n"))

    def test_examples_are_what_the_script_makes(self):
        examples = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
        subprocess.run([sys.executable, os.path.join(examples, "make-sample.py"), PACK,
                        self.dir], check=True)
        for name in ("sample.bin", "sample.flash"):
            with self.subTest(name):
                self.assertEqual(read(self.path(name)), read(os.path.join(examples, name)))


if __name__ == "__main__":
    run_harness(unittest_main)
