/*
 * Reads the steady clock in whole milliseconds; only differences between readings mean anything.
 */
#include "platform/clock.h"

#include <chrono>

namespace platform {

std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace platform
