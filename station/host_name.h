// The name of the machine the station runs on, for its record.
#pragma once

#include <string>

namespace station {

// The host's name as the system gives it (gethostname, the DNS host name on
// Windows); empty when it gives none.
std::string hostName();

}  // namespace station
