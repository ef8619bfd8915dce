/*
 * Ends each pause a whole number of milliseconds after the last due time, or after now when no
 * recent pause is there to follow.
 */
#include "serial/pause_grid.h"

namespace serial {

std::int64_t PauseGrid::due(std::int64_t nowUs, int ms)
{
    // With the last pause due at 10000, a 10 ms pause starting at 10800 ends at 20000, not 20800.
    std::int64_t sinceDue = nowUs - dueUs_;
    if (!chained_ || sinceDue > kChainSlackUs || sinceDue < -kChainSlackUs) {
        dueUs_ = nowUs;
    }
    chained_ = true;
    dueUs_ += static_cast<std::int64_t>(ms > 0 ? ms : 0) * 1000;
    return dueUs_;
}

void PauseGrid::restart()
{
    chained_ = false;
}

}  // namespace serial
