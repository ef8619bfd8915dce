// The sysfs search. The shapes it walks, for a usb-serial and a CDC ACM port:
//   class/tty/ttyUSB0 -> ../../devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0
//     device -> ../../../ttyUSB0     (a port directory below the interface)
//   class/tty/ttyACM0 -> ../../devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.0/tty/ttyACM0
//     device -> ../../../1-3:1.0     (the interface itself)
// The interface directory (1-2:1.0) holds bInterfaceNumber; the USB device
// directory above it (1-2) holds idVendor, idProduct and, for a device that
// reports a serial number, serial; its name is the
// physical port: bus 1, port 2 (1-2.4: port 4 of a hub on port 2). The kernel
// gives a device re-plugged at one port the same name, whatever its product id,
// while the tty name may change; devpath alone (2) is the same on every bus.
#include "discovery/sysfs_search.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

namespace discovery {

namespace fs = std::filesystem;

namespace {

struct TtyPort {
    std::string ttyName;
    PortEntry entry;
    bool interfaceZero = false;
    unsigned long vendorId = 0;
    unsigned long productId = 0;
};

// Only regular files are read: opening a FIFO or a device in the tree could block.
bool isFile(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool readFile(const fs::path& path, std::string* text)
{
    if (!isFile(path)) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    // Through read(), which turns a failed read into badbit: an attribute of a
    // device unplugged meanwhile fails with ENODEV, and the streambuf iterators
    // would let that failure out as an exception.
    char chunk[512];
    text->clear();
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        text->append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    return !in.bad();
}

// Hexadecimal text, any case, one trailing line feed allowed.
bool parseHex(std::string text, unsigned long* value)
{
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    if (text.empty() || text.size() > 8) {
        return false;
    }
    unsigned long result = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return false;
        }
        result = result * 16 + static_cast<unsigned long>(digit);
    }
    *value = result;
    return true;
}

bool readHex(const fs::path& path, unsigned long* value)
{
    std::string text;
    return readFile(path, &text) && parseHex(text, value);
}

// True when path is root or lies below it (both canonical).
bool isWithin(const fs::path& path, const fs::path& root)
{
    auto [rootEnd, pathIt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return rootEnd == root.end();
}

// The first line of a text attribute, without its line feed; empty when there is none.
std::string readLine(const fs::path& path)
{
    std::string text;
    if (!readFile(path, &text)) {
        return std::string();
    }
    return text.substr(0, text.find('\n'));
}

// The DEVNAME= line of a uevent file, or empty.
std::string ueventDevName(const fs::path& uevent)
{
    if (!isFile(uevent)) {
        return std::string();
    }
    std::ifstream in(uevent);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 8, "DEVNAME=") == 0) {
            return line.substr(8);
        }
    }
    return std::string();
}

// Fills port when the entry is a port of a USB device.
bool readTty(const fs::path& entry, const fs::path& root, TtyPort* port)
{
    // Most entries are virtual terminals without a device link: one stat passes
    // them over, where resolving the path would read each of its components.
    std::error_code error;
    if (!fs::exists(entry / "device", error)) {
        return false;
    }
    const fs::path device = fs::canonical(entry / "device", error);
    if (error) {
        return false;
    }

    // From the device upward, never above the root:
    // e.g. .../1-2/1-2:1.0/ttyUSB0 -> .../1-2/1-2:1.0 (interface) -> .../1-2 (device).
    fs::path interfaceDir;
    fs::path usbDeviceDir;
    for (fs::path dir = device; isWithin(dir, root); dir = dir.parent_path()) {
        if (interfaceDir.empty() && isFile(dir / "bInterfaceNumber")) {
            interfaceDir = dir;
        }
        if (isFile(dir / "idVendor") && isFile(dir / "idProduct")) {
            usbDeviceDir = dir;
            break;
        }
        if (dir == dir.parent_path()) {
            break;  // the file system's root
        }
    }
    if (usbDeviceDir.empty()) {
        return false;
    }

    if (!readHex(usbDeviceDir / "idVendor", &port->vendorId) ||
        !readHex(usbDeviceDir / "idProduct", &port->productId)) {
        return false;
    }

    unsigned long interfaceNumber = 0;
    port->interfaceZero = !interfaceDir.empty() &&
                          readHex(interfaceDir / "bInterfaceNumber", &interfaceNumber) &&
                          interfaceNumber == 0;
    port->ttyName = entry.filename().string();
    std::string devName = ueventDevName(entry / "uevent");
    port->entry.name = "/dev/" + (devName.empty() ? port->ttyName : devName);
    port->entry.location = usbDeviceDir.filename().string();
    // The kernel publishes serial only for a device that reports a serial number.
    port->entry.serial = readLine(usbDeviceDir / "serial");
    return true;
}

