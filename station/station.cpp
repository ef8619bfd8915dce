// The station's loop: a search every poll, an update thread for each newly
// armed location, the table or the event lines, the log.
#include "station/station.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "discovery/claim.h"
#include "discovery/discovery.h"
#include "discovery/probe.h"
#include "station/arming.h"
#include "station/report.h"
#include "station/terminal.h"
#include "updater/console.h"
#include "updater/device_phase.h"
#include "updater/programming.h"
#include "updater/run_host.h"
#include "updater/say.h"
#include "updater/startup.h"
#include "wingload_config.h"

namespace station {

using discovery::PortEntry;
using discovery::PortList;
using updater::RunPhase;

namespace {

constexpr int kPollMs = 100;
// The table is redrawn at most this often.
constexpr std::int64_t kRedrawMs = 100;
constexpr std::uint16_t kProducts[] = {kBootloaderProductId, kMainProductId, kAltMainProductId};

// A device is told apart by its USB location; without one, by its port's name.
std::string keyOf(const PortEntry& port)
{
    return port.location.empty() ? port.name : port.location;
}

// The state shared between the station's loop and its runs.
struct Shared {
    std::mutex lock;
    std::vector<Unit> units;
    std::vector<std::size_t> ended;  // units whose run has ended, not yet taken in
};

// A run's sink: its phase and progress into its row; its messages are kept
// out of the table, which shows the result in words.
class UnitSink : public updater::RunSink {
public:
    UnitSink(Shared& shared, std::size_t index, const updater::UpdateRun& run)
        : shared_(shared), index_(index), run_(run)
    {
    }
    void text(const std::string&) override {}
    void phase(RunPhase phase) override
    {
        std::lock_guard<std::mutex> hold(shared_.lock);
        Unit& unit = shared_.units[index_];
        unit.phase = phase;
        if (!run_.result.deviceVersion.empty()) {
            unit.versionBefore = run_.result.deviceVersion;
        }
        std::vector<std::string> ports;
        for (const std::string& port : {run_.result.mainPort, run_.result.bootloaderPort}) {
            if (!port.empty()) {
                ports.push_back(port);
            }
        }
        if (!ports.empty()) {
            unit.ports = ports;
        }
    }
    void recordsAccepted(std::size_t written, std::size_t total) override
    {
        std::lock_guard<std::mutex> hold(shared_.lock);
        shared_.units[index_].written = written;
        shared_.units[index_].total = total;
    }

private:
    Shared& shared_;
    std::size_t index_;
    const updater::UpdateRun& run_;
};

// A run's host: the system's, kept to the ports at the run's own location, so
// that it never probes another device's port; its hints go into the run's result.
class UnitHost : public updater::RunHost {
public:
    // listed: what the station's last search listed at the location, by
    // product; the run's first search of each product takes it instead of
    // searching again (runs started together would all search at once).
    UnitHost(std::string location, std::map<std::uint16_t, PortList> listed)
        : location_(std::move(location)), listed_(std::move(listed))
    {
    }

    PortList findPorts(std::uint16_t productId) override
    {
        PortList here;
        auto first = listed_.find(productId);
        if (first != listed_.end()) {
            here.swap(first->second);
            listed_.erase(first);
            return here;
        }
        for (const PortEntry& port : discovery::findDevicePorts(productId)) {
            if (keyOf(port) == location_) {
                here.push_back(port);
            }
        }
        return here;
    }
    PortList probePorts(const PortList& candidates, PortList* denied, PortList* busy) override
    {
        return discovery::probePorts(candidates, denied, busy);
    }
    std::unique_ptr<discovery::LocationClaim> claim(const std::string& location) override
    {
        return discovery::claimLocation(location);
    }
    bool claimed(const std::string& location) override
    {
        return discovery::locationClaimed(location);
    }
    // The station reads the keys itself.
    bool keyWaiting() override { return false; }
    // No key ends a unit's wait for its bootloader: it ends after its time.
    bool keyboardPresent() override { return false; }
    void discardTypedKeys() override {}
    std::int64_t nowMs() override { return updater::steadyMs(); }
    void pause(int ms) override { updater::sleepMs(ms); }
    void warnDenied(const PortList& ports) override { note(ports, "permission denied"); }
    void warnBusy(const PortList& ports) override { note(ports, "in use by another program"); }
    void warnClaimed(const PortList& ports) override
    {
        note(ports, "being updated by another wingload run");
    }
    void warnSilent(const PortEntry& port) override
    {
        note({port}, "listed as the device's bootloader but does not answer");
    }
    void warnUndecided(const PortList& ports) override
    {
        note(ports, "cannot tell which bootloader is this device's");
    }

