// Start-up: banner, command line, usage.
#pragma once

#include <string>
#include <vector>

namespace updater {

void printBanner();
void printUsage();

// True for the one argument --version: the program's name and version are
// printed ("wingload 0.1.0") and the run ends with status 0.
bool asksForVersion(const std::vector<std::string>& args);
void printVersion();

// The flash file path from the arguments (the program's name first), or empty
// when the usage must be shown.
std::string parseCommandLine(const std::vector<std::string>& args);

struct UpdateRun;

// Opens the flash file at path, reads its version line and shows it, and reads
// and checks every record, saying what wingload says of each step to the run's
// sink. False when the run must end (closeRun closes what was opened); a
// refused file leaves the device untouched.
bool loadFlashFile(UpdateRun& run, const std::string& path);

}  // namespace updater
