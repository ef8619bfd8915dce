// Registry fakes for the walk: an in-memory registry with the Win32 calls'
// buffer rules, and a wrapper that tracks which keys are open.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "discovery/registry_walk.h"

namespace support {

using discovery::Registry;
using discovery::RegistryKey;

class MemoryRegistry : public Registry {
public:
    struct Node {
        std::string name;
        std::vector<std::unique_ptr<Node>> children;  // enumerated in this order
        std::map<std::string, std::string> values;    // raw bytes, enumerated by name
        bool denyOpen = false;
    };

    MemoryRegistry();

    // Creates the keys of a path below HKEY_LOCAL_MACHINE ("A\\B\\C").
    Node* addKey(const std::string& path);
    // Stores a value's raw bytes (a text value includes its zero).
    void setValue(const std::string& path, const std::string& valueName, const std::string& bytes);

    // Every call made, such as "openKeyRead SYSTEM\\CurrentControlSet\\".
    const std::vector<std::string>& calls() const { return calls_; }

    RegistryKey localMachine() override;
    bool openKeyRead(RegistryKey parent, const std::string& path, RegistryKey& key) override;
    bool openKey(RegistryKey parent, const std::string& path, RegistryKey& key) override;
    bool enumSubKey(RegistryKey key, std::uint32_t index, char* name,
                    std::uint32_t& nameLength) override;
    bool queryValue(RegistryKey key, const std::string& valueName, std::uint8_t* data,
                    std::uint32_t& size) override;
    bool enumValue(RegistryKey key, std::uint32_t index, char* name, std::uint32_t& nameLength,
                   std::uint8_t* data, std::uint32_t& size) override;
    void closeKey(RegistryKey key) override;

private:
    Node* node(RegistryKey key) const;
    bool open(RegistryKey parent, const std::string& path, RegistryKey& key);

    Node root_;
    std::map<RegistryKey, Node*> handles_;
    RegistryKey nextHandle_ = 100;
    std::vector<std::string> calls_;
};

// Passes every call on and records the keys it opened and has not closed yet.
class KeyTracker : public Registry {
public:
    explicit KeyTracker(Registry& inner) : inner_(inner) {}

    std::size_t openKeys() const { return open_.size(); }
    std::size_t closeErrors() const { return closeErrors_; }

    RegistryKey localMachine() override { return inner_.localMachine(); }
    bool openKeyRead(RegistryKey parent, const std::string& path, RegistryKey& key) override;
    bool openKey(RegistryKey parent, const std::string& path, RegistryKey& key) override;
    bool enumSubKey(RegistryKey key, std::uint32_t index, char* name,
                    std::uint32_t& nameLength) override
    {
        return inner_.enumSubKey(key, index, name, nameLength);
    }
    bool queryValue(RegistryKey key, const std::string& valueName, std::uint8_t* data,
                    std::uint32_t& size) override
    {
        return inner_.queryValue(key, valueName, data, size);
    }
    bool enumValue(RegistryKey key, std::uint32_t index, char* name, std::uint32_t& nameLength,
                   std::uint8_t* data, std::uint32_t& size) override
    {
        return inner_.enumValue(key, index, name, nameLength, data, size);
    }
    void closeKey(RegistryKey key) override;

private:
    Registry& inner_;
    std::multiset<RegistryKey> open_;
    std::size_t closeErrors_ = 0;  // closes of a key not open, or of the predefined root
};

}  // namespace support
