// The port probe: keeps the candidates that open.
#pragma once

#include "discovery/discovery.h"

namespace serial {
class SerialPort;
}

namespace discovery {

// The candidates that open with default settings, in their order; denied, when
// given, gets those whose open this user was refused, busy those that another
// process held.
PortList probePorts(const PortList& candidates, PortList* denied = nullptr,
                    PortList* busy = nullptr);

// Tries each candidate in order on the given port, closing it after each try;
// probePorts does this with a port of default settings.
PortList probePortsOn(serial::SerialPort& port, const PortList& candidates,
                      PortList* denied = nullptr, PortList* busy = nullptr);

}  // namespace discovery
