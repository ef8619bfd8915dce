#include "station/unit.h"

namespace station {

using run::RunEnd;
using run::RunPhase;

Outcome outcomeOf(const run::RunResult& result)
{
    switch (result.end) {
    case RunEnd::kCompleted: return Outcome::kUpdated;
    case RunEnd::kNotNewer: return Outcome::kCurrent;
    default: return result.hungUp ? Outcome::kUnplugged : Outcome::kFailed;
    }
}

const char* phaseName(RunPhase phase)
{
    switch (phase) {
    case RunPhase::kLocating: return "locating";
    case RunPhase::kCheckingVersion: return "version check";
    case RunPhase::kWaitingForBootloader: return "restarting";
    case RunPhase::kIdentifying: return "bootloader";
    case RunPhase::kErasing: return "erasing";
    case RunPhase::kWriting: return "writing";
    case RunPhase::kFinished: return "finished";
    case RunPhase::kVerifying: return "verifying";
    }
    return "";
}

const char* resultName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::kRunning: return "running";
    case Outcome::kUpdated: return "updated";
    case Outcome::kCurrent: return "already current";
    case Outcome::kFailed: return "failed";
    case Outcome::kUnplugged: return "unplugged";
    case Outcome::kStranded: return "left in bootloader";
    }
    return "";
}

std::string resultWords(const Unit& unit)
{
    if (unit.outcome == Outcome::kFailed && !unit.message.empty()) {
        return std::string("failed: ") + unit.message;
    }
    if (unit.outcome == Outcome::kRunning) {
        return std::string();
    }
    return resultName(unit.outcome);
}

bool isSuccess(Outcome outcome)
{
    return outcome == Outcome::kUpdated || outcome == Outcome::kCurrent;
}

}  // namespace station