// The ports of the product among ports: the ttys of interface 0 first, then
// the rest, each group in natural order of tty name.
PortList productPorts(const std::vector<const TtyPort*>& ports, std::uint16_t vendorId,
                      std::uint16_t productId)
{
    std::vector<const TtyPort*> found;
    for (const TtyPort* port : ports) {
        if (port->vendorId == vendorId && port->productId == productId) {
            found.push_back(port);
        }
    }
    std::sort(found.begin(), found.end(), [](const TtyPort* a, const TtyPort* b) {
        if (a->interfaceZero != b->interfaceZero) {
            return a->interfaceZero;
        }
        return naturalLess(a->ttyName, b->ttyName);
    });
    PortList result;
    for (const TtyPort* port : found) {
        result.push_back(port->entry);
    }
    return result;
}

}  // namespace

bool naturalLess(const std::string& a, const std::string& b)
{
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t endA = i;
            std::size_t endB = j;
            while (endA < a.size() && isDigit(a[endA])) {
                ++endA;
            }
            while (endB < b.size() && isDigit(b[endB])) {
                ++endB;
            }
            // Compare the runs as numbers: without leading zeros, the longer is larger.
            std::size_t startA = i;
            std::size_t startB = j;
            while (startA + 1 < endA && a[startA] == '0') {
                ++startA;
            }
            while (startB + 1 < endB && b[startB] == '0') {
                ++startB;
            }
            const std::string runA = a.substr(startA, endA - startA);
            const std::string runB = b.substr(startB, endB - startB);
            if (runA.size() != runB.size()) {
                return runA.size() < runB.size();
            }
            if (runA != runB) {
                return runA < runB;
            }
            i = endA;
            j = endB;
        } else {
            if (a[i] != b[j]) {
                return a[i] < b[j];
            }
            ++i;
            ++j;
        }
    }
    if ((i < a.size()) != (j < b.size())) {
        return j < b.size();
    }
    return a < b;  // equal as numbers, such as tty01 and tty1
}

PortList findSysfsPorts(const std::string& rootPath, std::uint16_t vendorId,
                        std::uint16_t productId)
{
    std::error_code error;
    const fs::path root = fs::canonical(rootPath, error);
    if (error) {
        return PortList();
    }
    std::vector<TtyPort> ports;
    fs::directory_iterator entries(root / "class" / "tty", error);
    if (error) {
        return PortList();
    }
    for (const fs::directory_entry& entry : entries) {
        TtyPort port;
        if (readTty(entry.path(), root, &port)) {
            ports.push_back(port);
        }
    }
    std::vector<const TtyPort*> usb;
    for (const TtyPort& port : ports) {
        usb.push_back(&port);
    }
    return productPorts(usb, vendorId, productId);
}

namespace {

// What the search keeps of an entry: the time of its directory, and what it
// read there (port, when usb).
struct Known {
    EntryStamp stamp;
    bool usb = false;
    TtyPort port;
};

}  // namespace

struct SysfsSearch::State {
    std::string root;
    StampReader readStamp = nullptr;
    fs::path canonicalRoot;              // empty until it resolves
    std::map<std::string, Known> known;  // by entry name, as of the last search
};

SysfsSearch::SysfsSearch(std::string root, StampReader readStamp)
    : state_(std::make_unique<State>())
{
    state_->root = std::move(root);
    state_->readStamp = readStamp;
}

SysfsSearch::~SysfsSearch() = default;

std::map<std::uint16_t, PortList> SysfsSearch::find(std::uint16_t vendorId,
                                                    const std::vector<std::uint16_t>& productIds)
{
    std::map<std::uint16_t, PortList> found;
    for (std::uint16_t productId : productIds) {
        found[productId];
    }
    std::error_code error;
    if (state_->canonicalRoot.empty()) {
        state_->canonicalRoot = fs::canonical(state_->root, error);
    }
    const fs::path& root = state_->canonicalRoot;
    fs::directory_iterator entries(root / "class" / "tty", error);
    if (root.empty() || error) {
        state_->known.clear();
        return found;
    }
    std::map<std::string, Known> known;
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        EntryStamp stamp;
        if (!state_->readStamp(entry.path().string(), stamp)) {
            continue;  // gone since the listing
        }
        auto before = state_->known.find(name);
        Known& now = known[name];
        if (before != state_->known.end() && before->second.stamp == stamp) {
            now = std::move(before->second);
        } else {
            now.stamp = stamp;
            now.usb = readTty(entry.path(), root, &now.port);
        }
    }
    state_->known.swap(known);
    std::vector<const TtyPort*> ports;
    for (const auto& entry : state_->known) {
        if (entry.second.usb) {
            ports.push_back(&entry.second.port);
        }
    }
    for (std::uint16_t productId : productIds) {
        found[productId] = productPorts(ports, vendorId, productId);
    }
    return found;
}

}  // namespace discovery
