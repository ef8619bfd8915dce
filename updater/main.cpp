// wingload: updates the firmware of a Voltwing 2.0 through its serial port.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "updater/console.h"
#include "updater/device_phase.h"
#include "updater/flash_file.h"
#include "updater/host.h"
#include "updater/own_window.h"
#include "updater/programming.h"
#include "updater/say.h"
#include "updater/startup.h"
#include "updater/update_run.h"

int main(int argc, char** argv)
{
    using namespace updater;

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

    // The run is large (its buffers): static, not on the stack.
    static UpdateRun run;
    run.flashFilePath = path;
    run.flashFile = openForReading(run.flashFilePath);
    if (!run.flashFile) {
        say("can't open flash file.\n");
        return 1;
    }

    const VersionLineRead versionRead =
        readVersionLine(run.flashFile, run.versionLine, run.versionLineLength);
    if (versionRead == VersionLineRead::kNothing) {
        say("unable to read version information from file");
        endRun(run);
    }
    // Refused before the version is shown: it would show as escapes and zero bytes.
    if (versionRead == VersionLineRead::kUtf16) {
        say("%s", flashFileFaultMessage({FlashFileFault::kUtf16, 1}).c_str());
        endRun(run);
    }
    say("flash file version is %s", shownText(run.versionLine).c_str());
    if (!readFlashFile(run)) {
        endRun(run);
    }

    // The traffic dump, for a device that misbehaves.
    const char* trace = std::getenv("WINGLOAD_TRACE");
    run.port.setTrace(trace && std::strcmp(trace, "1") == 0);

    if (enterBootloader(run)) {
        programDevice(run);
    }
    endRun(run);
}
