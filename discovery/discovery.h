// Finding the device's serial ports by USB product id.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace discovery {

// One port of the device, and where the device is plugged in.
struct PortEntry {
    std::string name;  // as it is opened: COM7, /dev/ttyUSB0
    // The physical USB port, which a device keeps across its re-plugs, also when
    // its product id changes: the sysfs USB device's name on Linux (1-1.3), the
    // USB instance's LocationInformation on Windows (Port_#0003.Hub_#0001).
    // Empty when unknown.
    std::string location = "";
};

inline bool operator==(const PortEntry& a, const PortEntry& b)
{
    return a.name == b.name && a.location == b.location;
}

inline bool operator!=(const PortEntry& a, const PortEntry& b)
{
    return !(a == b);
}

inline std::ostream& operator<<(std::ostream& out, const PortEntry& entry)
{
    return out << entry.name << "@" << entry.location;
}

// Ordered ports; users try them in this order and take the first that opens.
using PortList = std::vector<PortEntry>;

// Ports recorded for the product, unchecked (the registry on Windows, sysfs on Linux).
PortList findDevicePorts(std::uint16_t productId);

}  // namespace discovery
