// Windows has no notification socket: the station runs under no service manager there.
#include "station/service.h"

namespace station {

bool notifyServiceManager(const std::string&)
{
    return false;
}

}  // namespace station
