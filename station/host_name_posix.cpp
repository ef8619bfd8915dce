/*
 * Reads gethostname into a zeroed buffer whose last byte stays a terminator.
 */
#include "station/host_name.h"

#include <unistd.h>

namespace station {

std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return std::string();
    }
    return name;
}

}  // namespace station
