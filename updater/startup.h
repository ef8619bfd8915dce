// Start-up: banner, command line, usage.
#pragma once

#include <string>
#include <vector>

void printBanner();
void printUsage();

// The flash file path from the arguments (the program's name first), or empty
// when the usage must be shown.
std::string parseCommandLine(const std::vector<std::string>& args);