    const std::string& hints() const { return hints_; }

private:
    void note(const PortList& ports, const char* why)
    {
        for (const PortEntry& port : ports) {
            const std::string hint = port.name + ": " + why;
            if (hints_.find(hint) == std::string::npos) {
                hints_ += (hints_.empty() ? "" : "; ") + hint;
            }
        }
    }

    std::string location_;
    std::map<std::uint16_t, PortList> listed_;
    std::string hints_;
};

void runUnit(Shared& shared, std::size_t index, const updater::UpdateRun& loaded,
             std::map<std::uint16_t, PortList> listed)
{
    auto run = std::make_unique<updater::UpdateRun>();
    std::memcpy(run->versionLine, loaded.versionLine, sizeof run->versionLine);
    run->records = loaded.records;
    std::string location;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        location = shared.units[index].location;
    }
    UnitSink sink(shared, index, *run);
    run->sink = &sink;
    UnitHost host(location, std::move(listed));
    const updater::RunResult result = updater::runUpdate(*run, host);

    std::lock_guard<std::mutex> hold(shared.lock);
    Unit& unit = shared.units[index];
    unit.outcome = outcomeOf(result);
    unit.message = result.message;
    if (!host.hints().empty() && unit.outcome == Outcome::kFailed) {
        unit.message += " (" + host.hints() + ")";
    }
    unit.failureCode = result.failureCode;
    unit.written = result.recordsWritten;
    if (!result.deviceVersion.empty()) {
        unit.versionBefore = result.deviceVersion;
    }
    std::vector<std::string> ports;
    for (const std::string& port : {result.mainPort, result.bootloaderPort}) {
        if (!port.empty()) {
            ports.push_back(port);
        }
    }
    if (!ports.empty()) {
        unit.ports = ports;
    }
    unit.endedMs = updater::steadyMs();
    shared.ended.push_back(index);
}

// The version line as the table shows it: without its line end.
std::string fileVersionOf(const char* versionLine)
{
    std::string version = updater::shownInBrackets(versionLine);
    for (const char* end : {"\\n", "\\r"}) {
        if (version.size() >= 2 && version.compare(version.size() - 2, 2, end) == 0) {
            version.resize(version.size() - 2);
        }
    }
    return version;
}

// Sends a run's messages about the flash file to a stream.
class StreamSink : public updater::RunSink {
public:
    explicit StreamSink(std::FILE* stream) : stream_(stream) {}
    void text(const std::string& text) override
    {
        std::fwrite(text.data(), 1, text.size(), stream_);
        std::fflush(stream_);
    }

private:
    std::FILE* stream_;
};

// The table redrawn in place: the cursor goes back to its first line and each
// line is written over the old one, so nothing is cleared first and nothing flickers.
class Screen {
public:
    explicit Screen(bool colour) : colour_(colour) {}

