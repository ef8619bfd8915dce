#include "station/options.h"

#include <cerrno>
#include <cstdlib>

#include "station/command.h"

namespace station {

std::string usageText()
{
    return "usage: wingload-station /f FILE [--log FILE|-] [--count N] [--slots FILE]\n"
           "                        [--only LOCATION...] [--http [ADDRESS:]PORT]\n"
           "                        [--on-result COMMAND]\n"
           "  updates every Voltwing 2.0 plugged in, each once per plug-in, many at once.\n"
           "  /f FILE             the flash file (-f works too)\n"
           "  --log FILE          append a JSON line per finished update to FILE; - for "
           "standard output\n"
           "  --count N           end after N updates have ended\n"
           "  --slots FILE        name each USB location by its label in FILE "
           "(\"LOCATION LABEL\" lines)\n"
           "  --only LOCATION...  update only the devices at these USB locations; open no "
           "other port\n"
           "  --http [ADDRESS:]PORT  serve a read-only status page, /status and /results "
           "(loopback unless ADDRESS)\n"
           "  --on-result COMMAND    run COMMAND (no shell) after each ended update, the "
           "line on its input\n"
           "  Ctrl-C or q: no new updates, running ones finish; Ctrl-C again ends at once.\n"
           "exit status: 0 every update ended updated or already current, 1 one did not, "
           "2 bad usage.\n";
}

namespace {

bool isHelp(const std::string& arg)
{
    return arg == "--help" || arg == "-h" || arg == "/?";
}

// An argument that is an option of its own rather than a value of --only.
bool isOption(const std::string& arg)
{
    return arg.rfind("-", 0) == 0 || arg == "/f" || isHelp(arg);
}

// The locations after --only at args[i], up to the next option; i ends on the last.
bool takeLocations(const std::vector<std::string>& args, std::size_t& i,
                   std::vector<std::string>& only, std::string& error)
{
    const std::size_t first = i + 1;
    while (i + 1 < args.size() && !isOption(args[i + 1])) {
        if (args[i + 1].empty()) {
            error = "--only takes no empty location";
            return false;
        }
        only.push_back(args[++i]);
    }
    if (i + 1 == first) {
        error = "--only needs a USB location";
        return false;
    }
    return true;
}

bool takeCount(const std::string& value, long& count, std::string& error)
{
    char* end = nullptr;
    errno = 0;
    count = std::strtol(value.c_str(), &end, 10);
    if (value.empty() || *end != '\0' || errno != 0 || count <= 0) {
        error = "--count needs a number above 0: " + value;
        return false;
    }
    return true;
}

}  // namespace

bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error,
                  bool& help)
{
    help = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (isHelp(arg)) {
            help = true;
            return false;
        }
        if (arg == "--only") {
            if (!takeLocations(args, i, options.only, error)) {
                return false;
            }
            continue;
        }
        const bool takesValue = arg == "/f" || arg == "-f" || arg == "--log" || arg == "--count" ||
                                arg == "--slots" || arg == "--http" || arg == "--on-result";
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
            if (!takeCount(value, options.count, error)) {
                return false;
            }
        } else if (arg == "--slots") {
            options.slotsFile = value;
        } else if (arg == "--http") {
            if (!web::parseListenAddress(value, options.httpAddress, error)) {
                return false;
            }
            options.http = true;
        } else if (arg == "--on-result") {
            if (!splitCommand(value, options.onResult, error)) {
                error = "--on-result: " + error;
                return false;
            }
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
