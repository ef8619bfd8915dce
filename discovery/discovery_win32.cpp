// Windows: the registry search over the Win32 registry calls.
#include "discovery/discovery.h"

#include <windows.h>

#include "discovery/registry_walk.h"

namespace discovery {

namespace {

HKEY toHandle(RegistryKey key)
{
    return reinterpret_cast<HKEY>(key);
}

RegistryKey toKey(HKEY handle)
{
    return reinterpret_cast<RegistryKey>(handle);
}

class Win32Registry : public Registry {
public:
    RegistryKey localMachine() override { return toKey(HKEY_LOCAL_MACHINE); }

    bool openKeyRead(RegistryKey parent, const std::string& path, RegistryKey& key) override
    {
        HKEY handle = nullptr;
        if (RegOpenKeyExA(toHandle(parent), path.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
            return false;
        }
        key = toKey(handle);
        return true;
    }

    bool openKey(RegistryKey parent, const std::string& path, RegistryKey& key) override
    {
        HKEY handle = nullptr;
        if (RegOpenKeyA(toHandle(parent), path.c_str(), &handle) != ERROR_SUCCESS) {
            return false;
        }
        key = toKey(handle);
        return true;
    }

    bool enumSubKey(RegistryKey key, std::uint32_t index, char* name,
                    std::uint32_t& nameLength) override
    {
        DWORD length = nameLength;
        if (RegEnumKeyExA(toHandle(key), index, name, &length, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS) {
            return false;
        }
        nameLength = length;
        return true;
    }

    bool queryValue(RegistryKey key, const std::string& valueName, std::uint8_t* data,
                    std::uint32_t& size) override
    {
        DWORD length = size;
        if (RegQueryValueExA(toHandle(key), valueName.c_str(), nullptr, nullptr, data, &length) !=
            ERROR_SUCCESS) {
            return false;
        }
        size = length;
        return true;
    }

    bool enumValue(RegistryKey key, std::uint32_t index, char* name, std::uint32_t& nameLength,
                   std::uint8_t* data, std::uint32_t& size) override
    {
        DWORD length = nameLength;
        DWORD dataSize = size;
        if (RegEnumValueA(toHandle(key), index, name, &length, nullptr, nullptr, data, &dataSize) !=
            ERROR_SUCCESS) {
            return false;
        }
        nameLength = length;
        size = dataSize;
        return true;
    }

    void closeKey(RegistryKey key) override { RegCloseKey(toHandle(key)); }
};

}  // namespace

std::unique_ptr<Registry> makeSystemRegistry()
{
    return std::make_unique<Win32Registry>();
}

PortList findDevicePorts(std::uint16_t productId)
{
    Win32Registry registry;
    return findRegistryPorts(registry, productId);
}

PortList presentPorts(const PortList& ports)
{
    Win32Registry registry;
    return keepMapped(ports, readSerialDeviceMap(registry));
}

}  // namespace discovery
