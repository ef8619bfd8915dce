/*
 * Gives a run its default clock and its ending; the file pointer may still be null there, so only
 * an open file is closed.
 */
#include "updater/update_run.h"

#include <chrono>
#include <cstdlib>

namespace updater {

std::int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void endRun(UpdateRun& run)
{
    run.port.flushAndClose();
    if (run.flashFile) {
        std::fclose(run.flashFile);
    }
    std::exit(1);
}

}  // namespace updater
