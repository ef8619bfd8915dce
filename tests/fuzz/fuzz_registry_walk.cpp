// The registry walk over an in-memory registry built from the input: device
// keys of the product (either key name, or both), instances with odd names
// (any bytes, empty, too long for the name buffer), keys that refuse to open,
// "Device Parameters" keys with and without "PortName", and values of any
// bytes and length; with layout bit 0x80 also LocationInformation values of
// any bytes and length, and FTDIBUS instances whose names embed an instance of
// the USB device key, with or without a channel letter, or any bytes. The walk
// must close every key it opened, every name it returns must be a non-empty
// text that fitted its 100-byte buffer, and every location a text that fitted
// its 256-byte one.
#include <cstdio>
#include <cstring>

#include "discovery/registry_walk.h"
#include "tests/discovery/memory_registry.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/fuzz_input.h"
#include "wingload_config.h"

using namespace discovery;
using namespace support;

namespace {

constexpr std::uint16_t kProductId = kMainProductId;

using Node = MemoryRegistry::Node;

Node* addChild(Node* parent, const std::string& name)
{
    parent->children.push_back(std::make_unique<Node>());
    Node* child = parent->children.back().get();
    child->name = name;
    return child;
}

// One instance: flags, then its name, then perhaps its port name value.
Node* addInstance(Node* deviceKey, FuzzInput& input)
{
    std::uint8_t flags = input.byte();
    // Names up to 511 bytes: the walk's buffer takes 255 and the zero.
    std::size_t nameLength = input.byte() | ((flags & 0x01) << 8);
    Node* instance = addChild(deviceKey, input.bytes(nameLength));
    instance->denyOpen = flags & 0x02;
    if (flags & 0x04) {
        instance->values["PortName"] = "COM9";  // in the wrong key: never read
    }
    if (!(flags & 0x08)) {
        return instance;
    }
    // Key names match in any case.
    Node* parameters =
        addChild(instance, (flags & 0x10) ? "device parameters" : "Device Parameters");
    parameters->denyOpen = flags & 0x20;
    if (flags & 0x40) {
        std::size_t valueLength = input.byte();
        parameters->values[(flags & 0x80) ? "portname" : "PortName"] = input.bytes(valueLength);
    }
    return instance;
}

// Where an instance of the extended layout goes, and its location: a byte of
// flags, then the FTDIBUS instance's name, then the location's bytes.
Node* placeInstance(Node* usbParent, Node* ftdiBus, Node* deviceKey, const std::string& busPrefix,
                    FuzzInput& input)
{
    std::uint8_t more = input.byte();
    Node* parent = usbParent;
    if (more & 0x01) {
        std::string id;
        if ((more & 0x02) && deviceKey != nullptr && !deviceKey->children.empty()) {
            id = deviceKey->children[input.byte() % deviceKey->children.size()]->name +
                 ((more & 0x04) ? "A" : "");
        } else {
            id = input.bytes(input.byte() % 24);
        }
        parent = addChild(ftdiBus, busPrefix + id);
        parent->denyOpen = more & 0x08;
    }
    Node* instance = addInstance(parent, input);
    if (more & 0x10) {
        std::size_t length = input.byte() + ((more & 0x20) ? 200 : 0);
        instance->values[(more & 0x40) ? "locationinformation" : "LocationInformation"] =
            input.bytes(length);
    }
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    MemoryRegistry registry;
    std::uint8_t layout = input.byte();
    Node* usb = registry.addKey("SYSTEM\\CurrentControlSet\\Enum\\USB");
    registry.addKey("SYSTEM")->denyOpen = layout & 0x01;
    registry.addKey("SYSTEM\\CurrentControlSet")->denyOpen = layout & 0x02;
    usb->denyOpen = layout & 0x04;

    char names[2][64];
    const unsigned vendor = kVendorId;
    const unsigned product = kProductId;
    std::snprintf(names[0], sizeof names[0], "Vid_%04x&Pid_%04x&Mi_00", vendor, product);
    std::snprintf(names[1], sizeof names[1], "VID_%04X&PID_%04X", vendor, product);
    Node* deviceKeys[2] = {nullptr, nullptr};
    for (int k = 0; k < 2; ++k) {
        if (layout & (0x08 << k)) {
            deviceKeys[k] = addChild(usb, names[k]);
            deviceKeys[k]->denyOpen = layout & (0x20 << k);
        }
    }
    Node* ftdiBus = nullptr;
    char busPrefix[32];
    std::snprintf(busPrefix, sizeof busPrefix, "VID_%04X+PID_%04X+", vendor, product);
    if (layout & 0x80) {
        ftdiBus = registry.addKey("SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS");
    }
    // The rest of the input: instances, each under one of the device keys or elsewhere.
    while (!input.empty()) {
        std::uint8_t where = input.byte() % 3;
        Node* parent = where < 2 ? deviceKeys[where] : nullptr;
        if (parent == nullptr) {
            parent = addChild(usb, "Vid_0403&Pid_0000");
        }
        if (ftdiBus != nullptr) {
            placeInstance(parent, ftdiBus, deviceKeys[1], busPrefix, input);
        } else {
            addInstance(parent, input);
        }
    }

    KeyTracker tracker(registry);
    PortList ports = findRegistryPorts(tracker, kProductId);
    FUZZ_CHECK(tracker.openKeys() == 0);
    FUZZ_CHECK(tracker.closeErrors() == 0);
    for (const PortEntry& port : ports) {
        FUZZ_CHECK(!port.name.empty());
        FUZZ_CHECK(port.name.size() <= 100);  // a value without its zero may fill the buffer
        FUZZ_CHECK(port.name.find('\0') == std::string::npos);
        FUZZ_CHECK(port.location.size() <= 256);
        FUZZ_CHECK(port.location.find('\0') == std::string::npos);
    }
    return 0;
}
