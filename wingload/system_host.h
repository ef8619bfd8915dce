// wingload's host: the system's ports and clock, the console's keys and the
// hints on standard error.
#pragma once

#include <set>
#include <string>

#include "run/run_host.h"
#include "run/system_host.h"

namespace wingload {

// The console's keys (platform/console.h).
class ConsoleKeys : public run::Keys {
public:
    bool keyWaiting() override;
    bool keyboardPresent() override;
    void discardTypedKeys() override;
};

// The hints on standard error, as wingload prints them (wingload/hints.h).
class StandardErrorHints : public run::Hints {
public:
    void warnDenied(const discovery::PortList& ports) override;
    void warnBusy(const discovery::PortList& ports) override;
    void warnClaimed(const discovery::PortList& ports) override;
    void warnSilent(const discovery::PortEntry& port) override;
    void warnUndecided(const discovery::PortList& ports) override;

private:
    std::set<std::string> warned_;  // the ports the permission hint has named
};

// The host of the system this was built for; one per run, since its hints
// remember which ports they have warned about.
class SystemHost {
public:
    run::RunHost runHost() { return {ports_, keys_, clock_, hints_}; }

private:
    run::SystemPorts ports_;
    ConsoleKeys keys_;
    run::SystemClock clock_;
    StandardErrorHints hints_;
};

}  // namespace wingload
