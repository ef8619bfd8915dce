// Systems with neither sysfs nor the Windows registry: no record of the
// device's ports to search, so the search finds none.
#include "discovery/discovery.h"

namespace discovery {

PortList findDevicePorts(std::uint16_t)
{
    return {};
}

PortList presentPorts(const PortList& ports)
{
    return ports;
}

}  // namespace discovery
