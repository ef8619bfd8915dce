// The station's loop: a search every poll, an update thread for each newly
// armed location, the table or the event lines, the log.
#include "station/station.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "discovery/claim.h"
#include "discovery/discovery.h"
#include "discovery/probe.h"
#include "station/arming.h"
#include "station/report.h"
#include "station/terminal.h"
#include "station/unit_run.h"
#include "updater/console.h"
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
            if (arming.running(locationKey(port))) {
                present[locationKey(port)].push_back(port.name);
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
            present[locationKey(port)].push_back(port.name);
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

    UnitRuns runs;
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

        for (const Unit& unit : runs.takeEnded()) {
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
            for (const Unit& unit : runs.stopRunning(now)) {
                if (unit.outcome == Outcome::kStranded) {
                    stranded.push_back(unit.location);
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
            const std::vector<Unit> units = runs.rows();
            if (table) {
                screen.draw(units, now, note);
            } else if (!logToOutput) {
                for (const Unit& unit : units) {
                    if (unit.endedMs == now) {
                        printLine(endedLine(unit));
                    }
                }
                printLine(note);
            }
            std::fflush(nullptr);
            // The runs' threads are left to the end of the process (UnitRuns).
            return kSomeFailed;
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
            ++started;
            if (!table && !logToOutput) {
                printLine(startedLine(unit));
            }
            std::map<std::uint16_t, PortList> here;
            for (const auto& product : search) {
                for (const PortEntry& port : product.second) {
                    if (locationKey(port) == location) {
                        here[product.first].push_back(port);
                    }
                }
            }
            runs.start(unit, *loaded, std::move(here));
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
            screen.draw(runs.rows(), now, note);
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
