// What a run asks of the system: the port search, the console's keys, a clock
// and a pause, and the hints on standard error.
#pragma once

#include <cstdint>
#include <memory>

#include "discovery/discovery.h"

namespace updater {

// The system's host is made once per OS (console_posix.cpp, console_win32.cpp);
// tests give one that plays a table of searches over fake time, a station one
// that keeps each run to its device's USB location.
class RunHost {
public:
    virtual ~RunHost() = default;
    // probePorts(findDevicePorts(productId)); denied gets the listed ports that
    // this user may not open, busy those that another process held.
    virtual discovery::PortList searchPorts(std::uint16_t productId, discovery::PortList* denied,
                                            discovery::PortList* busy) = 0;
    // True when a key press is waiting on the console; the key is not consumed.
    virtual bool keyWaiting() = 0;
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
};

// The host of the system this was built for; one per run, since it remembers
// which ports it has warned about.
std::unique_ptr<RunHost> makeSystemRunHost();

// The hint of warnBusy, as the system's hosts print it.
void printBusyHint(const discovery::PortList& ports);

// Milliseconds on the steady clock, for nowMs.
std::int64_t steadyMs();

}  // namespace updater
