// The Linux search: USB serial ports of a product found in a sysfs tree.
#pragma once

#include <cstdint>
#include <string>

#include "discovery/discovery.h"

namespace discovery {

// Ports ("/dev/" + DEVNAME, else the tty's own name) of every entry of
// <root>/class/tty whose USB device has this vendor and product id, each located
// by its USB device directory's name (1-1.3), with the serial attribute found
// there: the ttys of interface 0 first, then the rest, each group in natural
// order of tty name.
// The climb from a tty's device to its USB interface and device stays inside root.
PortList findSysfsPorts(const std::string& root, std::uint16_t vendorId, std::uint16_t productId);

// Natural order of names: digit runs compare as numbers (ttyUSB2 before ttyUSB10).
bool naturalLess(const std::string& a, const std::string& b);

}  // namespace discovery
