// Device location and the main-firmware phase of a run.
#pragma once

#include <cstdint>

#include "discovery/discovery.h"
#include "run/run_host.h"
#include "run/update_run.h"

namespace run {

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
// When the start takes no port of the device and none is held, refused or
// another run's (none is listed, or each listed was passed over: it hung up,
// did not open or did not answer), it searches again, a poll apart, this long:
// a device restarting (after a run that ended) is between its two identities
// for a moment, its old port perhaps still listed.
constexpr std::int64_t kAbsentDeviceSearchMs = 5000;
// With no keyboard to end it (standard input neither a terminal nor a console),
// the wait for the bootloader ends this long after the restart.
constexpr std::int64_t kUnattendedBootloaderWaitMs = 120000;

// Finds the device and brings it into its bootloader with the run's port open
// to it. False when the run must end; the reason has been said and is in run.result.
bool enterBootloader(UpdateRun& run, const RunHost& host);

}  // namespace run
