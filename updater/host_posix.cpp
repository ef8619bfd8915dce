// Command line, file names and the console on POSIX systems: bytes, passed on
// as they are.
#include "updater/host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "updater/console.h"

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

// consoleStart has put the terminal in single-key mode, when it is in the foreground.
void waitForKeyPress()
{
    discardTypedKeys();
    char key = 0;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
}

bool takeOverLineEnds()
{
    return false;
}

}  // namespace updater
