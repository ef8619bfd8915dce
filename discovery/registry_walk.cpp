// The registry search over the Registry interface.
#include "discovery/registry_walk.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "wingload_config.h"

namespace discovery {

namespace {

const char kControlSetPath[] = "SYSTEM\\CurrentControlSet\\";
const char kUsbEnumPath[] = "Enum\\USB\\";
const char kFtdiBusEnumPath[] = "Enum\\FTDIBUS\\";
const char kParametersPath[] = "Device Parameters\\";
const char kPortNameValue[] = "PortName";
const char kLocationValue[] = "LocationInformation";
const char kParentPrefixValue[] = "ParentIdPrefix";
const char kDeviceMapPath[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM\\";
const char kDeviceKeyFormat[] = "Vid_%04x&Pid_%04x\\";
const char kInterfaceZeroKeyFormat[] = "Vid_%04x&Pid_%04x&Mi_00\\";
constexpr std::uint32_t kKeyNameSize = 256;
constexpr std::uint32_t kPortNameSize = 100;
constexpr std::uint32_t kLocationSize = 256;

std::string deviceKeyName(const char* format, std::uint16_t productId)
{
    char name[64];
    std::snprintf(name, sizeof name, format, static_cast<unsigned>(kVendorId),
                  static_cast<unsigned>(productId));
    return name;
}

// A value's text up to its first zero byte, within the bytes returned, whatever
// its type; empty when it is missing or larger than size bytes.
std::string readText(Registry& registry, RegistryKey key, const char* valueName, std::uint32_t size)
{
    std::uint8_t value[kLocationSize];
    std::uint32_t length = size < sizeof value ? size : sizeof value;
    if (!registry.queryValue(key, valueName, value, length)) {
        return std::string();
    }
    std::uint32_t end = 0;
    while (end < length && end < sizeof value && value[end] != 0) {
        ++end;
    }
    return std::string(reinterpret_cast<const char*>(value), end);
}

// Registry names compare without regard to case (ASCII letters here).
bool startsWithNoCase(const std::string& name, const char* prefix)
{
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= name.size() || std::tolower(static_cast<unsigned char>(name[i])) !=
                                    std::tolower(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

// Calls visit(name, key) for each instance key below a device key that opens,
// in the registry's order, and closes the key after. Stops at the first failed
// enumeration: no more subkeys, or a name too long for the buffer.
template <typename Visit>
void forEachInstance(Registry& registry, RegistryKey deviceKey, Visit visit)
{
    char name[kKeyNameSize];
    for (std::uint32_t index = 0;; ++index) {
        std::uint32_t nameLength = kKeyNameSize;
        if (!registry.enumSubKey(deviceKey, index, name, nameLength)) {
            return;
        }
        const std::string instance(name, nameLength);
        RegistryKey instanceKey = 0;
        if (!registry.openKeyRead(deviceKey, instance, instanceKey)) {
            continue;
        }
        visit(instance, instanceKey);
        registry.closeKey(instanceKey);
    }
}

// The ports of the instances below a device key, in the registry's order, and
// beside each the name of its instance.
PortList listInstances(Registry& registry, RegistryKey deviceKey,
                       std::vector<std::string>* instanceNames)
{
    PortList ports;
    forEachInstance(registry, deviceKey, [&](const std::string& instance, RegistryKey instanceKey) {
        std::string portName = readPortName(registry, instanceKey);
        if (!portName.empty()) {
            ports.push_back({portName, readLocation(registry, instanceKey)});
            if (instanceNames != nullptr) {
                instanceNames->push_back(instance);
            }
        }
    });
    return ports;
}

// A composite device's interfaces are named by the ParentIdPrefix that the
// device's instance records (7&2A3B4C5D&0 gives 7&2A3B4C5D&0&0000): each such
// prefix with "&", and the instance's name, among the product's device key.
std::vector<std::pair<std::string, std::string>> parentPrefixes(Registry& registry,
                                                                RegistryKey usbKey,
                                                                std::uint16_t productId)
{
    std::vector<std::pair<std::string, std::string>> parents;
    RegistryKey deviceKey = 0;
    if (!registry.openKeyRead(usbKey, deviceKeyName(kDeviceKeyFormat, productId), deviceKey)) {
        return parents;
    }
    forEachInstance(registry, deviceKey, [&](const std::string& instance, RegistryKey instanceKey) {
        const std::string prefix =
            readText(registry, instanceKey, kParentPrefixValue, kLocationSize);
        if (!prefix.empty()) {
            parents.emplace_back(prefix + "&", instance);
        }
    });
    registry.closeKey(deviceKey);
    return parents;
}

// Appends the port names of the device key format (below Enum\USB) in reverse
// order, each with the serial number of its instance, or for an interface-0
// key of the device's instance; a key that does not open adds nothing.
void appendDevicePorts(Registry& registry, RegistryKey usbKey, const char* format,
                       std::uint16_t productId, PortList* result)
{
    RegistryKey deviceKey = 0;
    if (!registry.openKeyRead(usbKey, deviceKeyName(format, productId), deviceKey)) {
        return;
    }
    std::vector<std::string> instances;
    PortList ports = listInstances(registry, deviceKey, &instances);
    registry.closeKey(deviceKey);
    const bool interfaceKey = format == kInterfaceZeroKeyFormat;
    const auto parents = interfaceKey && !ports.empty()
                             ? parentPrefixes(registry, usbKey, productId)
                             : std::vector<std::pair<std::string, std::string>>();
    for (std::size_t i = 0; i < ports.size(); ++i) {
        std::string device = interfaceKey ? std::string() : instances[i];
        for (const auto& [prefix, parent] : parents) {
            if (startsWithNoCase(instances[i], prefix.c_str())) {
                device = parent;
                break;
            }
        }
        if (isSerialNumberId(device)) {
            ports[i].serial = device;
        }
    }
    result->insert(result->end(), ports.rbegin(), ports.rend());
}

bool containsName(const PortList& ports, const std::string& name)
{
    return std::find_if(ports.begin(), ports.end(), [&name](const PortEntry& entry) {
               return entry.name == name;
           }) != ports.end();
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The location and serial number of the USB instance that an FTDIBUS instance
// belongs to (empty when it is not found). Its name
// is VID_0403+PID_xxxx+<USB instance id><channel letter>: the id is the chip's
// serial number (FT1A2B3C), or for a chip without one the id Windows derives
// from the port (6&1824F623&0&2), which may stand without a letter. The id with
// a last letter cut off is tried first, then the whole rest of the name, below
// the product's USB device key and then its interface-0 key.
PortEntry ftdiBusInstance(Registry& registry, RegistryKey controlSet,
                          const std::string& instanceName, std::size_t prefixLength,
                          std::uint16_t productId)
{
    const std::string rest = instanceName.substr(prefixLength);
    std::vector<std::string> ids;
    if (rest.size() > 1 && isLetter(rest.back())) {
        ids.push_back(rest.substr(0, rest.size() - 1));
    }
    if (!rest.empty()) {
        ids.push_back(rest);
    }
    for (const std::string& id : ids) {
        for (const char* format : {kDeviceKeyFormat, kInterfaceZeroKeyFormat}) {
            RegistryKey usbInstance = 0;
            if (!registry.openKeyRead(controlSet,
                                      kUsbEnumPath + deviceKeyName(format, productId) + id,
                                      usbInstance)) {
                continue;
            }
            PortEntry found;
            found.location = readLocation(registry, usbInstance);
            registry.closeKey(usbInstance);
            found.serial = isSerialNumberId(id) ? id : std::string();
            return found;
        }
    }
    return PortEntry();
}

// The ports that the vendor's own driver records for its chips' channels, as
// Enum\FTDIBUS\VID_0403+PID_xxxx+<serial><channel letter>\<nnnn>\Device Parameters:
// the first channel's (letter A), then the other channels', each group in the
// reverse of the registry's order. Names already in result are not added again.
void appendFtdiBusPorts(Registry& registry, RegistryKey controlSet, std::uint16_t productId,
                        PortList* result)
{
    RegistryKey busKey = 0;
    if (!registry.openKeyRead(controlSet, kFtdiBusEnumPath, busKey)) {
        return;
    }
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "VID_%04X+PID_%04X+", static_cast<unsigned>(kVendorId),
                  static_cast<unsigned>(productId));
    PortList firstChannel;
    PortList otherChannels;
    char name[kKeyNameSize];
    for (std::uint32_t index = 0;; ++index) {
        std::uint32_t nameLength = kKeyNameSize;
        if (!registry.enumSubKey(busKey, index, name, nameLength)) {
            break;
        }
        const std::string instanceName(name, nameLength);
        if (!startsWithNoCase(instanceName, prefix)) {
            continue;
        }
        RegistryKey instanceKey = 0;
        if (!registry.openKeyRead(busKey, instanceName, instanceKey)) {
            continue;
        }
        PortList ports = listInstancePorts(registry, instanceKey);
        registry.closeKey(instanceKey);
        if (ports.empty()) {
            continue;
        }
        const PortEntry usb =
            ftdiBusInstance(registry, controlSet, instanceName, std::strlen(prefix), productId);
        for (PortEntry& port : ports) {
            port.location = usb.location;
            port.serial = usb.serial;
        }
        const char channel = instanceName.size() > std::strlen(prefix) ? instanceName.back() : '\0';
        PortList& group = (channel == 'A' || channel == 'a') ? firstChannel : otherChannels;
        group.insert(group.end(), ports.begin(), ports.end());
    }
    registry.closeKey(busKey);
    const PortList usbPorts = *result;
    for (const PortList* group : {&firstChannel, &otherChannels}) {
        for (auto it = group->rbegin(); it != group->rend(); ++it) {
            if (!containsName(usbPorts, it->name)) {
                result->push_back(*it);
            }
        }
    }
}

}  // namespace

PortList findRegistryPorts(Registry& registry, std::uint16_t productId)
{
    PortList result;
    RegistryKey controlSet = 0;
    if (!registry.openKeyRead(registry.localMachine(), kControlSetPath, controlSet)) {
        return result;
    }
    RegistryKey usbKey = 0;
    if (registry.openKey(controlSet, kUsbEnumPath, usbKey)) {
        // Interface 0 of a composite device first, then the device as a whole.
        appendDevicePorts(registry, usbKey, kInterfaceZeroKeyFormat, productId, &result);
        appendDevicePorts(registry, usbKey, kDeviceKeyFormat, productId, &result);
        registry.closeKey(usbKey);
    }
    // Under the vendor's own driver the USB key holds no port: its channels' records.
    appendFtdiBusPorts(registry, controlSet, productId, &result);
    registry.closeKey(controlSet);
    return result;
}

PortList listInstancePorts(Registry& registry, RegistryKey deviceKey)
{
    return listInstances(registry, deviceKey, nullptr);
}

bool isSerialNumberId(const std::string& instanceId)
{
    return !instanceId.empty() && instanceId.find('&') == std::string::npos;
}

std::vector<std::string> readSerialDeviceMap(Registry& registry)
{
    std::vector<std::string> names;
    RegistryKey map = 0;
    if (!registry.openKeyRead(registry.localMachine(), kDeviceMapPath, map)) {
        return names;  // no serial port present at all
    }
    char valueName[kKeyNameSize];
    std::uint8_t data[kPortNameSize];
    for (std::uint32_t index = 0;; ++index) {
        std::uint32_t nameLength = kKeyNameSize;
        std::uint32_t size = sizeof data;
        if (!registry.enumValue(map, index, valueName, nameLength, data, size)) {
            break;
        }
        std::uint32_t end = 0;
        while (end < size && data[end] != 0) {
            ++end;
        }
        if (end > 0) {
            names.emplace_back(reinterpret_cast<const char*>(data), end);
        }
    }
    registry.closeKey(map);
    return names;
}

PortList keepMapped(const PortList& ports, const std::vector<std::string>& mapped)
{
    // Ten times a second for every port the station watches: one look-up each.
    auto upper = [](std::string name) {
        for (char& c : name) {
            c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        return name;
    };
    std::set<std::string> names;
    for (const std::string& name : mapped) {
        names.insert(upper(name));
    }
    PortList kept;
    for (const PortEntry& port : ports) {
        if (names.count(upper(port.name)) != 0) {
            kept.push_back(port);
        }
    }
    return kept;
}

std::string readPortName(Registry& registry, RegistryKey instanceKey)
{
    RegistryKey parameters = 0;
    if (!registry.openKeyRead(instanceKey, kParametersPath, parameters)) {
        return std::string();
    }
    std::string portName = readText(registry, parameters, kPortNameValue, kPortNameSize);
    registry.closeKey(parameters);
    return portName;
}

std::string readLocation(Registry& registry, RegistryKey instanceKey)
{
    return readText(registry, instanceKey, kLocationValue, kLocationSize);
}

}  // namespace discovery
