// What a run asks of the system, by concern: the device's ports and the claims
// on their USB locations, the console's keys, a clock and a pause, and the hints
// for the user. A phase takes the concerns it uses; the device phase all four,
// as a RunHost.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "discovery/claim.h"
#include "discovery/discovery.h"

namespace run {

// The device's ports as the system lists and probes them, and the claims on
// their USB locations. The system's are SystemPorts (run/system_host.h); a
// station keeps each run to its device's location, tests play a table of
// searches and claims over fake time.
class Ports {
public:
    virtual ~Ports() = default;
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
};

// The console's keys, which may end the wait for the bootloader.
class Keys {
public:
    virtual ~Keys() = default;
    // True when a key press is waiting on the console; the key is not consumed.
    virtual bool keyWaiting() = 0;
    // True when standard input is a terminal or a console: a key may end a wait.
    virtual bool keyboardPresent() = 0;
    // Drops what was typed on the console so far (Enter pressed twice at the
    // command, say), so that only a key pressed from now on counts for keyWaiting.
    virtual void discardTypedKeys() = 0;
};

// The run's time. The system's is SystemClock (run/system_host.h).
class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a clock that never goes back.
    virtual std::int64_t nowMs() = 0;
    virtual void pause(int ms) = 0;
};

// Why a port was not taken, for the user: wingload says it on standard error,
// a station in the unit's result.
class Hints {
public:
    virtual ~Hints() = default;
    // These ports may not be opened by this user (once per port and host), and the fix.
    virtual void warnDenied(const discovery::PortList& ports) = 0;
    // Another program holds these ports.
    virtual void warnBusy(const discovery::PortList& ports) = 0;
    // Other runs are updating the devices at these ports.
    virtual void warnClaimed(const discovery::PortList& ports) = 0;
    // This port, listed as the bootloader's, did not answer its identification.
    virtual void warnSilent(const discovery::PortEntry& port) = 0;
    // The run cannot tell which of these bootloaders is its device's, and what to do.
    virtual void warnUndecided(const discovery::PortList& ports) = 0;
};

// Everything a whole run asks of the system, each concern from whoever gives it.
struct RunHost {
    Ports& ports;
    Keys& keys;
    Clock& clock;
    Hints& hints;
};

}  // namespace run
