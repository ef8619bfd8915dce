#include "memory_registry.h"

#include <cctype>
#include <cstring>
#include <iterator>

namespace support {

namespace {

// Registry names compare without regard to case.
bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// "A\\B\\" -> {"A", "B"}: empty parts (a trailing back-slash) are dropped.
std::vector<std::string> splitPath(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

MemoryRegistry::Node* findChild(MemoryRegistry::Node* parent, const std::string& name)
{
    for (auto& child : parent->children) {
        if (sameName(child->name, name)) {
            return child.get();
        }
    }
    return nullptr;
}

const RegistryKey kLocalMachine = 1;

}  // namespace

MemoryRegistry::MemoryRegistry() = default;

MemoryRegistry::Node* MemoryRegistry::addKey(const std::string& path)
{
    Node* current = &root_;
    for (const std::string& part : splitPath(path)) {
        Node* child = findChild(current, part);
        if (child == nullptr) {
            current->children.push_back(std::make_unique<Node>());
            child = current->children.back().get();
            child->name = part;
        }
        current = child;
    }
    return current;
}

void MemoryRegistry::setValue(const std::string& path, const std::string& valueName,
                              const std::string& bytes)
{
    addKey(path)->values[valueName] = bytes;
}

MemoryRegistry::Node* MemoryRegistry::node(RegistryKey key) const
{
    if (key == kLocalMachine) {
        return const_cast<Node*>(&root_);
    }
    auto it = handles_.find(key);
    return it == handles_.end() ? nullptr : it->second;
}

RegistryKey MemoryRegistry::localMachine()
{
    return kLocalMachine;
}

bool MemoryRegistry::open(RegistryKey parent, const std::string& path, RegistryKey& key)
{
    Node* current = node(parent);
    if (current == nullptr) {
        return false;
    }
    for (const std::string& part : splitPath(path)) {
        current = findChild(current, part);
        if (current == nullptr || current->denyOpen) {
            return false;
        }
    }
    key = nextHandle_++;
    handles_[key] = current;
    return true;
}

bool MemoryRegistry::openKeyRead(RegistryKey parent, const std::string& path, RegistryKey& key)
{
    calls_.push_back("openKeyRead " + path);
    return open(parent, path, key);
}

bool MemoryRegistry::openKey(RegistryKey parent, const std::string& path, RegistryKey& key)
{
    calls_.push_back("openKey " + path);
    return open(parent, path, key);
}

bool MemoryRegistry::enumSubKey(RegistryKey key, std::uint32_t index, char* name,
                                std::uint32_t& nameLength)
{
    calls_.push_back("enumSubKey " + std::to_string(index) + " " + std::to_string(nameLength));
    Node* current = node(key);
    if (current == nullptr || index >= current->children.size()) {
        return false;  // ERROR_NO_MORE_ITEMS
    }
    const std::string& childName = current->children[index]->name;
    if (childName.size() + 1 > nameLength) {
        return false;  // ERROR_MORE_DATA: the name and its zero must fit
    }
    std::memcpy(name, childName.c_str(), childName.size() + 1);
    nameLength = static_cast<std::uint32_t>(childName.size());
    return true;
}

bool MemoryRegistry::queryValue(RegistryKey key, const std::string& valueName, std::uint8_t* data,
                                std::uint32_t& size)
{
    calls_.push_back("queryValue " + valueName + " " + std::to_string(size));
    Node* current = node(key);
    if (current == nullptr) {
        return false;
    }
    auto it = current->values.find(valueName);
    if (it == current->values.end()) {
        return false;  // ERROR_FILE_NOT_FOUND
    }
    const std::string& bytes = it->second;
    if (bytes.size() > size) {
        return false;  // ERROR_MORE_DATA
    }
    std::memcpy(data, bytes.data(), bytes.size());
    size = static_cast<std::uint32_t>(bytes.size());
    return true;
}

bool MemoryRegistry::enumValue(RegistryKey key, std::uint32_t index, char* name,
                               std::uint32_t& nameLength, std::uint8_t* data, std::uint32_t& size)
{
    calls_.push_back("enumValue " + std::to_string(index));
    Node* current = node(key);
    if (current == nullptr || index >= current->values.size()) {
        return false;  // ERROR_NO_MORE_ITEMS
    }
    auto it = std::next(current->values.begin(), index);
    if (it->first.size() + 1 > nameLength || it->second.size() > size) {
        return false;  // ERROR_MORE_DATA
    }
    std::memcpy(name, it->first.c_str(), it->first.size() + 1);
    nameLength = static_cast<std::uint32_t>(it->first.size());
    std::memcpy(data, it->second.data(), it->second.size());
    size = static_cast<std::uint32_t>(it->second.size());
    return true;
}

void MemoryRegistry::closeKey(RegistryKey key)
{
    calls_.push_back("closeKey");
    handles_.erase(key);
}

bool KeyTracker::openKeyRead(RegistryKey parent, const std::string& path, RegistryKey& key)
{
    if (!inner_.openKeyRead(parent, path, key)) {
        return false;
    }
    open_.insert(key);
    return true;
}

bool KeyTracker::openKey(RegistryKey parent, const std::string& path, RegistryKey& key)
{
    if (!inner_.openKey(parent, path, key)) {
        return false;
    }
    open_.insert(key);
    return true;
}

void KeyTracker::closeKey(RegistryKey key)
{
    auto it = open_.find(key);
    if (it == open_.end()) {
        ++closeErrors_;
    } else {
        open_.erase(it);
    }
    inner_.closeKey(key);
}

}  // namespace support
