// Programming through the bootloader, the last phase of a run.
#pragma once

#include "updater/update_run.h"

namespace updater {

// Erases the device, writes every record and finishes the bootloader. The
// outcome has been printed when it returns; the run then ends.
void programDevice(UpdateRun& run);

}  // namespace updater
