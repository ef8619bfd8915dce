// wingload: updates the firmware of a Voltwing 2.0 through its serial port.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/console.h"
#include "platform/names.h"
#include "run/drive.h"
#include "run/load.h"
#include "run/update_run.h"
#include "wingload/own_window.h"
#include "wingload/standard_output.h"
#include "wingload/startup.h"
#include "wingload/system_host.h"

namespace {

// Every ending after the flash file was opened has status 1, a completed update
// included.
int exitStatus(const run::RunResult&)
{
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace platform;
    using namespace wingload;

    consoleStart();
    writeHostLineEnds();
    // Started from Explorer, a shortcut or by a drop, the window closes with the
    // process: every ending waits for a key first, and a dropped file is an update.
    const bool ownWindow = startedInOwnWindow(consoleStartState());
    if (ownWindow) {
        std::atexit(waitBeforeWindowCloses);
    }
    printBanner();

    std::vector<std::string> args = programArguments(argc, argv);
    if (ownWindow) {
        args = withDroppedFile(args, isExistingFile);
    }
    if (asksForVersion(args)) {
        printVersion();
        return 0;
    }
    std::string path = parseCommandLine(args);
    if (path.empty()) {
        printUsage();
        return 0;
    }

    // The run is large (its buffers): on the heap, not on the stack.
    auto run = std::make_unique<run::UpdateRun>(standardOutputSink());
    if (!run::loadFlashFile(*run, path)) {
        run::closeRun(*run);
        return 1;
    }

    // The traffic dump, for a device that misbehaves.
    const char* trace = std::getenv("WINGLOAD_TRACE");
    run->port.setTrace(trace && std::strcmp(trace, "1") == 0);

    SystemHost system;
    return exitStatus(run::runUpdate(*run, system.runHost()));
}
