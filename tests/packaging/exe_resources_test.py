"""What Windows reads from wingload.exe itself, parsed from the built file: the
version resource (Explorer's Properties -> Details), the application manifest,
and a PE header without a link time (two builds of one commit give the same bytes).

usage: exe_resources_test.py EXE VERSION LICENSE
"""
import re
import struct
import sys
import xml.etree.ElementTree as ET

from support.checks import fail, passed, run_harness

RT_VERSION = 16
RT_MANIFEST = 24
IMAGE_DIRECTORY_ENTRY_RESOURCE = 2
IMAGE_DIRECTORY_ENTRY_DEBUG = 6

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPAT = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"


class Image:
    """The parts of a PE32+ file that locate its data directories."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            fail("not an MZ executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            fail("no PE signature")
        (_, sections, self.timestamp, _, _, optional_size, _) = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            fail("not a 64-bit (PE32+) image")
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i)
                            for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            (virtual_size, rva, raw_size, raw_offset) = struct.unpack_from(
                "<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return raw + rva - start
        fail("RVA 0x%x lies in no section" % rva)

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)


def resource(image, type_id, name_id):
    """The bytes of resource type_id/name_id (first language), or None."""
    rva, size = image.directory(IMAGE_DIRECTORY_ENTRY_RESOURCE)
    if not size:
        return None
    base = image.offset(rva)
    data = image.data

    def entries(table):
        named, numbered = struct.unpack_from("<HH", data, base + table + 12)
        for i in range(named + numbered):
            yield struct.unpack_from("<II", data, base + table + 16 + 8 * i)

    def child(table, wanted):
        for ident, target in entries(table):
            if wanted is None or (not ident & 0x80000000 and ident == wanted):
                return target
        return None

    level = 0
    for wanted in (type_id, name_id, None):
        target = child(level, wanted)
        if target is None:
            return None
        level = target & 0x7FFFFFFF
        if not target & 0x80000000:
            break
    data_rva, data_size = struct.unpack_from("<II", data, base + level)
    start = image.offset(data_rva)
    return data[start:start + data_size]


def version_node(blob, at):
    """One node of a VS_VERSIONINFO tree: (key, value, children, end)."""
    length, value_length, is_text = struct.unpack_from("<HHH", blob, at)
    end = at + length
    key_at = at + 6
    key_end = key_at
    while blob[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = blob[key_at:key_end].decode("utf-16-le")
    value_at = (key_end + 2 + 3) & ~3
    if is_text:
        value = blob[value_at:value_at + 2 * value_length].decode("utf-16-le").rstrip("\0")
        value_end = value_at + 2 * value_length
    else:
        value = blob[value_at:value_at + value_length]
        value_end = value_at + value_length
    children = []
    at = (value_end + 3) & ~3
    while at < end:
        node = version_node(blob, at)
        children.append(node)
        at = (node[3] + 3) & ~3
    return key, value, children, end


def check_version(blob, version, copyright_line):
    key, fixed, children, _ = version_node(blob, 0)
    if key != "VS_VERSION_INFO" or len(fixed) != 52:
        fail("version resource: root %r with %d bytes of fixed information" % (key, len(fixed)))
    (signature, _, file_ms, file_ls, product_ms, product_ls) = struct.unpack_from("<6I", fixed)
    if signature != 0xFEEF04BD:
        fail("version resource: VS_FIXEDFILEINFO signature 0x%08x" % signature)
    major, minor, patch = (int(part) for part in version.split("."))
    quad = ((major << 16) | minor, patch << 16)
    for what, got in (("file", (file_ms, file_ls)), ("product", (product_ms, product_ls))):
        if got != quad:
            fail("version resource: %s version %d.%d.%d.%d, expected %s.0" % (
                what, got[0] >> 16, got[0] & 0xFFFF, got[1] >> 16, got[1] & 0xFFFF, version))
    strings = {}
    for child_key, _, tables, _ in children:
        if child_key == "StringFileInfo":
            for _, _, values, _ in tables:
                strings.update((name, value) for name, value, _, _ in values)
    print("version strings:", strings)
    wanted = {"FileVersion": version, "ProductVersion": version, "ProductName": "wingload",
              "OriginalFilename": "wingload.exe", "LegalCopyright": copyright_line}
    for name, value in wanted.items():
        if strings.get(name) != value:
            fail("version resource: %s is %r, expected %r" % (name, strings.get(name), value))
    if not strings.get("FileDescription"):
        fail("version resource: no FileDescription")


def check_manifest(blob):
    try:
        root = ET.fromstring(blob)
    except ET.ParseError as error:
        fail("manifest is not well-formed XML: %s" % error)
    if root.tag != ASM_V1 + "assembly" or root.get("manifestVersion") != "1.0":
        fail("manifest root is %s" % root.tag)
    level = root.find("%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel"
                      % (ASM_V3, ASM_V3, ASM_V3, ASM_V3))
    if level is None or level.get("level") != "asInvoker" or level.get("uiAccess") != "false":
        fail("manifest: no requestedExecutionLevel asInvoker without uiAccess")
    listed = {e.get("Id").lower() for e in
              root.findall("%scompatibility/%sapplication/%ssupportedOS" % (COMPAT, COMPAT, COMPAT))}
    missing = [name for guid, name in SUPPORTED_OS.items() if guid not in listed]
    if missing:
        fail("manifest: supportedOS missing for " + ", ".join(missing))
    long_paths = root.find("%sapplication/%swindowsSettings/%slongPathAware"
                           % (ASM_V3, ASM_V3, SETTINGS_2016))
    if long_paths is None or long_paths.text.strip() != "true":
        fail("manifest: longPathAware is not true")


def check_no_timestamps(image):
    """No time in the file header, the debug directory's entries or the resource directory."""
    if image.timestamp:
        fail("PE header holds a link time (0x%08x): link with --no-insert-timestamp"
             % image.timestamp)
    rva, size = image.directory(IMAGE_DIRECTORY_ENTRY_DEBUG)
    for i in range(size // 28):
        # IMAGE_DEBUG_DIRECTORY: Characteristics, TimeDateStamp, ...
        stamp = struct.unpack_from("<I", image.data, image.offset(rva) + 28 * i + 4)[0]
        if stamp:
            fail("PE debug directory entry %d holds a time stamp (0x%08x)" % (i, stamp))
    rva, size = image.directory(IMAGE_DIRECTORY_ENTRY_RESOURCE)
    if size and struct.unpack_from("<I", image.data, image.offset(rva) + 4)[0]:
        fail("the resource directory holds a time stamp")


def main():
    exe, version, license_path = sys.argv[1:4]
    with open(license_path) as f:
        found = re.search(r"^Copyright \(c\) .+$", f.read(), re.M)
    if not found:
        fail("%s holds no copyright line" % license_path)
    with open(exe, "rb") as f:
        image = Image(f.read())
    blob = resource(image, RT_VERSION, 1)
    if blob is None:
        fail("no version resource (type 16, id 1)")
    check_version(blob, version, found.group(0))
    blob = resource(image, RT_MANIFEST, 1)
    if blob is None:
        fail("no application manifest (type 24, id 1)")
    check_manifest(blob)
    check_no_timestamps(image)
    return passed("version resource, manifest, no time stamps")


if __name__ == "__main__":
    run_harness(main)
