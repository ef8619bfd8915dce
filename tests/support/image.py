"""The image the tests flash, and the check of what the simulator flashed."""


def test_image(size):
    """size bytes of a pattern with no short period."""
    return bytes((i * 7 + (i >> 8) + (i >> 16)) & 0xFF for i in range(size))


def flashed_problem(path, source):
    """None when the simulator's flash image at path (written at "tbx\\n") holds
    source at its start and nothing but erased bytes (0xFF) after it, and is
    larger than source; otherwise what is wrong."""
    try:
        with open(path, "rb") as f:
            flashed = f.read()
    except OSError:
        return "no flashed image at %s" % path
    rest = flashed[len(source):]
    if flashed[:len(source)] != source or not rest or rest != b"\xff" * len(rest):
        return "flashed image differs from the source (%d bytes)" % len(flashed)
    return None
