"""Several devices and several runs of wingload at once, one run per device.

Device k (from 1) reports version 2.00.000k; flash file k is version 2.0k.0000
of an image of its own. Every file is newer than every device, so each run
updates the device it checked, whichever that is: the run's output names the
device's version ("main code version : 2.00.000k"), and that device must end
with the run's image and no other device with it.
"""
import re
import subprocess

from support.image import flashed_problem, test_image
from support.texts import TBI, WAIT, ati, expected_regex, full, version

IMAGE_BYTES = 3000
RECORD_SIZE = 512


def device_version(k):
    return "2.00.%04d" % k


def file_version(k):
    return "2.%02d.0000" % k


def image(k):
    """The image of flash file k: the test image, its first bytes made its own."""
    data = bytearray(test_image(IMAGE_BYTES))
    data[:16] = ("image %d" % k).encode().ljust(16, b".")
    return bytes(data)


def make_files(pack, directory, count):
    """Flash files 1..count in directory; returns their paths, in order."""
    paths = []
    for k in range(1, count + 1):
        source = "%s/several%d.bin" % (directory, k)
        with open(source, "wb") as f:
            f.write(image(k))
        paths.append("%s/several%d.flash" % (directory, k))
        subprocess.run([pack, "--version", file_version(k), "--record-size", str(RECORD_SIZE),
                        source, paths[-1]], check=True)
    return paths


def records():
    return -(-IMAGE_BYTES // RECORD_SIZE)


def checked(text):
    """The number of the device a run's output says it checked, or None."""
    match = re.search(r"main code version : 2\.00\.(\d{4})\r?\n", text)
    return int(match.group(1)) if match else None


def problems(outputs, images, wine=False):
    """outputs: (status, standard output) of the run of each flash file, in order;
    images: the path of each device's flash image once it has finished. Returns
    what is wrong: a run whose output is not a whole update of the device it
    checked, two runs on one device, a device without its run's image."""
    found = []
    taken = {}
    for k, (status, text) in enumerate(outputs, 1):
        device = checked(text)
        pieces = ([version(file_version(k) + "\n"), ati(device_version(device or 0)), WAIT, TBI]
                  + full(records()))
        if status != 1 or not re.fullmatch(expected_regex(pieces, wine), text, re.S):
            found.append("run %d: status %d, output %r" % (k, status, text))
        if device is None:
            continue
        if device in taken:
            found.append("runs %d and %d both checked device %d" % (taken[device], k, device))
        taken[device] = k
    for device, k in sorted(taken.items()):
        problem = flashed_problem(images[device - 1], image(k))
        if problem:
            found.append("device %d (checked by run %d): %s" % (device, k, problem))
    return found
