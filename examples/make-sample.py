#!/usr/bin/env python3
"""Makes examples/sample.bin (a 6 KiB firmware image) and its flash file sample.flash.

usage: make-sample.py VOLTWING-PACK [OUTDIR]

The image is deterministic: a small header with the firmware's version string,
then bytes from a fixed linear congruential sequence.
"""

import os
import subprocess
import sys

VERSION = "2.01.0000"
SIZE = 6 * 1024


def sample_image():
    header = b"VOLTWING 2.0 MAIN FIRMWARE\0main code version : " + VERSION.encode() + b"\0"
    header += b"\0" * (64 - len(header))
    body = bytearray()
    state = 0x2F6E2B1
    while len(header) + len(body) < SIZE:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        body.append(state >> 16 & 0xFF)
    return header + bytes(body)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    pack = sys.argv[1]
    out = sys.argv[2] if len(sys.argv) == 3 else os.path.dirname(os.path.abspath(__file__))
    image = os.path.join(out, "sample.bin")
    with open(image, "wb") as f:
        f.write(sample_image())
    subprocess.run([pack, "--version", VERSION, image, os.path.join(out, "sample.flash")],
                   check=True)


if __name__ == "__main__":
    main()
