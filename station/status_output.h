// The station seen from elsewhere: its state handed to the status server
// (web/) after each poll, and each ended update to /results; the --on-result
// command run after each ended update.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "station/output.h"
#include "station/result_hook.h"
#include "station/slots.h"
#include "web/status_server.h"

namespace station {

// What /status shows of the station besides its units.
struct StationFacts {
    Origin origin;
    std::string fileVersion;
    std::string fileSha256;
    std::string started;  // UTC, ISO 8601
    Slots slots;          // each slot without a unit is shown waiting
};

class StatusOutput : public StationOutput {
public:
    StatusOutput(std::unique_ptr<web::StatusServer> server, StationFacts facts);

    void stopping() override { stopping_ = true; }
    void ended(const Unit& unit) override;
    void polled(const Snapshot& snapshot) override;
    void endedAtOnce(const Snapshot& snapshot) override;
    void notice(const std::string& text) override;

private:
    std::unique_ptr<web::StatusServer> server_;
    StationFacts facts_;
    bool stopping_ = false;
    std::deque<std::string> notices_;  // the latest few
};

// /status: the station's facts, its state, the counts of every update, and a
// row for the latest update at each location (and each waiting slot).
std::string statusJson(const StationFacts& facts, const Snapshot& snapshot,
                       const std::string& state, const std::deque<std::string>& notices);

class HookOutput : public StationOutput {
public:
    // words: the command; notices gets a line for each run that failed.
    HookOutput(std::vector<std::string> words, Origin origin, StationOutput& notices)
        : hook_(std::move(words)), origin_(std::move(origin)), notices_(notices)
    {
    }

    void ended(const Unit& unit) override;
    // Reports the runs that failed; at the station's end, waits for the rest.
    void polled(const Snapshot& snapshot) override;

private:
    ResultHook hook_;
    Origin origin_;
    StationOutput& notices_;
};

}  // namespace station
