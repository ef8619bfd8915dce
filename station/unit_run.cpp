#include "station/unit_run.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/clock.h"
#include "run/drive.h"
#include "run/run_host.h"
#include "run/system_host.h"
#include "station/report.h"
#include "station/terminal.h"

namespace station {

using discovery::PortEntry;
using discovery::PortList;
using run::RunPhase;

std::string locationKey(const PortEntry& port)
{
    return port.location.empty() ? port.name : port.location;
}

struct SharedRows {
    std::mutex lock;
    std::vector<Unit> units;
    std::vector<std::size_t> ended;  // rows whose run has ended, not yet taken in
};

namespace {

// What a run has learnt of its device so far, into its row: the version it
// reported, the ports the run opened.
void takeDevice(Unit& unit, const run::RunResult& result)
{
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
}

// A run's sink: its phase and progress into its row; its messages are kept
// out of the table, which shows the result in words. Its begun line goes into
// the log before the run first changes the unit.
class UnitSink : public run::RunSink {
public:
    UnitSink(SharedRows& shared, std::size_t index, std::shared_ptr<LogFile> log, Origin origin)
        : shared_(shared), index_(index), log_(std::move(log)), origin_(std::move(origin))
    {
    }
    // The run whose ports and version the row shows, given before it starts.
    void follow(const run::UpdateRun& run) { run_ = &run; }
    void text(const std::string&) override {}
    void phase(RunPhase phase) override
    {
        std::lock_guard<std::mutex> hold(shared_.lock);
        Unit& unit = shared_.units[index_];
        unit.phase = phase;
        takeDevice(unit, run_->result);
    }
    void recordsAccepted(std::size_t written, std::size_t total) override
    {
        std::lock_guard<std::mutex> hold(shared_.lock);
        shared_.units[index_].written = written;
        shared_.units[index_].total = total;
    }
    // A row that the station has ended at once already has its result: the
    // run changes the unit no more, and waits for the process's end.
    void changingDevice() override
    {
        bool ended = false;
        auto line = [&]() {
            std::lock_guard<std::mutex> hold(shared_.lock);
            Unit& unit = shared_.units[index_];
            ended = unit.outcome != Outcome::kRunning;
            if (ended || unit.begun) {
                return std::string();
            }
            unit.begun = true;
            takeDevice(unit, run_->result);
            return begunLine(unit, utcTimeNow(), origin_);
        };
        if (log_) {
            log_->writeMade(line);
        } else {
            line();
        }
        while (ended) {
            platform::sleepMs(1000);
        }
    }

private:
    SharedRows& shared_;
    std::size_t index_;
    const run::UpdateRun* run_ = nullptr;
    std::shared_ptr<LogFile> log_;
    Origin origin_;
};

// A run's ports: the system's, kept to those at the run's own location, so
// that it never probes another device's port; the serial number they report
// goes into the unit's row.
class UnitPorts : public run::SystemPorts {
public:
    // listed: what the station's last search listed at the location, by
    // product; the run's first search of each product takes it instead of
    // searching again (runs started together would all search at once).
    UnitPorts(std::string location, std::map<std::uint16_t, PortList> listed)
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
        } else {
            for (const PortEntry& port : run::SystemPorts::findPorts(productId)) {
                if (locationKey(port) == location_) {
                    here.push_back(port);
                }
            }
        }
        for (const PortEntry& port : here) {
            serial_ = port.serial.empty() ? serial_ : port.serial;
        }
        return here;
    }

    // The serial number the ports found last reported; empty when none did.
    const std::string& serial() const { return serial_; }

private:
    std::string location_;
    std::map<std::uint16_t, PortList> listed_;
    std::string serial_;
};

// The station reads the keys itself: no key ends a unit's wait for its
// bootloader, which ends after its time.
class NoKeys : public run::Keys {
public:
    bool keyWaiting() override { return false; }
    bool keyboardPresent() override { return false; }
    void discardTypedKeys() override {}
};

// A run's hints go into the run's result.
class UnitHints : public run::Hints {
public:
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

    std::string hints_;
};

// A run's host: its own ports and hints, no keys, the system's clock.
struct UnitHost {
    UnitHost(std::string location, std::map<std::uint16_t, PortList> listed)
        : ports(std::move(location), std::move(listed))
    {
    }
    run::RunHost runHost() { return {ports, keys, clock, hints}; }

    UnitPorts ports;
    NoKeys keys;
    run::SystemClock clock;
    UnitHints hints;
};

