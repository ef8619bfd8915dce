// wingload's hints on standard error: why a port was not taken, and the fix.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "discovery/discovery.h"

namespace wingload {

// The hint of warnBusy: another program holds these ports.
void printBusyHint(const discovery::PortList& ports);

// The hint of warnClaimed: other runs are updating the devices at these ports.
void printClaimedHint(const discovery::PortList& ports);

// The hints of warnSilent and warnUndecided.
void printSilentHint(const discovery::PortEntry& port);
void printUndecidedHint(const discovery::PortList& ports);

// Says on standard error, once per port in warned, that this user may not open
// each port, and how to fix that.
void warnInaccessiblePorts(const std::vector<std::string>& ports, std::set<std::string>& warned);

}  // namespace wingload
