// Prints the ports of a product, one a line: probePorts(findDevicePorts(id)),
// or with --unchecked the search alone. Built for both systems so a test can
// compare their lists for the same device set-up.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "discovery/discovery.h"
#include "discovery/probe.h"

using namespace discovery;

int main(int argc, char** argv)
{
    bool unchecked = argc == 3 && std::strcmp(argv[1], "--unchecked") == 0;
    if (argc != (unchecked ? 3 : 2)) {
        std::printf("usage: list_ports [--unchecked] PRODUCT_ID_HEX\n");
        return 2;
    }
    const auto productId = static_cast<std::uint16_t>(std::strtoul(argv[argc - 1], nullptr, 16));
    PortList ports = findDevicePorts(productId);
    if (!unchecked)
        ports = probePorts(ports);
    for (const std::string& port : ports)
        std::printf("%s\n", port.c_str());
    return 0;
}
