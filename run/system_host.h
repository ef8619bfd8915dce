// The system's ports and clock, which a host takes as they are (wingload) or
// builds on (a station that keeps its runs to their devices' locations).
#pragma once

#include "run/run_host.h"

namespace run {

// discovery's search, probe and claims.
class SystemPorts : public Ports {
public:
    discovery::PortList findPorts(std::uint16_t productId) override;
    discovery::PortList probePorts(const discovery::PortList& candidates,
                                   discovery::PortList* denied, discovery::PortList* busy) override;
    std::unique_ptr<discovery::LocationClaim> claim(const std::string& location) override;
    bool claimed(const std::string& location) override;
};

// The steady clock, and the system's pause.
class SystemClock : public Clock {
public:
    std::int64_t nowMs() override;
    void pause(int ms) override;
};

}  // namespace run
