// The pause on POSIX systems.
#include "platform/clock.h"

#include <ctime>

namespace platform {

void sleepMs(int ms)
{
    timespec delay{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
}

}  // namespace platform
