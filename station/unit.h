// One update of the station: a device at one USB location, from its start to its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "run/run_sink.h"
#include "run/update_run.h"

namespace station {

// How an update ended, as the station reports it.
enum class Outcome {
    kRunning,
    kUpdated,
    kCurrent,      // the device already runs the file's version or a newer one
    kFailed,       // message says why
    kUnplugged,    // the device went away during the update
    kStranded,     // the station ended during the update; the device may wait in its bootloader
    kUnverified,   // written, but the new main firmware gave no version or was not back in time
    kInterrupted,  // begun by an earlier station that never ended it (killed, or its power cut)
};

struct Unit {
    std::string location;
    std::string slot;                // the location's label in the slots file; empty: none
    std::string serial;              // the device's USB serial number; empty when unknown
    std::vector<std::string> ports;  // the ports the run opened, or the one it was found at
    std::string versionBefore;       // empty when the device did not say
    std::string fileVersion;
    std::string fileSha256;    // the flash file's SHA-256 as read, in hexadecimal
    std::string versionAfter;  // the new main firmware's; empty when not asked or not said
    run::RunPhase phase = run::RunPhase::kLocating;
    std::size_t written = 0;
    std::size_t total = 0;
    std::int64_t startedMs = 0;
    std::int64_t endedMs = -1;  // -1 while running
    Outcome outcome = Outcome::kRunning;
    bool begun = false;  // its begun line has been logged
    std::string message;
    long failureCode = -1;
};

// The outcome of an ended run, and its message: the run's, or what the check
// of the new main firmware found.
Outcome outcomeOf(const run::RunResult& result);
std::string messageOf(const run::RunResult& result, const std::string& fileVersion);

const char* phaseName(run::RunPhase phase);

// The result in words: "updated", "already current", "failed: MESSAGE", ...
std::string resultWords(const Unit& unit);

// The result as the log's "result" field names it.
const char* resultName(Outcome outcome);

// True for the results after which the station ends with status 0.
bool isSuccess(Outcome outcome);

}  // namespace station
