#include <cstdarg>
#include <cstdio>

#include "updater/say.h"

namespace updater {

void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace updater
