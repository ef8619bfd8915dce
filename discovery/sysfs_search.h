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

// The same search, made again and again (the station, ten times a second), for
// several products at once. It keeps what it read of each class/tty entry and
// reads an entry again only when the time of its directory has changed: the
// kernel makes a device's entries anew at each plug-in (which takes far longer
// than the file system clock's tick), and nothing in them changes while the
// device stays (its ids and serial number are its own).
class SysfsSearch {
public:
    explicit SysfsSearch(std::string root);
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
