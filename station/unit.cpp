/*
 * Turns a run's result into the station's outcome and message, and outcomes and phases into fixed
 * words. When a run ends, its thread stores what outcomeOf and messageOf return in the unit's row;
 * resultWords later builds its text from those two stored fields. The functions keep no state of
 * their own.
 */
#include "station/unit.h"

#include "run/verification.h"

namespace station {

using run::RunEnd;
using run::RunPhase;
using run::Verification;

Outcome outcomeOf(const run::RunResult& result)
{
    // The verification counts only for a completed run, and hungUp only for an end not named here:
    // completed with kNotBack gives kUnverified, even if hungUp is set.
    switch (result.end) {
    case RunEnd::kCompleted:
        switch (result.verification) {
        case Verification::kOtherVersion: return Outcome::kFailed;
        case Verification::kNoVersion:
        case Verification::kNotBack: return Outcome::kUnverified;
        default: return Outcome::kUpdated;
        }
    case RunEnd::kNotNewer: return Outcome::kCurrent;
    default: return result.hungUp ? Outcome::kUnplugged : Outcome::kFailed;
    }
}

// Takes the same verification cases as outcomeOf, so the stored message explains the stored
// outcome; keep the two in step.
std::string messageOf(const run::RunResult& result, const std::string& fileVersion)
{
    if (result.end != RunEnd::kCompleted) {
        return result.message;
    }
    switch (result.verification) {
    case Verification::kOtherVersion:
        return "runs " + result.versionAfter + " after the update, not the file's " + fileVersion;
    case Verification::kNoVersion: return "its main firmware gave no version after the update";
    case Verification::kNotBack:
        // Whole seconds: the division drops a remainder, so 2500 ms would read as 2 s.
        return "its main firmware was not back within " +
               std::to_string(run::kNewFirmwareWaitMs / 1000) + " s of the update";
    default: return result.message;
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
    // Reached only by a value without a case; callers get an empty string, never null.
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
    case Outcome::kUnverified: return "unverified";
    case Outcome::kInterrupted: return "interrupted";
    }
    return "";
}

std::string resultWords(const Unit& unit)
{
    // Other outcomes drop their message: kUnplugged gives just "unplugged", while kFailed with
    // "stopped" gives "failed: stopped".
    const bool explained = unit.outcome == Outcome::kFailed ||
                           unit.outcome == Outcome::kUnverified ||
                           unit.outcome == Outcome::kInterrupted;
    if (explained && !unit.message.empty()) {
        return std::string(resultName(unit.outcome)) + ": " + unit.message;
    }
    // No result yet, so this is empty although resultName has a word for it.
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
