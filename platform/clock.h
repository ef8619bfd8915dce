// The clock: a pause, and milliseconds that never go back.
#pragma once

#include <cstdint>

namespace platform {

void sleepMs(int ms);

// Milliseconds on the steady clock.
std::int64_t steadyMs();

}  // namespace platform
