// Start-up: banner, command line, usage.
#pragma once

#include <string>
#include <vector>

namespace wingload {

void printBanner();
void printUsage();

// True for the one argument --version: the program's name and version are
// printed ("wingload 0.1.0") and the run ends with status 0.
bool asksForVersion(const std::vector<std::string>& args);
void printVersion();

// The flash file path from the arguments (the program's name first), or empty
// when the usage must be shown.
std::string parseCommandLine(const std::vector<std::string>& args);

}  // namespace wingload
