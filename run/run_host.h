// What a run asks of the system: the port search and probe, claims on USB
// locations, the console's keys, a clock and a pause, and the hints on standard
// error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "discovery/claim.h"
#include "discovery/discovery.h"

namespace run {

// wingload's host is the system's (wingload/system_host.cpp); tests give one that plays a table of
// searches and claims over fake time, a station one that keeps each run to its device's USB
// location.
class RunHost {
public:
    virtual ~RunHost() = default;
    // findDevicePorts(productId): the ports recorded for the product, unchecked.
    virtual discovery::PortList findPorts(std::uint16_t productId) = 0;
    // probePorts(candidates): those that open; denied gets the ports that this
    // user may not open, busy those that another process held.
    virtual discovery::PortList probePorts(const discovery::PortList& candidates,
                                           discovery::PortList* denied,
                                           discovery::PortList* busy) = 0;
    // claimLocation(location): held while the claim lives; nullptr when another
    // claim holds the location.
    virtual std::unique_ptr<discovery::LocationClaim> claim(const std::string& location) = 0;
    // locationClaimed(location): true when a claim, the run's own included, holds it.
    virtual bool claimed(const std::string& location) = 0;
    // True when a key press is waiting on the console; the key is not consumed.
    virtual bool keyWaiting() = 0;
    // True when standard input is a terminal or a console: a key may end a wait.
    virtual bool keyboardPresent() = 0;
    // Drops what was typed on the console so far (Enter pressed twice at the
    // command, say), so that only a key pressed from now on counts for keyWaiting.
    virtual void discardTypedKeys() = 0;
    // Milliseconds on a clock that never goes back.
    virtual std::int64_t nowMs() = 0;
    virtual void pause(int ms) = 0;
    // Says on standard error, once per port and host, that these ports may not
    // be opened, and the fix.
    virtual void warnDenied(const discovery::PortList& ports) = 0;
    // Says on standard error that another program holds these ports.
    virtual void warnBusy(const discovery::PortList& ports) = 0;
    // Says on standard error that other runs are updating the devices at these ports.
    virtual void warnClaimed(const discovery::PortList& ports) = 0;
    // Says on standard error that this port, listed as the bootloader's, did
    // not answer its identification.
    virtual void warnSilent(const discovery::PortEntry& port) = 0;
    // Says on standard error that the run cannot tell which of these
    // bootloaders is its device's, and what to do.
    virtual void warnUndecided(const discovery::PortList& ports) = 0;
};

}  // namespace run
