// The registry search: the port names that the USB serial driver recorded
// for a product under HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Enum\USB,
// and those that the vendor's own driver recorded under Enum\FTDIBUS.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "discovery/discovery.h"

namespace discovery {

// An open registry key as the walk sees it; each backend maps it to its own handle.
using RegistryKey = std::uintptr_t;

// The registry calls the walk makes, one for one with the Windows API.
class Registry {
public:
    virtual ~Registry() = default;
    // The predefined key HKEY_LOCAL_MACHINE (never closed).
    virtual RegistryKey localMachine() = 0;
    // RegOpenKeyExA with KEY_READ.
    virtual bool openKeyRead(RegistryKey parent, const std::string& path, RegistryKey& key) = 0;
    // RegOpenKeyA, which takes no access mask.
    virtual bool openKey(RegistryKey parent, const std::string& path, RegistryKey& key) = 0;
    // RegEnumKeyExA: nameLength is the buffer's size in characters on entry and
    // the name's length without its zero on success.
    virtual bool enumSubKey(RegistryKey key, std::uint32_t index, char* name,
                            std::uint32_t& nameLength) = 0;
    // RegQueryValueExA: size is the buffer's size on entry and the value's size in
    // bytes on success; a value larger than the buffer fails.
    virtual bool queryValue(RegistryKey key, const std::string& valueName, std::uint8_t* data,
                            std::uint32_t& size) = 0;
    // RegEnumValueA: the value at index, its name (nameLength as enumSubKey's)
    // and its data (size as queryValue's); a name or data too large fails.
    virtual bool enumValue(RegistryKey key, std::uint32_t index, char* name,
                           std::uint32_t& nameLength, std::uint8_t* data, std::uint32_t& size) = 0;
    // RegCloseKey.
    virtual void closeKey(RegistryKey key) = 0;
};

// The Windows registry; only the Windows build defines it.
std::unique_ptr<Registry> makeSystemRegistry();

// The ports recorded for the product: the interface-0 key's instances, then
// the whole device's, each in the reverse of the registry's order; then the ports
// of its FTDIBUS instances not named already, the first channel's (A) before the
// others', each group in reverse order too. Unchecked. Each is located by its USB
// instance's LocationInformation; an FTDIBUS port by that of the USB instance
// its FTDIBUS instance's name embeds. Each carries the serial number its USB
// instance's id gives (isSerialNumberId): a device key's instance's own name;
// for an interface-0 instance, the name of the device's instance whose
// ParentIdPrefix its id begins with; for an FTDIBUS port, the id of the USB
// instance that its name embeds.
PortList findRegistryPorts(Registry& registry, std::uint16_t productId);

// True when Windows named a USB instance by its device's serial number: it
// does so for a device that reports one, and otherwise makes up an id of its
// own from the port, which holds '&' (6&1824F623&0&2).
bool isSerialNumberId(const std::string& instanceId);

// The port names that the serial device map (HARDWARE\DEVICEMAP\SERIALCOMM)
// lists: the ports whose device is present now. Each is a value whose data is
// the name (COM7); the value names are the drivers' (\Device\USBSER000).
std::vector<std::string> readSerialDeviceMap(Registry& registry);

// The ports whose name (in any case) is among mapped, in their order.
PortList keepMapped(const PortList& ports, const std::vector<std::string>& mapped);

// The port of every instance below one device key that names one, in the
// registry's order, located by the instance's LocationInformation.
PortList listInstancePorts(Registry& registry, RegistryKey deviceKey);

// The instance's "Device Parameters\PortName" text, or empty.
std::string readPortName(Registry& registry, RegistryKey instanceKey);

// The instance's "LocationInformation" text (such as Port_#0003.Hub_#0001), or empty.
std::string readLocation(Registry& registry, RegistryKey instanceKey);

}  // namespace discovery
