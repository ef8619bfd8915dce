// Device location and the main-firmware phase of a run.
#pragma once

#include "updater/update_run.h"

namespace updater {

// Finds the device and brings it into its bootloader with the run's port open
// to it. False when the run must end; the reason has been printed.
bool enterBootloader(UpdateRun& run);

}  // namespace updater
