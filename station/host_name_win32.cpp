/*
 * Asks Windows for the DNS host name; size comes back as the length without terminator.
 */
#include "station/host_name.h"

#include <windows.h>

namespace station {

std::string hostName()
{
    char name[256] = {};
    DWORD size = sizeof name;
    if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size)) {
        return std::string();
    }
    return std::string(name, size);
}

}  // namespace station
