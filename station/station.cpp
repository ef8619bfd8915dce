// The station's loop: a search every poll, an update thread for each newly
// armed location, everything shown through the station's outputs.
#include "station/station.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "discovery/claim.h"
#include "discovery/discovery.h"
#include "platform/clock.h"
#include "run/load.h"
#include "run/run_host.h"
#include "run/say.h"
#include "station/arming.h"
#include "station/host_name.h"
#include "station/log_file.h"
#include "station/output.h"
#include "station/report.h"
#include "station/sha256.h"
#include "station/slots.h"
#include "station/status_output.h"
#include "station/terminal.h"
#include "station/unit_run.h"
#include "wingload_config.h"

namespace station {

using discovery::PortEntry;
using discovery::PortList;

namespace {

constexpr int kPollMs = 100;
constexpr std::int64_t kClaimLookMs = 1000;
const std::vector<std::uint16_t> kProducts = {kBootloaderProductId, kMainProductId,
                                              kAltMainProductId};

// One search of the station: every port listed, by product, and every
// location where the device is now, with its ports and the serial number they
// report.
struct Search {
    std::map<std::uint16_t, PortList> listed;
    std::map<std::string, std::vector<std::string>> present;
    std::map<std::string, std::string> serials;

    // What the search listed at location, by product.
    std::map<std::uint16_t, PortList> listedAt(const std::string& location) const
    {
        std::map<std::uint16_t, PortList> here;
        for (const auto& product : listed) {
            for (const PortEntry& port : product.second) {
                if (locationKey(port) == location) {
                    here[product.first].push_back(port);
                }
            }
        }
        return here;
    }
};

// The version line as the table shows it: without its line end.
std::string fileVersionOf(const char* versionLine)
{
    std::string version = run::shownInBrackets(versionLine);
    for (const char* end : {"\\n", "\\r"}) {
        if (version.size() >= 2 && version.compare(version.size() - 2, 2, end) == 0) {
            version.resize(version.size() - 2);
        }
    }
    return version;
}

// Sends a run's messages about the flash file to a stream.
class StreamSink : public run::RunSink {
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

class Station {
public:
    // log: where each update's begun line goes, with origin, before its first
    // change of its unit. closed: the rows of the updates that an earlier
    // station left unended, closed in the log; they head the table.
    Station(const Options& options, const run::UpdateRun& loaded, std::string fileSha256,
            Slots slots, Outputs& outputs, std::shared_ptr<LogFile> log, const Origin& origin,
            std::vector<Unit> closed)
        : options_(options),
          loaded_(loaded),
          outputs_(outputs),
          fileVersion_(fileVersionOf(loaded.versionLine)),
          fileSha256_(std::move(fileSha256)),
          slots_(std::move(slots)),
          only_(options.only.begin(), options.only.end()),
          closed_(std::move(closed)),
          runs_(std::move(log), origin, options.verify)
    {
    }

    // Polls until the station is done or ends at once; the exit status.
    int run()
    {
        outputs_.waiting(fileVersion_);
        for (;;) {
            readKeysAndSignals();
            const std::int64_t now = platform::steadyMs();
            const Search search = seeWhatIsPresent(now);
            takeInEndedUpdates(now);
            if ((presses_ >= 2 || systemEnding(now)) && runs_.running() > 0) {
                endAtOnce(now);
                return kSomeFailed;
            }
            startArmedUnits(search, now);
            const bool done = runs_.running() == 0 && (stopping_ || counted(ended_));
            draw(now, done);
            if (done) {
                return anyFailed_ ? kSomeFailed : kAllGood;
            }
            platform::sleepMs(kPollMs);
        }
    }

private:
    // Ctrl-C, q or a signal to stop: no new updates. A second one ends at once.
    void readKeysAndSignals()
    {
        presses_ = interrupts();
        const int key = readKey();
        if (!stopping_ && (presses_ > 0 || key == 'q' || key == 'Q')) {
            stopping_ = true;
            outputs_.stopping();
        }
    }

    // Every location with a port of the device now, and its ports. A port of a
    // location with a run is taken as there (it is the run's); a port at a
    // location that another process (a wingload run) has claimed is left out:
    // that device is the other run's until it lets it go. Any other is there
    // when the system lists it as present, none of them opened (DeviceSearch).
    // With --only, a port at any other location is left out of it all.
    Search seeWhatIsPresent(std::int64_t now)
    {
        Search search;
        search.listed = devices_.find(kProducts);
        PortList there;
        PortList idle;
        for (std::uint16_t product : kProducts) {
            PortList& listed = search.listed[product];
            if (!only_.empty()) {
                listed.erase(std::remove_if(listed.begin(), listed.end(),
                                            [this](const PortEntry& port) {
                                                return only_.count(locationKey(port)) == 0;
                                            }),
                             listed.end());
            }
            for (const PortEntry& port : listed) {
                if (arming_.running(locationKey(port))) {
                    there.push_back(port);
                } else if (!claimed(port.location, now)) {
                    idle.push_back(port);
                }
            }
        }
        const PortList present = devices_.present(idle);
        there.insert(there.end(), present.begin(), present.end());
        for (const PortEntry& port : there) {
            search.present[locationKey(port)].push_back(port.name);
            if (!port.serial.empty()) {
                search.serials.emplace(locationKey(port), port.serial);
            }
        }
        return search;
    }

