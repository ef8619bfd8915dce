// Device location and the main-firmware phase of a run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "discovery/claim.h"
#include "discovery/discovery.h"
#include "updater/update_run.h"

namespace updater {

// What the device phase asks of the system: the port search and probe, claims
// on USB locations, the key test, a clock and a pause, and the hints on standard
// error. The system's host calls discovery and the console; tests give one that
// plays a table of searches and claims over fake time.
class DeviceHost {
public:
    virtual ~DeviceHost() = default;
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
    // Milliseconds on a clock that never goes back.
    virtual std::int64_t nowMs() = 0;
    virtual void pause(int ms) = 0;
    // Says on standard error that these ports may not be opened, and the fix.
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

// The host of the system this was built for.
DeviceHost& systemDeviceHost();

// The wait for the bootloader searches this often.
constexpr int kBootloaderPollMs = 100;
// After the restart, a bootloader that is not at the main port's location is
// left alone this long, and then until it has been listed this long: a run
// waiting for it at its own location would have taken it by then.
constexpr std::int64_t kOtherBootloaderQuietMs = 3000;
constexpr std::int64_t kOtherBootloaderListedMs = 1000;
// When no listed port opens at the start and some were held by another process,
// at the probe or at the open (runs started together probe each other's ports),
// the search is made again this many times, a poll apart; a run that then ends
// without a port names those still held.
constexpr int kBusyLocateRetries = 10;
// A bootloader port this user may not open (its udev rule not applied yet) is
// searched again silently this long before the permission hint.
constexpr std::int64_t kDeniedQuietMs = 3000;
// When the start finds no port of the device at all (none listed, held, refused
// or another run's), it searches again, a poll apart, this long: a device
// restarting (after a run that was ended) is away between its two identities
// for a moment.
constexpr std::int64_t kAbsentDeviceSearchMs = 5000;
// With no keyboard to end it (standard input neither a terminal nor a console),
// the wait for the bootloader ends this long after the restart.
constexpr std::int64_t kUnattendedBootloaderWaitMs = 120000;

// Finds the device and brings it into its bootloader with the run's port open
// to it. False when the run must end; the reason has been printed.
bool enterBootloader(UpdateRun& run, DeviceHost& host);

// The same with the system's host.
bool enterBootloader(UpdateRun& run);

}  // namespace updater
