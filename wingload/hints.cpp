/*
 * Prints the hints on standard error, with every port name passed through shownInBrackets first.
 * The functions keep no state between calls, so calling one again repeats its text.
 */
#include "wingload/hints.h"

#include <cstdio>
#include <set>
#include <string>

#include "run/say.h"

namespace wingload {

using run::shownInBrackets;

void printBusyHint(const discovery::PortList& ports)
{
    // The list may name a port more than once; insert's second is false for a repeat, so COM3,
    // COM3, COM4 gives two hints.
    std::set<std::string> named;
    for (const discovery::PortEntry& port : ports) {
        if (!named.insert(port.name).second) {
            continue;
        }
        std::fprintf(stderr, "wingload: %s: in use by another program.\n",
                     shownInBrackets(port.name.c_str()).c_str());
        std::fprintf(stderr, "  Close the program that holds it, then run wingload again.\n");
    }
}

void printClaimedHint(const discovery::PortList& ports)
{
    std::set<std::string> named;
    for (const discovery::PortEntry& port : ports) {
        if (named.insert(port.name).second) {
            std::fprintf(stderr, "wingload: %s: being updated by another wingload run.\n",
                         shownInBrackets(port.name.c_str()).c_str());
        }
    }
}

void printSilentHint(const discovery::PortEntry& port)
{
    std::fprintf(stderr, "wingload: %s: listed as the device's bootloader but does not answer.\n",
                 shownInBrackets(port.name.c_str()).c_str());
}

void printUndecidedHint(const discovery::PortList& ports)
{
    std::string names;
    for (const discovery::PortEntry& port : ports) {
        // The separator goes before each name but the first, so one port is shown without a comma.
        // Repeated names are not filtered here.
        names += (names.empty() ? "" : ", ") + shownInBrackets(port.name.c_str());
    }
    std::fprintf(stderr, "wingload: cannot tell which bootloader is this device's: %s.\n",
                 names.c_str());
    std::fprintf(stderr, "  Unplug the other boards; wingload then takes the one left.\n");
}

}  // namespace wingload
