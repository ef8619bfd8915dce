// Device location and the main-firmware phase: from the port search to a
// bootloader that has identified itself. The decisions (which port to take,
// when, when the wait ends, which ports are other runs') are made here; the
// system is reached through the run's host and its port.
#include "run/device_phase.h"

#include <cstdio>
#include <initializer_list>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "discovery/claim.h"
#include "discovery/discovery.h"
#include "discovery/probe.h"
#include "run/commands.h"
#include "run/programming.h"
#include "run/say.h"
#include "wingload_config.h"

namespace run {

using discovery::LocationClaim;
using discovery::PortEntry;
using discovery::PortList;
using serial::SerialPort;

constexpr int kIdentifyAttempts = 3;

namespace {

// True when the run holds the claim on the location.
bool owns(const UpdateRun& run, const std::string& location)
{
    for (const auto& claim : run.claims) {
        if (claim->location() == location) {
            return true;
        }
    }
    return false;
}

// probePorts(findDevicePorts(productId)), but a port at a location that another
// run has claimed is neither probed nor a candidate: it goes to claimed.
PortList searchPorts(Ports& ports, const UpdateRun& run, std::uint16_t productId, PortList& denied,
                     PortList& busy, PortList& claimed)
{
    PortList candidates;
    for (const PortEntry& port : ports.findPorts(productId)) {
        if (!port.location.empty() && !owns(run, port.location) && ports.claimed(port.location)) {
            claimed.push_back(port);
        } else {
            candidates.push_back(port);
        }
    }
    return ports.probePorts(candidates, &denied, &busy);
}

// A port as the wait tells ports apart: its name at its location.
using PortKey = std::pair<std::string, std::string>;

PortKey keyOf(const PortEntry& port)
{
    return std::make_pair(port.name, port.location);
}

// The ports of the product that passed the probe; when there are none, the
// hint for those this user may not open. busy gets those another process held,
// denied those this user may not open, claimed those of other runs' devices.
PortList searchOrWarn(const RunHost& host, const UpdateRun& run, std::uint16_t productId,
                      PortList& busy, PortList& denied, PortList& claimed)
{
    PortList refused;
    PortList ports = searchPorts(host.ports, run, productId, refused, busy, claimed);
    if (ports.empty()) {
        host.hints.warnDenied(refused);
    }
    denied.insert(denied.end(), refused.begin(), refused.end());
    return ports;
}

// How a take of one of the listed ports ended.
enum class Take {
    kOpened,
    kBusy,  // none opened, and some only because another process or run held it
    kNone,
};

// Opens the candidates in order and keeps the first that opens, exclusively: a
// port that another process took since the search is passed over, and added to
// busy. A candidate at a location the run does not hold yet is claimed first,
// and opened only when the claim is the run's: of two runs that reach one device
// at once, one gets the claim, and the other passes the port over (to claimed).
// The port is closed again unless one opened, and its claim dropped.
Take openFirst(UpdateRun& run, Ports& ports, const PortList& candidates, PortEntry& taken,
               PortList& busy, PortList& claimed)
{
    SerialPort& port = run.port;
    const std::size_t before = busy.size() + claimed.size();
    for (const PortEntry& candidate : candidates) {
        std::unique_ptr<LocationClaim> claim;
        if (!candidate.location.empty() && !owns(run, candidate.location)) {
            claim = ports.claim(candidate.location);
            if (!claim) {
                claimed.push_back(candidate);
                continue;
            }
        }
        port.setPortName(candidate.name);
        port.setBaudRate(kUpdateBaudRate);
        serial::OpenResult why = serial::OpenResult::kOther;
        if (port.open(&why)) {
            taken = candidate;
            if (claim) {
                run.claims.push_back(std::move(claim));
            }
            return Take::kOpened;
        }
        port.close();  // a handle is held when only the settings were refused
        if (why == serial::OpenResult::kBusy) {
            busy.push_back(candidate);
        }
    }
    return busy.size() + claimed.size() > before ? Take::kBusy : Take::kNone;
}

// Asks the main firmware for its version; false when the file is not newer.
bool versionCheckPasses(UpdateRun& run)
{
    exchange(run.port, run.reply, "\r\n", kCommandIdleMs);
    exchange(run.port, run.reply, "ati\n", kCommandIdleMs);
    long markerAt = findVersionMarker(run.reply);
    if (markerAt < 0) {
        return true;  // no version to compare: the update goes on
    }
    say(*run.sink, "%s", shownText(run.reply.text() + markerAt).c_str());
    run.result.deviceVersion = shownInBrackets(deviceVersionText(run.reply, markerAt).c_str());
    if (fileVersionIsNewer(run.versionLine, run.reply, markerAt)) {
        return true;
    }
    endWith(run, RunEnd::kNotNewer, "flash file is older or the same version as the device.\n");
    return false;
}

// What the wait has seen of the bootloader ports since the restart.
struct BootloaderWatch {
    std::string ownLocation;  // the main port's; empty when unknown
    std::int64_t restartedAt = 0;
    // The bootloader ports listed before the restart: other devices'.
    std::set<PortKey> listedBefore;
    // Each port listed by the last search: since when every search has listed it.
    std::map<PortKey, std::int64_t> listedSince;
    std::map<std::string, std::int64_t> deniedSince;  // by port name, from its first refusal
    std::set<std::string> warned;
    bool undecidedSaid = false;
};

// Takes in one search: ports it did not list are forgotten.
void noteListed(BootloaderWatch& watch, const PortList& listed, std::int64_t now)
{
    std::map<PortKey, std::int64_t> still;
    for (const PortEntry& port : listed) {
        const PortKey key = keyOf(port);
        auto seen = watch.listedSince.find(key);
        still[key] = seen == watch.listedSince.end() ? now : seen->second;
    }
    watch.listedSince.swap(still);
}

// A port this user may not open gets its hint once it has been refused for
// kDeniedQuietMs: until then udev may still be applying its rule.
void noteDenied(BootloaderWatch& watch, Hints& hints, const PortList& denied, std::int64_t now)
{
    PortList hint;
    for (const PortEntry& port : denied) {
        const std::int64_t since = watch.deniedSince.emplace(port.name, now).first->second;
        if (now - since >= kDeniedQuietMs && watch.warned.insert(port.name).second) {
            hint.push_back(port);
        }
    }
    if (!hint.empty()) {
        hints.warnDenied(hint);
    }
}

// The listed bootloader ports at the main port's location, taken at once. One
// listed before the restart is another device's wherever it is.
PortList atHome(const BootloaderWatch& watch, const PortList& listed)
{
    PortList own;
    for (const PortEntry& port : listed) {
        if (!watch.ownLocation.empty() && port.location == watch.ownLocation &&
            watch.listedBefore.count(keyOf(port)) == 0) {
            own.push_back(port);
        }
    }
    return own;
}

// The listed bootloader ports elsewhere (every one when the location is
// unknown) that may be the run's device. Any may belong to another device that
// another run waits for: it is left alone for kOtherBootloaderQuietMs after the
// restart, and then until every search has listed it for kOtherBootloaderListedMs.
PortList awayQualified(const BootloaderWatch& watch, const PortList& listed, std::int64_t now)
{
    PortList others;
    for (const PortEntry& port : listed) {
        if ((!watch.ownLocation.empty() && port.location == watch.ownLocation) ||
            watch.listedBefore.count(keyOf(port)) > 0) {
            continue;
        }
        const std::int64_t since = watch.listedSince.at(keyOf(port));
        if (now - watch.restartedAt >= kOtherBootloaderQuietMs &&
            now - since >= kOtherBootloaderListedMs) {
            others.push_back(port);
        }
    }
    return others;
}

// A wait ended by a key names the bootloader ports that another program holds
// where the run's own device is (any, when its location is unknown); those of
// other devices may be other runs' and are none of its business.
void warnBusyOwn(const BootloaderWatch& watch, Hints& hints, const PortList& busy)
{
    PortList own;
    for (const PortEntry& port : busy) {
        if (watch.ownLocation.empty() || port.location == watch.ownLocation) {
            own.push_back(port);
        }
    }
    if (!own.empty()) {
        hints.warnBusy(own);
    }
}

// Ends the wait with no bootloader taken (a key, or the unattended wait's end),
// naming the ports that others hold: busy ones at home, other runs' anywhere.
void endWaitWithout(UpdateRun& run, Hints& hints, const BootloaderWatch& watch,
                    const PortList& busy, const PortList& claimed, RunEnd end)
{
    warnBusyOwn(watch, hints, busy);
    if (!claimed.empty()) {
        hints.warnClaimed(claimed);
    }
    endWith(run, end, "No bootloader found.\n");
}

// Polls for the bootloader's port until the run takes one, a key is pressed,
// or, with no keyboard, kUnattendedBootloaderWaitMs have passed.
bool waitForBootloader(UpdateRun& run, const RunHost& host, BootloaderWatch& watch)
{
    const bool unattended = !host.keys.keyboardPresent();
    for (;;) {
        host.clock.pause(kBootloaderPollMs);
        PortList denied;
        PortList busy;
        PortList claimed;
        const PortList listed =
            searchPorts(host.ports, run, kBootloaderProductId, denied, busy, claimed);
        // The key test follows the search: a key pressed during a poll that
        // finds the bootloader still ends the run.
        if (host.keys.keyWaiting()) {
            endWaitWithout(run, host.hints, watch, busy, claimed, RunEnd::kAborted);
            return false;
        }
        const std::int64_t now = host.clock.nowMs();
        if (unattended && now - watch.restartedAt >= kUnattendedBootloaderWaitMs) {
            endWaitWithout(run, host.hints, watch, busy, claimed, RunEnd::kFailed);
            return false;
        }
        noteListed(watch, listed, now);
        noteDenied(watch, host.hints, denied, now);
        PortList candidates = atHome(watch, listed);
        if (candidates.empty()) {
            // Never a guess: of several that may be the device, none is taken.
            candidates = awayQualified(watch, listed, now);
            if (candidates.size() > 1) {
                if (!watch.undecidedSaid) {
                    host.hints.warnUndecided(candidates);
                    watch.undecidedSaid = true;
                }
                continue;
            }
        }
        if (candidates.empty()) {
            continue;
        }
        PortEntry taken;
        const Take take = openFirst(run, host.ports, candidates, taken, busy, claimed);
        // Held since the search: by another run's probe for a moment, or by
        // another run that keeps it, which the next search leaves out.
        if (take == Take::kBusy) {
            continue;
        }
        if (take == Take::kNone) {
            endWith(run, RunEnd::kFailed, "unable to open bootloader.\n");
            return false;
        }
        run.bootloaderPortName = taken.name;
        run.bootloaderPortLocation = taken.location;
        run.result.bootloaderPort = taken.name;
        return true;
    }
}

bool identifyBootloader(UpdateRun& run)
{
    run.sink->phase(RunPhase::kIdentifying);
    std::string failure;
    for (int attempt = 0; attempt < kIdentifyAttempts; ++attempt) {
        serial::ReadResult read = exchange(run.port, run.reply, "tbi\n", kCommandIdleMs);
        run.result.hungUp = run.result.hungUp || read == serial::ReadResult::kHungUp;
        if (isBootloaderReply(run.reply)) {
            say(*run.sink, "%s", shownText(run.reply.text()).c_str());
            return true;
        }
        failure = formattedMessage("no bootloader response [%s]\n",
                                   shownInBrackets(run.reply.text()).c_str());
        say(*run.sink, "%s", failure.c_str());
    }
    endWith(run, RunEnd::kFailed, std::string());
    run.result.message = failure.substr(0, failure.size() - 1);
    return false;
}

// Opens the bootloader ports found at the start in order, and keeps the first
// that answers its identification with the port open to it. One that does not
// is passed over as one that does not open: closed, the claim taken for it
// dropped, named, and added to silent, whose ports are not tried again.
Take openAnsweringBootloader(UpdateRun& run, const RunHost& host, const PortList& bootloaders,
                             std::set<PortKey>& silent, PortList& busy, PortList& claimed)
{
    PortList candidates;
    for (const PortEntry& port : bootloaders) {
        if (silent.count(keyOf(port)) == 0) {
            candidates.push_back(port);
        }
    }
    const std::size_t before = busy.size() + claimed.size();
    PortEntry taken;
    for (;;) {
        const std::size_t claims = run.claims.size();
        if (openFirst(run, host.ports, candidates, taken, busy, claimed) != Take::kOpened) {
            break;
        }
        run.sink->phase(RunPhase::kIdentifying);
        if (settleEarlierRun(run, host.clock)) {
            run.bootloaderPortName = taken.name;
            run.bootloaderPortLocation = taken.location;
            run.result.bootloaderPort = taken.name;
            return Take::kOpened;
        }
        run.port.close();
        if (run.claims.size() > claims) {
            run.claims.pop_back();  // another run may take what is at that location
        }
        host.hints.warnSilent(taken);
        silent.insert(keyOf(taken));
        // The candidates after it are tried next.
        while (keyOf(candidates.front()) != keyOf(taken)) {
            candidates.erase(candidates.begin());
        }
        candidates.erase(candidates.begin());
    }
    return busy.size() + claimed.size() > before ? Take::kBusy : Take::kNone;
}

// What one search at the start found. bootloaders and mains: the device's
// ports that passed the probe; busy: the listed ports that another process
// held, at the probe or at the open; denied: those this user may not open;
// claimed: those of devices that other runs update, which are left alone.
struct StartSearch {
    PortList bootloaders;
    PortList mains;
    PortList busy;
    PortList denied;
    PortList claimed;
};

// Both searches of the start, which come before the first open.
StartSearch searchAtStart(const UpdateRun& run, const RunHost& host, BootloaderWatch& watch)
{
    // The bootloader ports of this search are other devices' after the
    // restart; one listed by an earlier search only, and gone since, may
    // come back as the device's.
    watch.listedBefore.clear();
    StartSearch found;
    found.bootloaders =
        searchOrWarn(host, run, kBootloaderProductId, found.busy, found.denied, found.claimed);
    // So far busy, denied and claimed hold only bootloader ports.
    for (const PortList* listed : std::initializer_list<const PortList*>{
             &found.bootloaders, &found.busy, &found.denied, &found.claimed}) {
        for (const PortEntry& port : *listed) {
            watch.listedBefore.insert(keyOf(port));
        }
    }
    found.mains = searchOrWarn(host, run, kMainProductId, found.busy, found.denied, found.claimed);
    if (found.mains.empty()) {
        found.mains =
            searchOrWarn(host, run, kAltMainProductId, found.busy, found.denied, found.claimed);
    }
    return found;
}

// Ends the start with no port taken, naming the ports that others hold.
void endStartWithout(UpdateRun& run, Hints& hints, const StartSearch& found)
{
    if (!found.busy.empty()) {
        hints.warnBusy(found.busy);
    }
    if (found.mains.empty() && !found.claimed.empty()) {
        hints.warnClaimed(found.claimed);
    }
    if (found.mains.empty()) {
        endWith(run, RunEnd::kNoDevice, "No device found.\n");
    } else {
        endWith(run, RunEnd::kFailed, "unable to open main device.\n");
    }
}

// Where the start found the device, with the run's port open to it.
enum class Located {
    kBootloader,  // already in its bootloader, which has answered
    kMain,        // in its main firmware, at taken
    kNone,        // nowhere: the run has ended
};

// Searches until the run has opened the device's bootloader or its main port,
// or until it is clear that it will not.
Located locateDevice(UpdateRun& run, const RunHost& host, BootloaderWatch& watch, PortEntry& taken)
{
    // Listed as the bootloader's but silent: passed over for the rest of the run.
    std::set<PortKey> silent;
    const std::int64_t startedAt = host.clock.nowMs();
    for (int busyRetries = 0;;) {
        StartSearch found = searchAtStart(run, host, watch);
        // A device already in its bootloader, and no other run's, is programmed
        // at once, when it has answered and what an earlier run left coming has
        // come.
        const Take boot = openAnsweringBootloader(run, host, found.bootloaders, silent, found.busy,
                                                  found.claimed);
        if (boot == Take::kOpened) {
            return Located::kBootloader;
        }
        const Take main = openFirst(run, host.ports, found.mains, taken, found.busy, found.claimed);
        if (main == Take::kOpened) {
            return Located::kMain;
        }
        // Runs started together probe each other's ports: one held at the search
        // or since may be free at the next. One claimed since the search by a
        // run that got there first is left out by the next search.
        if ((!found.busy.empty() || boot == Take::kBusy || main == Take::kBusy) &&
            busyRetries < kBusyLocateRetries) {
            ++busyRetries;
            host.clock.pause(kBootloaderPollMs);
            continue;
        }
        // Nothing of the device taken, and nothing that another process or run
        // holds or that this user may not open: the device may be between its
        // two identities, its new port not listed yet and its old one perhaps
        // still listed (hanging up, not opening or not answering). A device
        // that another run claims is there, and is named at once.
        const bool between = found.busy.empty() && found.denied.empty() && found.claimed.empty();
        if (between && host.clock.nowMs() - startedAt < kAbsentDeviceSearchMs) {
            host.clock.pause(kBootloaderPollMs);
            continue;
        }
        endStartWithout(run, host.hints, found);
        return Located::kNone;
    }
}

// Tells the main firmware to restart into the bootloader, and closes its port.
void restartIntoBootloader(UpdateRun& run, const RunHost& host, BootloaderWatch& watch)
{
    run.sink->changingDevice();
    writeText(run.port, "atx\n");
    watch.restartedAt = host.clock.nowMs();
    watch.ownLocation = run.mainPortLocation;
    run.port.drain();
    run.port.close();

    host.keys.discardTypedKeys();
    run.sink->phase(RunPhase::kWaitingForBootloader);
    say(*run.sink,
        "waiting for bootloader (may be installing drivers)... press any key to abort\n");
}

}  // namespace

bool enterBootloader(UpdateRun& run, const RunHost& host)
{
    run.sink->phase(RunPhase::kLocating);
    PortEntry taken;
    BootloaderWatch watch;
    const Located located = locateDevice(run, host, watch, taken);
    if (located != Located::kMain) {
        return located == Located::kBootloader;
    }
    run.mainPortName = taken.name;
    run.mainPortLocation = taken.location;
    run.result.mainPort = taken.name;
    run.sink->phase(RunPhase::kCheckingVersion);
    if (!versionCheckPasses(run)) {
        return false;
    }
    restartIntoBootloader(run, host, watch);
    if (!waitForBootloader(run, host, watch)) {
        return false;
    }
    run.port.drain();
    return identifyBootloader(run);
}

}  // namespace run
