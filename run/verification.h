// After the update: the new main firmware, found where the device is, asked its version.
#pragma once

#include <cstdint>

#include "run/run_host.h"
#include "run/update_run.h"

namespace run {

// How long after "tbx" the new main firmware may take to come back.
constexpr std::int64_t kNewFirmwareWaitMs = 30000;
// The version is asked this many times before the firmware counts as giving none.
constexpr int kVersionAttempts = 3;

// Waits for the main firmware at the device's location (the main port's, or
// the bootloader's when the run found it there; any port that ports lists when
// neither is known), asks its version as the version check does, and records
// the verification and versionAfter in run.result.
void checkNewFirmware(UpdateRun& run, Ports& ports, Clock& clock);

}  // namespace run
