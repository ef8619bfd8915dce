// Finding the device's serial ports by USB product id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Ordered port names; users take the first entry.
using PortList = std::vector<std::string>;

// Port names recorded for the product, unchecked (the registry on Windows, sysfs on Linux).
PortList findDevicePorts(std::uint16_t productId);

// The candidates that open with default settings, in their order; denied, when
// given, gets those whose open this user was refused.
PortList probePorts(const PortList& candidates, PortList* denied = nullptr);
