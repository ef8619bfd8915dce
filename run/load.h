// The flash file read into a run, before the device is touched.
#pragma once

#include <string>

#include "run/update_run.h"

namespace run {

// Opens the flash file at path, reads its version line and shows it, and reads
// and checks every record, saying what wingload says of each step to the run's
// sink. False when the run must end (closeRun closes what was opened); a
// refused file leaves the device untouched.
bool loadFlashFile(UpdateRun& run, const std::string& path);

}  // namespace run
