// The registry search over the Registry interface.
#include "discovery/registry_walk.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "wingload_config.h"

namespace discovery {

namespace {

const char kControlSetPath[] = "SYSTEM\\CurrentControlSet\\";
const char kUsbEnumPath[] = "Enum\\USB\\";
const char kFtdiBusEnumPath[] = "Enum\\FTDIBUS\\";
const char kParametersPath[] = "Device Parameters\\";
const char kPortNameValue[] = "PortName";
constexpr std::uint32_t kKeyNameSize = 256;
constexpr std::uint32_t kPortNameSize = 100;

// Appends the port names of the device key format (below Enum\USB) in reverse order;
// a key that does not open adds nothing.
void appendDevicePorts(Registry& registry, RegistryKey usbKey, const char* format,
                       std::uint16_t productId, PortList* result)
{
    char deviceName[64];
    std::snprintf(deviceName, sizeof deviceName, format, static_cast<unsigned>(kVendorId),
                  static_cast<unsigned>(productId));
    RegistryKey deviceKey = 0;
    if (!registry.openKeyRead(usbKey, deviceName, &deviceKey))
        return;
    const PortList ports = listInstancePorts(registry, deviceKey);
    registry.closeKey(deviceKey);
    result->insert(result->end(), ports.rbegin(), ports.rend());
}

// Registry names compare without regard to case (ASCII letters here).
bool startsWithNoCase(const std::string& name, const char* prefix)
{
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= name.size() || std::tolower(static_cast<unsigned char>(name[i])) !=
                                    std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

bool contains(const PortList& ports, const std::string& name)
{
    return std::find(ports.begin(), ports.end(), name) != ports.end();
}

// The ports that the vendor's own driver records for its chips' channels, as
// Enum\FTDIBUS\VID_0403+PID_xxxx+<serial><channel letter>\<nnnn>\Device Parameters:
// the first channel's (letter A), then the other channels', each group in the
// reverse of the registry's order. Names already in result are not added again.
void appendFtdiBusPorts(Registry& registry, RegistryKey controlSet, std::uint16_t productId,
                        PortList* result)
{
    RegistryKey busKey = 0;
    if (!registry.openKeyRead(controlSet, kFtdiBusEnumPath, &busKey))
        return;
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "VID_%04X+PID_%04X+", static_cast<unsigned>(kVendorId),
                  static_cast<unsigned>(productId));
    PortList firstChannel;
    PortList otherChannels;
    char name[kKeyNameSize];
    for (std::uint32_t index = 0;; ++index) {
        std::uint32_t nameLength = kKeyNameSize;
        if (!registry.enumSubKey(busKey, index, name, &nameLength))
            break;
        const std::string instanceName(name, nameLength);
        if (!startsWithNoCase(instanceName, prefix))
            continue;
        RegistryKey instanceKey = 0;
        if (!registry.openKeyRead(busKey, instanceName, &instanceKey))
            continue;
        const PortList ports = listInstancePorts(registry, instanceKey);
        registry.closeKey(instanceKey);
        const char channel = instanceName.size() > std::strlen(prefix) ? instanceName.back() : '\0';
        PortList& group = (channel == 'A' || channel == 'a') ? firstChannel : otherChannels;
        group.insert(group.end(), ports.begin(), ports.end());
    }
    registry.closeKey(busKey);
    const PortList usbPorts = *result;
    for (const PortList* group : {&firstChannel, &otherChannels}) {
        for (auto it = group->rbegin(); it != group->rend(); ++it) {
            if (!contains(usbPorts, *it))
                result->push_back(*it);
        }
    }
}

}  // namespace

PortList findRegistryPorts(Registry& registry, std::uint16_t productId)
{
    PortList result;
    RegistryKey controlSet = 0;
    if (!registry.openKeyRead(registry.localMachine(), kControlSetPath, &controlSet))
        return result;
    RegistryKey usbKey = 0;
    if (registry.openKey(controlSet, kUsbEnumPath, &usbKey)) {
        // Interface 0 of a composite device first, then the device as a whole.
        appendDevicePorts(registry, usbKey, "Vid_%04x&Pid_%04x&Mi_00\\", productId, &result);
        appendDevicePorts(registry, usbKey, "Vid_%04x&Pid_%04x\\", productId, &result);
        registry.closeKey(usbKey);
    }
    // Under the vendor's own driver the USB key holds no port: its channels' records.
    appendFtdiBusPorts(registry, controlSet, productId, &result);
    registry.closeKey(controlSet);
    return result;
}

PortList listInstancePorts(Registry& registry, RegistryKey deviceKey)
{
    PortList ports;
    char name[kKeyNameSize];
    // Stops at the first failure: no more subkeys, or a name too long for the buffer.
    for (std::uint32_t index = 0;; ++index) {
        std::uint32_t nameLength = kKeyNameSize;
        if (!registry.enumSubKey(deviceKey, index, name, &nameLength))
            break;
        RegistryKey instanceKey = 0;
        if (!registry.openKeyRead(deviceKey, std::string(name, nameLength), &instanceKey))
            continue;
        std::string portName = readPortName(registry, instanceKey);
        if (!portName.empty())
            ports.push_back(portName);
        registry.closeKey(instanceKey);
    }
    return ports;
}

std::string readPortName(Registry& registry, RegistryKey instanceKey)
{
    RegistryKey parameters = 0;
    if (!registry.openKeyRead(instanceKey, kParametersPath, &parameters))
        return std::string();
    std::uint8_t value[kPortNameSize];
    std::uint32_t size = sizeof value;
    std::string portName;
    if (registry.queryValue(parameters, kPortNameValue, value, &size)) {
        // The text up to its first zero byte, within the bytes returned; the type is not looked at.
        std::uint32_t length = 0;
        while (length < size && length < sizeof value && value[length] != 0)
            ++length;
        portName.assign(reinterpret_cast<const char*>(value), length);
    }
    registry.closeKey(parameters);
    return portName;
}

}  // namespace discovery
