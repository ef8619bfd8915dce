// The console's keys and the hints on standard error, for wingload's host.
#include "wingload/system_host.h"

#include <vector>

#include "platform/console.h"
#include "wingload/hints.h"

namespace wingload {

// ConsoleKeys has no fields of its own, so its instances are interchangeable: they all act on the
// one console of the process.
bool ConsoleKeys::keyWaiting()
{
    return platform::keyWaiting();
}

bool ConsoleKeys::keyboardPresent()
{
    return platform::keyboardPresent();
}

void ConsoleKeys::discardTypedKeys()
{
    platform::discardTypedKeys();
}

void StandardErrorHints::warnDenied(const discovery::PortList& ports)
{
    std::vector<std::string> names;
    for (const discovery::PortEntry& port : ports) {
        names.push_back(port.name);
    }
    // warned_ outlives the call, so ports named by an earlier warning are still known here. An
    // empty list is passed on too, as an empty vector.
    warnInaccessiblePorts(names, warned_);
}

void StandardErrorHints::warnBusy(const discovery::PortList& ports)
{
    printBusyHint(ports);
}

void StandardErrorHints::warnClaimed(const discovery::PortList& ports)
{
    printClaimedHint(ports);
}

void StandardErrorHints::warnSilent(const discovery::PortEntry& port)
{
    printSilentHint(port);
}

// As with the busy, claimed and silent hints, warned_ is not consulted: a repeated call passes its
// ports on again.
void StandardErrorHints::warnUndecided(const discovery::PortList& ports)
{
    printUndecidedHint(ports);
}

}  // namespace wingload
