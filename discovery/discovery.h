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
    // The USB serial number of the device, where it reports one: the sysfs USB
    // device's serial attribute on Linux, the USB instance's id on Windows.
    // Empty when unknown.
    std::string serial = "";
};

inline bool operator==(const PortEntry& a, const PortEntry& b)
{
    return a.name == b.name && a.location == b.location && a.serial == b.serial;
}

inline bool operator!=(const PortEntry& a, const PortEntry& b)
{
    return !(a == b);
}

inline std::ostream& operator<<(std::ostream& out, const PortEntry& entry)
{
    out << entry.name << "@" << entry.location;
    return entry.serial.empty() ? out : out << "#" << entry.serial;
}

// Ordered ports; users try them in this order and take the first that opens.
using PortList = std::vector<PortEntry>;

// Ports recorded for the product, unchecked (the registry on Windows, sysfs on Linux).
PortList findDevicePorts(std::uint16_t productId);

// The ports among these whose device the system lists as plugged in now, in
// their order, without opening any (opening a port toggles its modem lines,
// which some boards take as a reset). On Linux every port the device tree
// lists is there; on Windows, whose registry goes on recording a device's ports
// after it has been unplugged, those that the serial device map
// (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM) names: a port's driver
// adds it there when its device starts and removes it when the device goes.
PortList presentPorts(const PortList& ports);

}  // namespace discovery
