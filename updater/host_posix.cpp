// Command line, file names and the console on POSIX systems: bytes, passed on
// as they are.
#include "updater/host.h"

#include <sys/stat.h>
#include <unistd.h>

namespace updater {

std::vector<std::string> programArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

std::FILE* openForReading(const std::string& path)
{
    return std::fopen(path.c_str(), "rb");
}

bool isExistingFile(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// A terminal is never made for one process: it is never alone on it.
ConsoleStart consoleStartState()
{
    ConsoleStart start;
    start.inputIsConsole = isatty(STDIN_FILENO) == 1;
    start.outputIsConsole = isatty(STDOUT_FILENO) == 1;
    return start;
}

bool takeOverLineEnds()
{
    return false;
}

}  // namespace updater
