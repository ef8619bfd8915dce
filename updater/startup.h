// Start-up: banner, command line, usage.
#pragma once

#include <string>

namespace updater {

void printBanner();
void printUsage();

// The flash file path from the arguments, or empty when the usage must be shown.
std::string parseCommandLine(int argc, const char* const* argv);

}  // namespace updater