    void draw(const std::vector<Unit>& units, std::int64_t now, const std::string& note)
    {
        const int width = std::max(20, outputWidth() - 1);
        const std::size_t room = static_cast<std::size_t>(std::max(3, outputHeight() - 3));
        // The latest rows when they do not all fit.
        std::vector<Unit> shown(units.size() > room ? units.end() - room : units.begin(),
                                units.end());
        std::vector<std::string> lines = tableLines(shown, now, width, colour_, note);
        if (units.size() > shown.size()) {
            lines.back() += "";
        }
        std::string frame;
        if (drawn_ > 0) {
            frame += "\r\x1b[" + std::to_string(drawn_) + "A";
        }
        for (const std::string& line : lines) {
            frame += line + "\x1b[K\n";
        }
        frame += "\x1b[J";
        std::fwrite(frame.data(), 1, frame.size(), stdout);
        std::fflush(stdout);
        drawn_ = lines.size();
    }

private:
    bool colour_;
    std::size_t drawn_ = 0;
};

bool coloursWanted()
{
    const char* noColor = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    return (noColor == nullptr || noColor[0] == '\0') &&
           (term == nullptr || std::strcmp(term, "dumb") != 0);
}

// Every location with a port of the device now, and its ports. A port of a
// location with a run is taken as there without a probe (it is the run's); a
// port at a location that another process (a wingload run) has claimed is left
// out unprobed: that device is the other run's until it lets it go. Any other
// must also be found by the probe, opened or refused: the registry on Windows
// goes on listing a device's ports after it has been unplugged.
// listed gets every port the search listed, by product.
std::map<std::string, std::vector<std::string>> devicesPresent(
    const Arming& arming, std::map<std::uint16_t, PortList>& listed)
{
    std::map<std::string, std::vector<std::string>> present;
    for (std::uint16_t product : kProducts) {
        PortList idle;
        listed[product] = discovery::findDevicePorts(product);
        for (const PortEntry& port : listed[product]) {
            if (arming.running(keyOf(port))) {
                present[keyOf(port)].push_back(port.name);
            } else if (!discovery::locationClaimed(port.location)) {
                idle.push_back(port);
            }
        }
        if (idle.empty()) {
            continue;
        }
        PortList denied;
        PortList busy;
        PortList there = discovery::probePorts(idle, &denied, &busy);
        there.insert(there.end(), denied.begin(), denied.end());
        there.insert(there.end(), busy.begin(), busy.end());
        for (const PortEntry& port : there) {
            present[keyOf(port)].push_back(port.name);
        }
    }
    return present;
}

void printLine(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int runStation(const Options& options)
{
    const bool logToOutput = options.logFile == "-";
    const bool table = !logToOutput && outputIsTerminal();
    // The flash file, read and checked whole before any device is touched, with
    // wingload's messages; beside the log's lines they go to standard error.
    auto loaded = std::make_unique<updater::UpdateRun>();
    StreamSink fileMessages(logToOutput ? stderr : stdout);
    loaded->sink = &fileMessages;
    const bool usable = updater::loadFlashFile(*loaded, options.flashFile);
    updater::closeRun(*loaded);
    if (!usable) {
        return kSomeFailed;
    }
    const std::string fileVersion = fileVersionOf(loaded->versionLine);

    std::FILE* log = nullptr;
    if (logToOutput) {
        log = stdout;
    } else if (!options.logFile.empty()) {
        log = std::fopen(options.logFile.c_str(), "ab");  // appended to, never truncated
        if (log == nullptr) {
            std::fprintf(stderr, "wingload-station: can't open log file %s: %s\n",
                         options.logFile.c_str(), std::strerror(errno));
            return kSomeFailed;
        }
    }

    Shared shared;
    std::vector<std::thread> threads;
    Arming arming;
    Screen screen(table && coloursWanted());
    long started = 0;
    long endedCount = 0;
    bool anyFailed = false;
    bool stopping = false;
    std::int64_t lastDraw = -kRedrawMs;
    bool changed = true;
    const char* waitingNote = "Waiting for devices; q or Ctrl-C stops.";
    if (!table && !logToOutput) {
        printLine(std::string("waiting for devices (flash file version ") + fileVersion +
                  "); Ctrl-C stops");
    }

    for (;;) {
        const int presses = interrupts();
        const int key = readKey();
        if (!stopping && (presses > 0 || key == 'q' || key == 'Q')) {
            stopping = true;
            changed = true;
            if (!table && !logToOutput) {
                printLine(
                    "stopping: no new updates; running ones finish (Ctrl-C again ends at once)");
            }
        }
        const std::int64_t now = updater::steadyMs();

        std::map<std::uint16_t, PortList> search;
        const std::map<std::string, std::vector<std::string>> present =
            devicesPresent(arming, search);

        std::vector<std::size_t> ended;
        {
            std::lock_guard<std::mutex> hold(shared.lock);
            ended.swap(shared.ended);
        }
        for (std::size_t index : ended) {
            threads[index].join();
            Unit unit;
            {
                std::lock_guard<std::mutex> hold(shared.lock);
                unit = shared.units[index];
            }
            ++endedCount;
            anyFailed = anyFailed || !isSuccess(unit.outcome);
            arming.ended(unit.location, unit.outcome == Outcome::kUnplugged, now);
            if (log) {
                std::fputs((jsonLine(unit, utcTimeNow()) + "\n").c_str(), log);
                syncFile(log);
            }
            if (!table && !logToOutput) {
                printLine(endedLine(unit));
            }
            changed = true;
        }

        const long running = started - endedCount;
        if (presses >= 2 && running > 0) {
            // Ends at once: the units past their restart wait in their bootloader.
            std::vector<std::string> stranded;
            std::lock_guard<std::mutex> hold(shared.lock);
            for (Unit& unit : shared.units) {
                if (unit.outcome != Outcome::kRunning) {
                    continue;
                }
                unit.endedMs = now;
                if (unit.phase >= RunPhase::kWaitingForBootloader) {
                    unit.outcome = Outcome::kStranded;
                    stranded.push_back(unit.location);
                } else {
                    unit.outcome = Outcome::kFailed;
                    unit.message = "stopped";
                }
                if (log) {
                    std::fputs((jsonLine(unit, utcTimeNow()) + "\n").c_str(), log);
                    syncFile(log);
                }
            }
            std::string note = "Ended at once.";
            if (!stranded.empty()) {
                note += " Left in their bootloader (run again to recover):";
                for (const std::string& location : stranded) {
                    note += " " + location;
                }
            }
            if (table) {
                screen.draw(shared.units, now, note);
            } else if (!logToOutput) {
                for (const Unit& unit : shared.units) {
                    if (unit.endedMs == now) {
                        printLine(endedLine(unit));
                    }
                }
                printLine(note);
            }
            std::fflush(nullptr);
            // The runs' threads are left to the end of the process.
            std::exit(kSomeFailed);
        }

        const bool counted = options.count > 0 && started >= options.count;
        std::set<std::string> listed;
        for (const auto& entry : present) {
            listed.insert(entry.first);
        }
        const std::size_t most = options.count > 0
                                     ? static_cast<std::size_t>(options.count - started)
                                     : std::numeric_limits<std::size_t>::max();
        for (const std::string& location : arming.poll(listed, now, !stopping && !counted, most)) {
            Unit unit;
            unit.location = location;
            unit.ports = present.at(location);
            unit.fileVersion = fileVersion;
            unit.total = loaded->records.empty() ? 0 : loaded->records.size() - 1;
            unit.startedMs = now;
            std::size_t index = 0;
            {
                std::lock_guard<std::mutex> hold(shared.lock);
                index = shared.units.size();
                shared.units.push_back(unit);
            }
            ++started;
            if (!table && !logToOutput) {
                printLine(startedLine(unit));
            }
            std::map<std::uint16_t, PortList> here;
            for (const auto& product : search) {
                for (const PortEntry& port : product.second) {
                    if (keyOf(port) == location) {
                        here[product.first].push_back(port);
                    }
                }
            }
            threads.emplace_back(runUnit, std::ref(shared), index, std::cref(*loaded),
                                 std::move(here));
            changed = true;
        }

        const bool done = started == endedCount &&
                          (stopping || (options.count > 0 && endedCount >= options.count));
        if (table && (done || (now - lastDraw >= kRedrawMs && (changed || started > endedCount)))) {
            std::string note = waitingNote;
            if (stopping) {
                note = done ? "Stopped." : "Stopping: no new updates; running ones finish.";
            } else if (done) {
                note = "Done.";
            }
            std::lock_guard<std::mutex> hold(shared.lock);
            screen.draw(shared.units, now, note);
            lastDraw = now;
            changed = false;
        }
        if (done) {
            break;
        }
        updater::sleepMs(kPollMs);
    }
    if (log && log != stdout) {
        std::fclose(log);
    }
    return anyFailed ? kSomeFailed : kAllGood;
}

}  // namespace station
