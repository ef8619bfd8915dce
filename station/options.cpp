#include "station/options.h"

#include <cerrno>
#include <cstdlib>

namespace station {

std::string usageText()
{
    return "usage: wingload-station /f FILE [--log FILE|-] [--count N]\n"
           "  updates every Voltwing 2.0 plugged in, each once per plug-in, many at once.\n"
           "  /f FILE     the flash file (-f works too)\n"
           "  --log FILE  append one JSON line per finished update to FILE; - for standard output\n"
           "  --count N   end after N updates have ended\n"
           "  Ctrl-C or q: no new updates, running ones finish; Ctrl-C again ends at once.\n"
           "exit status: 0 every update ended updated or already current, 1 one did not, "
           "2 bad usage.\n";
}

bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error,
                  bool& help)
{
    help = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--help" || arg == "-h" || arg == "/?") {
            help = true;
            return false;
        }
        const bool takesValue = arg == "/f" || arg == "-f" || arg == "--log" || arg == "--count";
        if (!takesValue) {
            error = "unknown argument: " + arg;
            return false;
        }
        if (i + 1 >= args.size()) {
            error = arg + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        if (arg == "--log") {
            options.logFile = value;
        } else if (arg == "--count") {
            char* end = nullptr;
            errno = 0;
            const long count = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || count <= 0) {
                error = "--count needs a number above 0: " + value;
                return false;
            }
            options.count = count;
        } else {
            options.flashFile = value;
        }
    }
    if (options.flashFile.empty()) {
        error = "no flash file (/f FILE)";
        return false;
    }
    return true;
}

}  // namespace station