// A unit's thread: its run, then its result into its row. It owns all it
// uses: its run and the run's sink (held here for the run's life), its host,
// and through shared the rows.
void runUnit(std::shared_ptr<SharedRows> shared, std::size_t index, std::unique_ptr<UnitSink>,
             std::unique_ptr<run::UpdateRun> run, std::string location,
             std::map<std::uint16_t, PortList> listed)
{
    UnitHost host(std::move(location), std::move(listed));
    const run::RunResult result = run::runUpdate(*run, host.runHost());

    std::lock_guard<std::mutex> hold(shared->lock);
    Unit& unit = shared->units[index];
    unit.outcome = outcomeOf(result);
    unit.message = messageOf(result, unit.fileVersion);
    unit.versionAfter = result.versionAfter;
    if (!host.hints.hints().empty() && unit.outcome == Outcome::kFailed) {
        unit.message += " (" + host.hints.hints() + ")";
    }
    unit.failureCode = result.failureCode;
    unit.written = result.recordsWritten;
    if (unit.serial.empty()) {
        unit.serial = host.ports.serial();  // a unit found without one, in its bootloader say
    }
    takeDevice(unit, result);
    unit.endedMs = platform::steadyMs();
    shared->ended.push_back(index);
}

}  // namespace

UnitRuns::UnitRuns(std::shared_ptr<LogFile> log, Origin origin, bool verify)
    : shared_(std::make_shared<SharedRows>()),
      log_(std::move(log)),
      origin_(std::move(origin)),
      verify_(verify)
{
}

// A run that still runs here was ended at once (a second Ctrl-C): it may wait
// up to minutes for a bootloader, so it is not waited for. Its thread is let
// go, and ends with the process, wherever it is. That is safe: the thread owns
// everything it uses (its run, its host and its claims, the rows through
// shared_), and the runs use no object of static storage that the process's
// exit would destroy under them; the claims and ports are the system's to
// drop when the process ends. Its device may be left in its bootloader, which
// its row and log line say.
UnitRuns::~UnitRuns()
{
    std::vector<std::size_t> ended;
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        ended = shared_->ended;
    }
    for (std::size_t index = 0; index < threads_.size(); ++index) {
        std::thread& thread = threads_[index];
        if (!thread.joinable()) {
            continue;
        }
        if (std::find(ended.begin(), ended.end(), index) != ended.end()) {
            thread.join();
        } else {
            thread.detach();
        }
    }
}

void UnitRuns::start(const Unit& unit, const run::UpdateRun& loaded,
                     std::map<std::uint16_t, PortList> listed)
{
    std::size_t index = 0;
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        index = shared_->units.size();
        shared_->units.push_back(unit);
    }
    auto sink = std::make_unique<UnitSink>(*shared_, index, log_, origin_);
    // The run's own hold on the file's records: the thread may outlive the station's.
    auto run = std::make_unique<run::UpdateRun>(*sink);
    sink->follow(*run);
    std::memcpy(run->versionLine, loaded.versionLine, sizeof run->versionLine);
    run->records = loaded.records;
    run->verify = verify_;
    threads_.emplace_back(runUnit, shared_, index, std::move(sink), std::move(run), unit.location,
                          std::move(listed));
}

std::vector<Unit> UnitRuns::takeEnded()
{
    std::vector<std::size_t> ended;
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        ended.swap(shared_->ended);
    }
    std::vector<Unit> units;
    for (std::size_t index : ended) {
        threads_[index].join();
        ++taken_;
        std::lock_guard<std::mutex> hold(shared_->lock);
        units.push_back(shared_->units[index]);
    }
    return units;
}

std::vector<Unit> UnitRuns::stopRunning(std::int64_t now)
{
    std::vector<Unit> stopped;
    std::lock_guard<std::mutex> hold(shared_->lock);
    // A run that ended by itself since the last takeEnded has its own result:
    // that is the one to log.
    for (std::size_t index : shared_->ended) {
        stopped.push_back(shared_->units[index]);
    }
    shared_->ended.clear();
    for (Unit& unit : shared_->units) {
        if (unit.outcome != Outcome::kRunning) {
            continue;
        }
        unit.endedMs = now;
        if (unit.phase >= RunPhase::kFinished) {
            unit.outcome = Outcome::kUnverified;
            unit.message = "stopped before its new main firmware was asked its version";
        } else if (unit.begun || unit.phase >= RunPhase::kWaitingForBootloader) {
            // Restarted, or found in its bootloader: it waits there.
            unit.outcome = Outcome::kStranded;
        } else {
            unit.outcome = Outcome::kFailed;
            unit.message = "stopped";
        }
        stopped.push_back(unit);
    }
    return stopped;
}

// A run that has ended but is not taken in yet shows as running: its result
// is not in the log yet, and no view may show a result before the log holds it.
std::vector<Unit> UnitRuns::rows() const
{
    std::lock_guard<std::mutex> hold(shared_->lock);
    std::vector<Unit> rows = shared_->units;
    for (std::size_t index : shared_->ended) {
        rows[index].outcome = Outcome::kRunning;
        rows[index].endedMs = -1;
    }
    return rows;
}

std::size_t UnitRuns::running() const
{
    return threads_.size() - taken_;
}

}  // namespace station