    // Whether a claim holds location. A finished unit's is looked at once a
    // second, not at every poll: with many of them plugged in the looks add up,
    // and a claim only keeps such a location from being armed again, after
    // seconds.
    bool claimed(const std::string& location, std::int64_t now)
    {
        if (!arming_.finished(location)) {
            claims_.erase(location);
            return discovery::locationClaimed(location);
        }
        auto seen = claims_.find(location);
        if (seen == claims_.end() || now - seen->second.at >= kClaimLookMs) {
            seen =
                claims_.insert_or_assign(location, Claim{discovery::locationClaimed(location), now})
                    .first;
        }
        return seen->second.held;
    }

    void takeInEndedUpdates(std::int64_t now)
    {
        for (const Unit& unit : runs_.takeEnded()) {
            ++ended_;
            anyFailed_ = anyFailed_ || !isSuccess(unit.outcome);
            arming_.ended(unit.location, unit.outcome == Outcome::kUnplugged, now);
            outputs_.ended(unit);
        }
    }

    // The running updates end where they are: the units past their restart
    // wait in their bootloader. Their runs are left to the end of the process
    // (UnitRuns' destructor).
    void endAtOnce(std::int64_t now)
    {
        takeInEndedUpdates(now);  // those that ended since: their lines first
        Snapshot snapshot;
        snapshot.now = now;
        snapshot.done = true;
        snapshot.note = "Ended at once.";
        std::string stranded;
        for (const Unit& unit : runs_.stopRunning(now)) {
            outputs_.ended(unit);
            if (unit.outcome == Outcome::kStranded) {
                stranded += " " + unit.location;
            }
        }
        if (!stranded.empty()) {
            snapshot.note += " Left in their bootloader (run again to recover):" + stranded;
        }
        snapshot.units = rows();
        outputs_.endedAtOnce(snapshot);
        std::fflush(nullptr);
    }

    void startArmedUnits(const Search& search, std::int64_t now)
    {
        std::set<std::string> present;
        for (const auto& entry : search.present) {
            present.insert(entry.first);
        }
        const bool starting = !stopping_ && !counted(started_);
        const std::size_t most = options_.count > 0
                                     ? static_cast<std::size_t>(options_.count - started_)
                                     : std::numeric_limits<std::size_t>::max();
        for (const std::string& location : arming_.poll(present, now, starting, most)) {
            Unit unit;
            unit.location = location;
            unit.slot = slotOf(slots_, location);
            auto serial = search.serials.find(location);
            unit.serial = serial == search.serials.end() ? std::string() : serial->second;
            unit.ports = search.present.at(location);
            unit.fileVersion = fileVersion_;
            unit.fileSha256 = fileSha256_;
            unit.total = loaded_.records->empty() ? 0 : loaded_.records->size() - 1;
            unit.startedMs = now;
            ++started_;
            outputs_.started(unit);
            runs_.start(unit, loaded_, search.listedAt(location));
        }
    }

    void draw(std::int64_t now, bool done)
    {
        Snapshot snapshot;
        snapshot.units = rows();
        snapshot.now = now;
        snapshot.running = runs_.running() > 0;
        snapshot.done = done;
        if (stopping_) {
            snapshot.note = done ? "Stopped." : "Stopping: no new updates; running ones finish.";
        } else {
            snapshot.note = done ? "Done." : "Waiting for devices; q or Ctrl-C stops.";
        }
        outputs_.polled(snapshot);
    }

    // True when the system ends the process soon (Windows: the console
    // closed, a logoff, a shutdown), and the running updates' results must be
    // logged now.
    static bool systemEnding(std::int64_t now)
    {
        const std::int64_t by = endingByMs();
        return by >= 0 && now >= by;
    }

    // Every row: the closed ones, then the runs'.
    std::vector<Unit> rows() const
    {
        std::vector<Unit> rows = closed_;
        const std::vector<Unit> runs = runs_.rows();
        rows.insert(rows.end(), runs.begin(), runs.end());
        return rows;
    }

    // True when --count updates have been reached.
    bool counted(long updates) const { return options_.count > 0 && updates >= options_.count; }

