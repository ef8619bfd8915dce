// The command line, the flash file's name, the console and standard output
// as the host system gives them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace updater {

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

// How the process stands to its console, as the start of the run finds it.
struct ConsoleStart {
    // The only process attached to its console: the console was made for it
    // (Explorer, a shortcut, a file dropped on the program), and its window
    // closes when the process ends. Never on POSIX systems.
    bool aloneOnConsole = false;
    bool inputIsConsole = false;   // standard input is the console, not a file or pipe
    bool outputIsConsole = false;  // standard output is the console, not redirected
};
ConsoleStart consoleStartState();

// Waits for one key press on the console, dropping what was typed before.
void waitForKeyPress();

// Takes over the line ends of standard output where the system's text ends
// its lines with CR LF (Windows): standard output is switched to binary mode
// and true is returned; the caller then writes each line end as CR LF itself.
// Elsewhere nothing changes and false is returned.
bool takeOverLineEnds();

}  // namespace updater
