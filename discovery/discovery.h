// Finding the device's serial ports by USB product id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace discovery {

// Ordered port names; users take the first entry.
using PortList = std::vector<std::string>;

// Port names recorded for the product, unchecked (the registry on Windows, sysfs on Linux).
PortList findDevicePorts(std::uint16_t productId);

}  // namespace discovery
