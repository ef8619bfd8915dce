#include "run/update_run.h"

#include "run/say.h"

namespace run {

void endWith(UpdateRun& run, RunEnd end, const std::string& message, long failureCode)
{
    if (!message.empty()) {
        say(*run.sink, "%s", message.c_str());
    }
    run.result.end = end;
    std::string reason = message;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) {
        reason.pop_back();
    }
    if (!reason.empty()) {
        run.result.message = reason;
    }
    run.result.failureCode = failureCode;
}

void closeRun(UpdateRun& run)
{
    run.port.flushAndClose();
    // Other runs may take the device from now on: in a process that goes on
    // (a station), the claims must not outlive the run.
    run.claims.clear();
    if (run.flashFile) {
        std::fclose(run.flashFile);
        run.flashFile = nullptr;
    }
}

}  // namespace run
