// The pause on Windows; consoleStart raises the timer's resolution for it.
#include "platform/clock.h"

#include <windows.h>

namespace platform {

void sleepMs(int ms)
{
    Sleep(static_cast<DWORD>(ms));
}

}  // namespace platform
