// Finding the device's serial ports by USB product id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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

// The search of findDevicePorts for every product of the device at once, and
// presentPorts, for a caller that searches again and again (the station, ten
// times a second). On Linux it reads again only the tty entries that the
// kernel has made anew since its last search (SysfsSearch). On Windows it
// reads the serial device map when the registry tells that the map's key has
// changed, and walks the registry again only when the map has (a device plugged
// in or unplugged) or the last walk is kRewalkMs old: a device's records are
// written before its driver lists its port there.
class DeviceSearch {
public:
    static constexpr int kRewalkMs = 2000;

    DeviceSearch();
    ~DeviceSearch();
    DeviceSearch(const DeviceSearch&) = delete;
    DeviceSearch& operator=(const DeviceSearch&) = delete;

    // The ports of each of productIds, each list as findDevicePorts gives it.
    std::map<std::uint16_t, PortList> find(const std::vector<std::uint16_t>& productIds);

    // presentPorts as of the last find.
    PortList present(const PortList& ports) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The ports among these whose device the system lists as plugged in now, in
// their order, without opening any (opening a port toggles its modem lines,
// which some boards take as a reset). On Linux every port the device tree
// lists is there; on Windows, whose registry goes on recording a device's ports
// after it has been unplugged, those that the serial device map
// (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM) names: a port's driver
// adds it there when its device starts and removes it when the device goes.
PortList presentPorts(const PortList& ports);

}  // namespace discovery
