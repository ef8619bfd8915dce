// Prints the ports of a product, one a line: probePorts(findDevicePorts(id)),
// or with --unchecked the search alone; with --locations each name is followed
// by a tab and its location. Built for both systems so a test can compare their
// lists for the same device set-up.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "discovery/discovery.h"
#include "discovery/probe.h"

using namespace discovery;

int main(int argc, char** argv)
{
    bool unchecked = false;
    bool locations = false;
    int at = 1;
    for (; at < argc - 1; ++at) {
        if (std::strcmp(argv[at], "--unchecked") == 0) {
            unchecked = true;
        } else if (std::strcmp(argv[at], "--locations") == 0) {
            locations = true;
        } else {
            break;
        }
    }
    if (at != argc - 1) {
        std::printf("usage: list_ports [--unchecked] [--locations] PRODUCT_ID_HEX\n");
        return 2;
    }
    const auto productId = static_cast<std::uint16_t>(std::strtoul(argv[at], nullptr, 16));
    PortList ports = findDevicePorts(productId);
    if (!unchecked) {
        ports = probePorts(ports);
    }
    for (const PortEntry& port : ports) {
        if (locations) {
            std::printf("%s\t%s\n", port.name.c_str(), port.location.c_str());
        } else {
            std::printf("%s\n", port.name.c_str());
        }
    }
    return 0;
}
