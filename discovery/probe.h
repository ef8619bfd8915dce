// The port probe: keeps the candidates that open.
#pragma once

#include "discovery/discovery.h"

class SerialPort;

// Tries each candidate in order on the given port, closing it after each try;
// probePorts does this with a port of default settings.
PortList probePortsOn(SerialPort& port, const PortList& candidates, PortList* denied = nullptr);
