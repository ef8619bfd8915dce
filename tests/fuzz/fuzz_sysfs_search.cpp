// The sysfs search over small trees built from the input: directories with
// odd and long names, tty entries and device links that point anywhere in the
// tree, outside it, nowhere or at themselves, id and uevent files of any
// content, and directories or dangling links where files belong (entries that
// cannot be read). The search must end, return only /dev/ names of entries of
// class/tty, each located by the name of a USB device directory of the tree,
// and order names consistently.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "discovery/sysfs_search.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "wingload_config.h"

using namespace discovery;

namespace fs = std::filesystem;

namespace {

const char* const kAttributes[] = {"idVendor", "idProduct", "bInterfaceNumber", "uevent", "device"};

// A directory of this process's own, emptied before each input and removed at
// exit. The path is never destroyed, so the exit handler can still use it.
const fs::path& scratch()
{
    static const fs::path* dir = [] {
        std::string pattern = (fs::temp_directory_path() / "wingload-fuzz-sysfs-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        std::atexit([] {
            std::error_code error;
            fs::remove_all(*dir, error);
        });
        return new fs::path(pattern);
    }();
    return *dir;
}

// A name of any bytes but '/' and '\0', not "." or "..", at most 255 bytes.
std::string entryName(FuzzInput& input)
{
    std::uint8_t length = input.byte();
    std::string name = length >= 200 ? std::string(length, 'n') : input.bytes(length % 12);
    for (char& c : name) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    if (name.empty() || name == "." || name == "..") {
        name = "tty" + std::to_string(length);
    }
    return name;
}

// A link target: another directory of the tree (relative, as sysfs links are),
// a path outside it, one that does not exist, or the link itself.
std::string linkTarget(FuzzInput& input, const std::vector<std::string>& dirs,
                       const std::string& linkDir, const std::string& linkName)
{
    std::uint8_t choice = input.byte();
    switch (choice % 6) {
    case 0: return "/";
    case 1: return "no-such-entry";
    case 2: return linkName;  // a loop
    case 3: return "..";
    default: {
        std::string up;
        for (char c : linkDir) {
            if (c == '/') {
                up += "../";
            }
        }
        if (!linkDir.empty()) {
            up += "../";
        }
        const std::string& target = dirs[input.byte() % dirs.size()];
        return target.empty() ? (up.empty() ? "." : up) : up + target;
    }
    }
}

std::string attributeText(FuzzInput& input)
{
    static const char* const kTexts[] = {
        "0403\n", "e7b1\n", "E7B1", "00\n", "01\n", "DEVNAME=ttyUSB7\n", "DEVNAME=\n", ""};
    std::uint8_t choice = input.byte();
    if (choice < 128) {
        return kTexts[choice % 8];
    }
    return input.bytes(choice % 24);
}

void buildTree(FuzzInput& input, const fs::path& root)
{
    std::vector<std::string> dirs = {"", "class/tty", "devices", "devices/usb1/1-2",
                                     "devices/usb1/1-2/1-2:1.0"};
    for (const std::string& dir : dirs) {
        fs::create_directories(root / dir);
    }
    std::error_code error;
    for (int step = 0; step < 24 && !input.empty(); ++step) {
        std::uint8_t op = input.byte();
        const std::string parent = dirs[input.byte() % dirs.size()];
        fs::path at = parent.empty() ? root : root / parent;
        switch (op % 5) {
        case 0: {  // a directory
            std::string name = entryName(input);
            if (fs::create_directory(at / name, error)) {
                dirs.push_back(parent.empty() ? name : parent + "/" + name);
            }
            break;
        }
        case 1: {  // a tty entry
            std::string name = entryName(input);
            std::string target = linkTarget(input, dirs, "class/tty", name);
            fs::create_symlink(target, root / "class/tty" / name, error);
            break;
        }
        case 2: {  // an attribute file
            const char* name = kAttributes[input.byte() % 5];
            std::ofstream(at / name, std::ios::binary) << attributeText(input);
            break;
        }
        case 3: {  // a link where a file or the device link belongs
            const char* name = kAttributes[input.byte() % 5];
            fs::create_symlink(linkTarget(input, dirs, parent, name), at / name, error);
            break;
        }
        default:  // a directory where a file belongs: it cannot be read as one
            fs::create_directory(at / kAttributes[input.byte() % 5], error);
            break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path root = scratch() / "sys";
    std::error_code error;
    fs::remove_all(root, error);
    FuzzInput input(data, size);
    buildTree(input, root);

    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(root / "class/tty", error)) {
        entries.push_back(entry.path().filename().string());
    }

    // The names of the tree's directories (links not followed) that hold both ids.
    std::set<std::string> usbDevices;
    auto holdsIds = [](const fs::path& dir) {
        std::error_code e;
        return fs::is_regular_file(dir / "idVendor", e) &&
               fs::is_regular_file(dir / "idProduct", e);
    };
    if (holdsIds(root)) {
        usbDevices.insert(root.filename().string());
    }
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error) && holdsIds(it->path())) {
            usbDevices.insert(it->path().filename().string());
        }
    }

    PortList ports = findSysfsPorts(root.string(), kVendorId, kMainProductId);
    FUZZ_CHECK(ports.size() <= entries.size());
    for (const PortEntry& port : ports) {
        FUZZ_CHECK(port.name.compare(0, 5, "/dev/") == 0 && port.name.size() > 5);
        // Located by the USB device directory the climb reached.
        FUZZ_CHECK(usbDevices.count(port.location) == 1);
    }
    FUZZ_CHECK(findSysfsPorts(root.string(), kVendorId, kMainProductId) == ports);

    // The order the ports are sorted by must be a strict weak order on these names.
    for (const std::string& a : entries) {
        FUZZ_CHECK(!naturalLess(a, a));
        for (const std::string& b : entries) {
            if (naturalLess(a, b)) {
                FUZZ_CHECK(!naturalLess(b, a));
            }
            for (const std::string& c : entries) {
                if (naturalLess(a, b) && naturalLess(b, c)) {
                    FUZZ_CHECK(naturalLess(a, c));
                }
            }
        }
    }
    return 0;
}
