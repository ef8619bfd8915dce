// Windows: the registry search over the Win32 registry calls.
#include "discovery/discovery.h"

#include <windows.h>

#include <algorithm>

#include "discovery/registry_walk.h"

namespace discovery {

namespace {

// Puts the registry search on the Win32 calls and limits how often it runs. Win32Registry turns
// each call's result into true or false, writing the outputs only on success. A one-off search
// walks the registry every time, while DeviceSearch keeps the last walk and the last serial device
// map in its State. Its find asks MapWatch whether the map may have changed, reads the map again
// if so or if the walk is stale, and present then filters by the map that find left behind.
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

    // nameLength goes in as the room in name, terminating zero included, and comes out as the
    // length without it. A name that does not fit fails like the end of the list does.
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

    // size goes in as the room in data and comes out as the bytes stored, which need not end in a
    // zero byte. A value too large for data gives false and leaves size alone.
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

namespace {

// Tells whether the serial device map may have changed since the last call,
// by the registry's notice on its key: one wait a call while nothing changes.
// Without the key (no serial port at all yet) or its notice, every call says so.
class MapWatch {
public:
    MapWatch() = default;
    ~MapWatch() { close(); }
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // A null key_ means that no watch is set up: the call tries to set one up and returns true
    // whether or not that worked, so the caller reads the map either way.
    bool changed()
    {
        if (key_ == nullptr) {
            open();
            return true;
        }
        // A zero timeout only polls. The event resets itself when a wait succeeds, so one notice
        // is reported once.
        if (WaitForSingleObject(event_, 0) != WAIT_OBJECT_0) {
            return false;
        }
        // Asked again before the map is read: a change from now on is told.
        if (!ask()) {
            close();
        }
        return true;
    }

private:
    void open()
    {
        event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (event_ == nullptr ||
            RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_NOTIFY,
                          &key_) != ERROR_SUCCESS ||
            !ask()) {
            close();
        }
    }
    // One request gives one notice, so it must be made again after each. It covers the key's own
    // values, not its subkeys, and returns at once, leaving event_ to be signalled later.
    bool ask()
    {
        return RegNotifyChangeKeyValue(key_, FALSE,
                                       REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event_,
                                       TRUE) == ERROR_SUCCESS;
    }
    // Closing the key signals the event of a pending request, so the key goes before the event.
    // Both end up null, which makes the next changed() start afresh.
    void close()
    {
        if (key_ != nullptr) {
            RegCloseKey(key_);
            key_ = nullptr;
        }
        if (event_ != nullptr) {
            CloseHandle(event_);
            event_ = nullptr;
        }
    }

    HKEY key_ = nullptr;
    HANDLE event_ = nullptr;
};

}  // namespace

struct DeviceSearch::State {
    MapWatch watch;
    std::vector<std::string> mapped;  // the serial device map as last read, sorted
    std::vector<std::uint16_t> productIds;
    std::map<std::uint16_t, PortList> found;  // the last walk's
    ULONGLONG walkedAt = 0;
    // Kept apart from walkedAt, whose 0 is also a valid tick count.
    bool walked = false;
};

DeviceSearch::DeviceSearch() : state_(std::make_unique<State>())
{
}

DeviceSearch::~DeviceSearch() = default;

std::map<std::uint16_t, PortList> DeviceSearch::find(const std::vector<std::uint16_t>& productIds)
{
    const ULONGLONG now = GetTickCount64();
    // With kRewalkMs at 2000 and a walk at tick 10000, tick 11999 still uses it and tick 12000
    // does not. A different order of the same product ids also counts as a new question.
    const bool stale = !state_->walked || productIds != state_->productIds ||
                       now - state_->walkedAt >= static_cast<ULONGLONG>(kRewalkMs);
    // changed() stands first so that it runs on stale calls too, taking the notice and asking for
    // the next before the map is read below.
    if (!state_->watch.changed() && !stale) {
        return state_->found;
    }
    Win32Registry registry;
    std::vector<std::string> mapped = readSerialDeviceMap(registry);
    // Sorted so that the same names listed in another order do not pass for a change.
    std::sort(mapped.begin(), mapped.end());
    if (stale || mapped != state_->mapped) {
        // Drops products that were asked for last time but not now.
        state_->found.clear();
        for (std::uint16_t productId : productIds) {
            state_->found[productId] = findRegistryPorts(registry, productId);
        }
        state_->productIds = productIds;
        state_->walkedAt = now;
        state_->walked = true;
    }
    state_->mapped.swap(mapped);
    return state_->found;
}

// Filters by the map of the last find, so before any find it returns no ports.
PortList DeviceSearch::present(const PortList& ports) const
{
    return keepMapped(ports, state_->mapped);
}

PortList presentPorts(const PortList& ports)
{
    Win32Registry registry;
    return keepMapped(ports, readSerialDeviceMap(registry));
}

}  // namespace discovery
