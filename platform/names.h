// The command line and file names as the system gives them, as UTF-8 text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The process's arguments, the program's name first, as UTF-8 text. On Windows
// they come from the UTF-16 command line, so every character of a file name
// survives; elsewhere they are argv as given.
std::vector<std::string> programArguments(int argc, char** argv);

// Opens a file for reading in binary mode by its UTF-8 name; nullptr on failure.
// On Windows a name whose full path is longer than the classic limit of 260
// characters is opened by its "\\?\" form.
std::FILE* openForReading(const std::string& path);

// True when path names a file that exists and is not a folder.
bool isExistingFile(const std::string& path);

}  // namespace platform
