// The Linux search: USB serial ports of a product found in a sysfs tree.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "discovery/discovery.h"

namespace discovery {

// Ports ("/dev/" + DEVNAME, else the tty's own name) of every entry of
// <root>/class/tty whose USB device has this vendor and product id, each located
// by its USB device directory's name (1-1.3), with the serial attribute found
// there: the ttys of interface 0 first, then the rest, each group in natural
// order of tty name.
// The climb from a tty's device to its USB interface and device stays inside root.
PortList findSysfsPorts(const std::string& root, std::uint16_t vendorId, std::uint16_t productId);

// What tells an entry of class/tty made anew from the one there before: the
// entry itself (its link), not what it leads to.
struct EntryStamp {
    std::uint64_t inode = 0;
    std::int64_t changeNs = 0;  // its change time
};

inline bool operator==(const EntryStamp& a, const EntryStamp& b)
{
    return a.inode == b.inode && a.changeNs == b.changeNs;
}

// Reads the stamp of the entry at path; false when there is none.
using StampReader = bool (*)(const std::string& path, EntryStamp& stamp);

// The stamp lstat gives (Linux: discovery_sysfs.cpp).
bool linkStamp(const std::string& path, EntryStamp& stamp);

// The same search, made again and again (the station, ten times a second), for
// several products at once. It keeps what it read of each class/tty entry and
// reads an entry again only when its stamp has changed: the kernel makes a
// device's entries anew at each plug-in, and nothing in them changes while the
// device stays (its ids and serial number are its own). One stat a poll for
// each entry, of a short path, where reading one resolves a long one.
class SysfsSearch {
public:
    SysfsSearch(std::string root, StampReader readStamp);
    ~SysfsSearch();
    SysfsSearch(const SysfsSearch&) = delete;
    SysfsSearch& operator=(const SysfsSearch&) = delete;

    // The ports of each of productIds, each list as findSysfsPorts gives it.
    std::map<std::uint16_t, PortList> find(std::uint16_t vendorId,
                                           const std::vector<std::uint16_t>& productIds);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Natural order of names: digit runs compare as numbers (ttyUSB2 before ttyUSB10).
bool naturalLess(const std::string& a, const std::string& b);

}  // namespace discovery