    const Options& options_;
    const run::UpdateRun& loaded_;
    Outputs& outputs_;
    const std::string fileVersion_;
    const std::string fileSha256_;
    const Slots slots_;
    const std::set<std::string> only_;
    discovery::DeviceSearch devices_;
    const std::vector<Unit> closed_;
    struct Claim {
        bool held;
        std::int64_t at;
    };
    std::map<std::string, Claim> claims_;  // a finished unit's claim, when last looked at
    Arming arming_;
    UnitRuns runs_;
    long started_ = 0;
    long ended_ = 0;
    int presses_ = 0;
    bool stopping_ = false;
    bool anyFailed_ = false;
};

// The status server at --http's address, and the line that says where it is
// (on standard error where standard output holds the log's lines).
bool addStatusOutput(const Options& options, const Origin& origin, const std::string& fileVersion,
                     const std::string& fileSha256, const Slots& slots, Outputs& outputs)
{
    auto server = std::make_unique<web::StatusServer>();
    std::string error;
    if (!server->start(options.httpAddress, error)) {
        std::fprintf(stderr, "wingload-station: can't serve the status page at %s port %u: %s\n",
                     options.httpAddress.address.c_str(),
                     static_cast<unsigned>(options.httpAddress.port), error.c_str());
        return false;
    }
    std::fprintf(options.logFile == "-" ? stderr : stdout, "status page at %s\n",
                 server->url().c_str());
    std::fflush(nullptr);
    outputs.add(std::make_unique<StatusOutput>(
        std::move(server), StationFacts{origin, fileVersion, fileSha256, utcTimeNow(), slots}));
    return true;
}

// Closes in the log each update that an earlier station began and never ended,
// and reports it; their rows.
std::vector<Unit> closeUnended(const std::vector<LogFields>& unended, LogFile& log,
                               Outputs& outputs)
{
    std::vector<Unit> closed;
    const std::int64_t now = platform::steadyMs();
    for (const LogFields& begun : unended) {
        const std::string message = "begun " + begun.text("time") +
                                    " and never ended: the station was killed or lost its power";
        log.write(interruptedLine(begun, utcTimeNow(), message));
        Unit unit = interruptedUnit(begun, message);
        unit.startedMs = now;
        unit.endedMs = now;
        outputs.interrupted(unit);
        closed.push_back(unit);
    }
    return closed;
}

}  // namespace

int runStation(const Options& options)
{
    Slots slots;
    std::string error;
    if (!options.slotsFile.empty() && !readSlotsFile(options.slotsFile, slots, error)) {
        std::fprintf(stderr, "wingload-station: %s\n", error.c_str());
        return kBadUsage;
    }
    const bool logToOutput = options.logFile == "-";
    // The flash file, read and checked whole before any device is touched, with
    // wingload's messages; beside the log's lines they go to standard error.
    // Its digest is taken of the same open file, read again from its start.
    StreamSink fileMessages(logToOutput ? stderr : stdout);
    auto loaded = std::make_unique<run::UpdateRun>(fileMessages);
    const bool usable = run::loadFlashFile(*loaded, options.flashFile);
    std::string fileSha256;
    if (usable) {
        std::rewind(loaded->flashFile);
        fileSha256 = sha256OfStream(loaded->flashFile);
    }
    run::closeRun(*loaded);
    if (!usable) {
        return kSomeFailed;
    }

    const Origin origin{kVersion, hostName()};
    Outputs outputs;
    std::shared_ptr<LogFile> log;
    std::vector<LogFields> unended;
    if (!options.logFile.empty()) {
        if (!logToOutput) {
            unended = unendedUpdates(options.logFile);
        }
        log = std::make_shared<LogFile>();
        if (!log->open(options.logFile, error)) {
            std::fprintf(stderr, "wingload-station: can't open log file %s: %s\n",
                         options.logFile.c_str(), error.c_str());
            return kSomeFailed;
        }
        outputs.add(std::make_unique<LogOutput>(log, origin));
    }
    if (!options.onResult.empty()) {
        outputs.add(std::make_unique<HookOutput>(options.onResult, origin, outputs));
    }
    if (options.http && !addStatusOutput(options, origin, fileVersionOf(loaded->versionLine),
                                         fileSha256, slots, outputs)) {
        return kSomeFailed;
    }
    if (logToOutput) {
        outputs.add(std::make_unique<NoticeOutput>());
    } else if (outputIsTerminal()) {
        outputs.add(std::make_unique<TableOutput>(coloursWanted()));
    } else {
        outputs.add(std::make_unique<LineOutput>());
    }
    outputs.add(std::make_unique<ServiceOutput>());
    std::vector<Unit> closed;
    if (log) {
        closed = closeUnended(unended, *log, outputs);
    }
    return Station(options, *loaded, std::move(fileSha256), std::move(slots), outputs, log, origin,
                   std::move(closed))
        .run();
}

}  // namespace station
