// The two device phases of a run.
#pragma once

#include "updater/update_run.h"

// Finds the device and brings it into its bootloader with the run's port open
// to it. False when the run must end; the reason has been printed.
bool enterBootloader(UpdateRun& run);

// Erases the device, writes every record and finishes the bootloader. The
// outcome has been printed when it returns; the run then ends.
void programDevice(UpdateRun& run);
