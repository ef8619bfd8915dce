// Command line and file names on POSIX systems: bytes, passed on as they are.
#include "updater/host.h"

namespace updater {

std::vector<std::string> programArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

std::FILE* openForReading(const std::string& path)
{
    return std::fopen(path.c_str(), "rb");
}

}  // namespace updater
