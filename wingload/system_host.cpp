// The system's RunHost: discovery's search, probe and claims, the console's
// keys, the clock, and the hints on standard error.
#include "wingload/system_host.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "discovery/claim.h"
#include "discovery/discovery.h"
#include "discovery/probe.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "wingload/hints.h"

namespace wingload {

namespace {

class SystemRunHost : public run::RunHost {
public:
    discovery::PortList findPorts(std::uint16_t productId) override
    {
        return discovery::findDevicePorts(productId);
    }
    discovery::PortList probePorts(const discovery::PortList& candidates,
                                   discovery::PortList* denied, discovery::PortList* busy) override
    {
        return discovery::probePorts(candidates, denied, busy);
    }
    std::unique_ptr<discovery::LocationClaim> claim(const std::string& location) override
    {
        return discovery::claimLocation(location);
    }
    bool claimed(const std::string& location) override
    {
        return discovery::locationClaimed(location);
    }
    bool keyWaiting() override { return platform::keyWaiting(); }
    bool keyboardPresent() override { return platform::keyboardPresent(); }
    void discardTypedKeys() override { platform::discardTypedKeys(); }
    std::int64_t nowMs() override { return platform::steadyMs(); }
    void pause(int ms) override { platform::sleepMs(ms); }
    void warnDenied(const discovery::PortList& ports) override
    {
        std::vector<std::string> names;
        for (const discovery::PortEntry& port : ports) {
            names.push_back(port.name);
        }
        warnInaccessiblePorts(names, warned_);
    }
    void warnBusy(const discovery::PortList& ports) override { printBusyHint(ports); }
    void warnClaimed(const discovery::PortList& ports) override { printClaimedHint(ports); }
    void warnSilent(const discovery::PortEntry& port) override { printSilentHint(port); }
    void warnUndecided(const discovery::PortList& ports) override { printUndecidedHint(ports); }

private:
    std::set<std::string> warned_;
};

}  // namespace

std::unique_ptr<run::RunHost> makeSystemRunHost()
{
    return std::make_unique<SystemRunHost>();
}

}  // namespace wingload
