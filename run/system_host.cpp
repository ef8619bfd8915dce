/*
 * Each call goes straight to discovery or platform with its arguments unchanged, and no state is
 * kept here. A claim's ownership passes to the caller with the returned pointer, so how long the
 * location stays held is the caller's matter.
 */
#include "run/system_host.h"

#include "discovery/probe.h"
#include "platform/clock.h"

namespace run {

discovery::PortList SystemPorts::findPorts(std::uint16_t productId)
{
    return discovery::findDevicePorts(productId);
}

discovery::PortList SystemPorts::probePorts(const discovery::PortList& candidates,
                                            discovery::PortList* denied, discovery::PortList* busy)
{
    return discovery::probePorts(candidates, denied, busy);
}

std::unique_ptr<discovery::LocationClaim> SystemPorts::claim(const std::string& location)
{
    return discovery::claimLocation(location);
}

bool SystemPorts::claimed(const std::string& location)
{
    return discovery::locationClaimed(location);
}

std::int64_t SystemClock::nowMs()
{
    return platform::steadyMs();
}

void SystemClock::pause(int ms)
{
    platform::sleepMs(ms);
}

}  // namespace run
