/*
 * Passes one shared UpdateRun through the phases in order and closes it however they end.
 */
#include "run/drive.h"

#include "run/device_phase.h"
#include "run/programming.h"
#include "run/verification.h"

namespace run {

RunResult runUpdate(UpdateRun& run, const RunHost& host)
{
    if (enterBootloader(run, host)) {
        programDevice(run, host.clock);
    }
    // A refused erase or record ends the run as kFailed, which skips this check.
    if (run.verify && run.result.end == RunEnd::kCompleted) {
        checkNewFirmware(run, host.ports, host.clock);
    }
    closeRun(run);
    return run.result;
}

}  // namespace run
