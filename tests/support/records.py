"""The bootloader's records: the bytes the device takes, and a flash file's
line of them."""


def record(kind, address, payload=b"", checksum_delta=0):
    """Type letter, address (BE32), length (BE16), payload, checksum (the byte that
    makes the sum 0; checksum_delta spoils it)."""
    body = kind.encode() + address.to_bytes(4, "big") + len(payload).to_bytes(2, "big") + payload
    return body + bytes([(-sum(body) + checksum_delta) & 0xFF])


def record_line(kind, address, payload=b""):
    """One record as a flash file holds it: upper-case hex and a line feed."""
    return record(kind, address, payload).hex().upper().encode() + b"\n"


def hex_decode(line):
    """Decodes a flash file line the way the updater does: up to the first
    character that is no upper-case hex digit, an even number of digits."""
    digits = []
    for c in line:
        if c not in "0123456789ABCDEF":
            break
        digits.append(c)
    text = "".join(digits)
    return bytes.fromhex(text[: len(text) // 2 * 2])
