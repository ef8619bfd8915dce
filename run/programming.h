// Programming through the bootloader, the last phase of a run.
#pragma once

#include "run/run_host.h"
#include "run/update_run.h"

namespace run {

// For a device found already in its bootloader: waits until nothing owed to an
// earlier run is still to come (a reply to an erase or a record that run sent
// before it was cut short), so that the erase's reply is this run's own.
// Identifies the bootloader and reads until its answer comes, dropping what
// comes before, for at most the erase's patience on the run's clock whatever
// the port sends; says that it waits when that takes over a second. False when
// no answer came: the port is no bootloader to program.
bool settleEarlierRun(UpdateRun& run, Clock& clock);

// Erases the device, writes every record and finishes the bootloader, after
// the device's settling time on the run's clock. The outcome has been said and
// is in run.result when it returns.
void programDevice(UpdateRun& run, Clock& clock);

}  // namespace run
