#include "updater/startup.h"

#include <cstring>

#include "updater/host.h"
#include "updater/say.h"
#include "updater/update_run.h"
#include "wingload_config.h"

namespace updater {

void printBanner()
{
    say("+-----------------------------+\n");
    say("|Voltwing 2.0 Firmware Updater|\n");
    say("+-----------------------------+\n");
}

void printUsage()
{
    say("flashes voltwing 2.0.\n\nwingload {switches}\n\nwhere switches are:\n\n"
        "   /f [binary filename to flash]\n");
}

bool asksForVersion(const std::vector<std::string>& args)
{
    return args.size() == 2 && args[1] == "--version";
}

void printVersion()
{
    say("wingload %s\n", kVersion);
}

namespace {

bool isFileSwitch(const std::string& arg)
{
    return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') && arg[1] == 'f';
}

}  // namespace

std::string parseCommandLine(const std::vector<std::string>& args)
{
    std::string path;
    std::size_t index = 1;
    while (index < args.size()) {
        // A switch without its argument, or any other word, shows the usage.
        if (!isFileSwitch(args[index]) || index + 1 >= args.size()) {
            return std::string();
        }
        path = args[index + 1];
        index += 2;
    }
    return path;
}

namespace {

// Reads and checks every record of the run's flash file, after its version
// line has been shown; false, with what is wrong said, when the file is refused.
bool recordsAccepted(UpdateRun& run)
{
    FlashFileCheck check =
        readRecords(run.flashFile, run.versionLine, run.versionLineLength, run.records);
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
    run.flashFile = openForReading(run.flashFilePath);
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

}  // namespace updater
