// The port probe: each candidate is opened once with default settings and closed.
#include "discovery/probe.h"

#include "serial/serial_port.h"

namespace discovery {

using serial::OpenResult;
using serial::SerialPort;

PortList probePortsOn(SerialPort& port, const PortList& candidates, PortList* denied,
                      PortList* busy)
{
    PortList opened;
    for (const PortEntry& candidate : candidates) {
        port.setPortName(candidate.name);
        OpenResult why = OpenResult::kOther;
        if (port.open(&why)) {
            opened.push_back(candidate);
        } else if (denied && why == OpenResult::kDenied) {
            denied->push_back(candidate);
        } else if (busy && why == OpenResult::kBusy) {
            busy->push_back(candidate);
        }
        // A port that opened but refused its settings still holds a handle.
        if (port.isOpen()) {
            port.close();
        }
    }
    return opened;
}

PortList probePorts(const PortList& candidates, PortList* denied, PortList* busy)
{
    SerialPort port;  // 38400 baud, no parity; released on return
    return probePortsOn(port, candidates, denied, busy);
}

}  // namespace discovery
