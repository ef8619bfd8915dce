// What drives a run once its flash file has been read: the device phase, then
// programming.
#pragma once

#include "run/run_host.h"
#include "run/update_run.h"

namespace run {

// A whole run once the flash file has been read: the device phase, then
// programming; the port and the file are closed when it returns.
RunResult runUpdate(UpdateRun& run, const RunHost& host);

}  // namespace run
