// Systems with neither sysfs nor the Windows registry: no record of the
// device's ports to search, so the search finds none.
#include "discovery/discovery.h"

namespace discovery {

PortList findDevicePorts(std::uint16_t)
{
    return {};
}

struct DeviceSearch::State {};

DeviceSearch::DeviceSearch() = default;

DeviceSearch::~DeviceSearch() = default;

std::map<std::uint16_t, PortList> DeviceSearch::find(const std::vector<std::uint16_t>& productIds)
{
    std::map<std::uint16_t, PortList> found;
    for (std::uint16_t productId : productIds) {
        found[productId];
    }
    return found;
}

PortList DeviceSearch::present(const PortList& ports) const
{
    return ports;
}

PortList presentPorts(const PortList& ports)
{
    return ports;
}

}  // namespace discovery
