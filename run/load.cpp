#include "run/load.h"

#include <cstring>
#include <memory>
#include <utility>

#include "platform/names.h"
#include "run/flash_file.h"
#include "run/say.h"

namespace run {

namespace {

// Reads and checks every record of the run's flash file, after its version
// line has been shown; false, with what is wrong said, when the file is refused.
bool recordsAccepted(UpdateRun& run)
{
    Records records;
    FlashFileCheck check =
        readRecords(run.flashFile, run.versionLine, run.versionLineLength, records);
    run.records = std::make_shared<const Records>(std::move(records));
    if (check.fault == FlashFileFault::kNone) {
        return true;
    }
    // The version line as shown may have left its output line open.
    std::size_t shown = std::strlen(run.versionLine);
    if (shown == 0 || run.versionLine[shown - 1] != '\n') {
        say(*run.sink, "\n");
    }
    say(*run.sink, "%s", flashFileFaultMessage(check).c_str());
    return false;
}

}  // namespace

bool loadFlashFile(UpdateRun& run, const std::string& path)
{
    run.flashFilePath = path;
    run.flashFile = platform::openForReading(run.flashFilePath);
    if (!run.flashFile) {
        say(*run.sink, "can't open flash file.\n");
        return false;
    }
    const VersionLineRead versionRead =
        readVersionLine(run.flashFile, run.versionLine, run.versionLineLength);
    if (versionRead == VersionLineRead::kNothing) {
        say(*run.sink, "unable to read version information from file");
        return false;
    }
    // Refused before the version is shown: it would show as escapes and zero bytes.
    if (versionRead == VersionLineRead::kUtf16) {
        say(*run.sink, "%s", flashFileFaultMessage({FlashFileFault::kUtf16, 1}).c_str());
        return false;
    }
    say(*run.sink, "flash file version is %s", shownText(run.versionLine).c_str());
    return recordsAccepted(run);
}

}  // namespace run
