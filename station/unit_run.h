// The station's updates, each in a thread of its own: the unit's row kept up
// to date by its run's sink, the run's host kept to the unit's location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discovery/discovery.h"
#include "run/update_run.h"
#include "station/log_file.h"
#include "station/report.h"
#include "station/unit.h"

namespace station {

// The rows, shared between the station's loop and its runs' threads.
struct SharedRows;

// A device is told apart by its USB location; without one, by its port's name.
std::string locationKey(const discovery::PortEntry& port);

class UnitRuns {
public:
    // log, when given, gets each update's begun line, naming origin, before
    // the update first changes its unit. verify: each run asks the new main
    // firmware its version.
    UnitRuns(std::shared_ptr<LogFile> log, Origin origin, bool verify);
    // Joins the threads of the runs that ended and lets go of those still
    // running (the station ended at once): see the definition.
    ~UnitRuns();
    UnitRuns(const UnitRuns&) = delete;
    UnitRuns& operator=(const UnitRuns&) = delete;

    // Starts the update of unit (its location, ports and versions filled in)
    // with loaded's flash file. listed: what the station's last search listed
    // at the unit's location, by product; the run's first search of each
    // product takes it instead of searching again (runs started together would
    // all search at once).
    void start(const Unit& unit, const run::UpdateRun& loaded,
               std::map<std::uint16_t, discovery::PortList> listed);

    // The units whose runs ended since the last call, in the order they
    // ended, their threads joined.
    std::vector<Unit> takeEnded();

    // Ends every running unit's row at once, as of now: left in its
    // bootloader when its run was past the restart, unverified when it was
    // past its last record, otherwise stopped. Those rows, after those of the
    // runs that ended by themselves and are not taken in yet; their runs go
    // on until the process ends, but none changes its unit any more.
    std::vector<Unit> stopRunning(std::int64_t now);

    // Every unit's row as it is now, in the order they started.
    std::vector<Unit> rows() const;

    // Started and not taken in by takeEnded.
    std::size_t running() const;

private:
    // The runs' threads hold it as long as they run.
    std::shared_ptr<SharedRows> shared_;
    std::shared_ptr<LogFile> log_;
    const Origin origin_;
    const bool verify_;
    std::vector<std::thread> threads_;  // one per row
    std::size_t taken_ = 0;             // rows taken in by takeEnded
};

}  // namespace station
