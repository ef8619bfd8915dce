// Linux: the sysfs search below $WINGLOAD_SYSFS, else /sys.
#include "discovery/discovery.h"

#include <cstdlib>

#include "discovery/sysfs_search.h"
#include "wingload_config.h"

namespace discovery {

PortList findDevicePorts(std::uint16_t productId)
{
    const char* root = std::getenv("WINGLOAD_SYSFS");
    return findSysfsPorts(root != nullptr && root[0] != '\0' ? root : "/sys", kVendorId, productId);
}

// The kernel removes a tty from the tree when its device goes.
PortList presentPorts(const PortList& ports)
{
    return ports;
}

}  // namespace discovery
