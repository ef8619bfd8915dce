/*
 * Polls for the main firmware's ports until one opens, then asks that port for its version and
 * closes it. The outcome is written to run.result as it becomes known: kNotBack stands from the
 * start and is replaced only once a port has opened. A port that opens ends the polling even when
 * it gives no version.
 */
#include "run/verification.h"

#include <initializer_list>

#include "run/commands.h"
#include "run/device_phase.h"
#include "run/protocol.h"
#include "run/say.h"
#include "wingload_config.h"

namespace run {

using discovery::PortEntry;
using discovery::PortList;

namespace {

// The main firmware's ports listed at the location (every one listed when it is empty).
PortList listedAt(Ports& ports, const std::string& location)
{
    PortList here;
    for (std::uint16_t product : {kMainProductId, kAltMainProductId}) {
        for (const PortEntry& port : ports.findPorts(product)) {
            if (location.empty() || port.location == location) {
                here.push_back(port);
            }
        }
    }
    return here;
}

// Opens the first of the ports that opens.
bool openOne(UpdateRun& run, const PortList& ports)
{
    for (const PortEntry& port : ports) {
        // Name and rate are set before opening because open applies the stored rate to the new
        // handle.
        run.port.setPortName(port.name);
        run.port.setBaudRate(kUpdateBaudRate);
        if (run.port.open()) {
            return true;
        }
        // open can fail with the handle still held, when the port refuses its settings, so it is
        // given up before the next port is tried.
        run.port.close();
    }
    return false;
}

// Asks the open port's firmware for its version as the version check does.
void askVersion(UpdateRun& run)
{
    exchange(run.port, run.reply, "\r\n", kCommandIdleMs);
    for (int attempt = 0; attempt < kVersionAttempts; ++attempt) {
        exchange(run.port, run.reply, "ati\n", kCommandIdleMs);
        const long markerAt = findVersionMarker(run.reply);
        if (markerAt >= 0) {
            run.result.versionAfter =
                shownInBrackets(deviceVersionText(run.reply, markerAt).c_str());
            // The comparison uses the raw reply, not versionAfter, whose unprintable bytes have
            // been escaped for showing.
            run.result.verification = deviceRunsFileVersion(run.versionLine, run.reply, markerAt)
                                          ? Verification::kFileVersion
                                          : Verification::kOtherVersion;
            return;
        }
    }
    run.result.verification = Verification::kNoVersion;
}

}  // namespace

void checkNewFirmware(UpdateRun& run, Ports& ports, Clock& clock)
{
    run.sink->phase(RunPhase::kVerifying);
    const std::string location =
        run.mainPortLocation.empty() ? run.bootloaderPortLocation : run.mainPortLocation;
    const std::int64_t start = clock.nowMs();
    run.result.verification = Verification::kNotBack;
    for (;;) {
        clock.pause(kBootloaderPollMs);
        if (openOne(run, listedAt(ports, location))) {
            askVersion(run);
            run.port.close();
            return;
        }
        // The time is checked after a try, so at least one search is made, and the wait may
        // overrun the limit by a pause and a search.
        if (clock.nowMs() - start >= kNewFirmwareWaitMs) {
            return;
        }
    }
}

}  // namespace run
