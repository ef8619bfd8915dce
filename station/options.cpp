/*
 * Turns the argument list into an Options and holds the usage text. parseOptions registers each
 * option with a callback or a target variable, then lets line.read go through the arguments; the
 * callbacks write straight into options, so registration has to come before the read. After a
 * false result, options may be partly filled and should not be used.
 */
#include "station/options.h"

#include <limits>

#include "platform/command_line.h"
#include "station/command.h"

namespace station {

// main prints this for --help and hands it to badUsage on an error. It is not built from the
// registrations in parseOptions, so a changed option needs a change in both places.
std::string usageText()
{
    return "usage: wingload-station /f FILE [--log FILE|-] [--count N] [--slots FILE]\n"
           "                        [--only LOCATION...] [--http [ADDRESS:]PORT]\n"
           "                        [--on-result COMMAND] [--no-verify]\n"
           "  updates every Voltwing 2.0 plugged in, each once per plug-in, many at once.\n"
           "  /f FILE             the flash file (-f works too)\n"
           "  --log FILE          append a JSON line as each update begins and ends to FILE;\n"
           "                      - for standard output\n"
           "  --count N           end after N updates have ended\n"
           "  --slots FILE        name each USB location by its label in FILE "
           "(\"LOCATION LABEL\" lines)\n"
           "  --only LOCATION...  update only the devices at these USB locations; open no "
           "other port\n"
           "  --http [ADDRESS:]PORT  serve a read-only status page, /status and /results "
           "(loopback unless ADDRESS)\n"
           "  --on-result COMMAND    run COMMAND (no shell) after each ended update, the "
           "line on its input\n"
           "  --no-verify         end an update at its last record, without asking the new\n"
           "                      main firmware its version\n"
           "  Ctrl-C, q, SIGTERM or SIGHUP: no new updates, running ones finish;\n"
           "  a second one ends at once.\n"
           "exit status: 0 every update ended updated or already current, 1 one did not, "
           "2 bad usage.\n";
}

bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error,
                  bool& help)
{
    platform::CommandLine line({"--help", "-h", "/?"});
    line.addOption(
        {"/f", "-f"},
        [&options](const std::string& value, std::string& why) {
            // Set before the check, so the wording is in place whenever the callback returns
            // false.
            why = "a file name";
            options.flashFile = value;
            return !value.empty();
        },
        true);
    line.addText({"--log"}, options.logFile);
    line.addOption({"--count"}, [&options](const std::string& value, std::string& why) {
        unsigned long long count = 0;
        why = "a number above 0";
        // The limit is the largest long, so the cast below cannot overflow. Zero is refused
        // because 0 in Options::count means no end.
        if (!platform::readUnsigned(value, 10, std::numeric_limits<long>::max(), count) ||
            count == 0) {
            return false;
        }
        options.count = static_cast<long>(count);
        return true;
    });
    line.addText({"--slots"}, options.slotsFile);
    line.addList({"--only"}, [&options](const std::string& value, std::string& why) {
        why = "a USB location";
        options.only.push_back(value);
        return !value.empty();
    });
    line.addOption({"--http"}, [&options](const std::string& value, std::string& why) {
        options.http = true;
        return web::parseListenAddress(value, options.httpAddress, why);
    });
    line.addOption({"--on-result"}, [&options](const std::string& value, std::string& why) {
        return splitCommand(value, options.onResult, why);
    });
    bool noVerify = false;
    line.addSwitch({"--no-verify"}, noVerify);
    const platform::CommandLine::Read read = line.read(args, error);
    // Only now does noVerify hold its final value; copied before the read, it would still be
    // false.
    options.verify = !noVerify;
    // A help request also makes the function return false; main looks at help first to tell it
    // from an error.
    help = read == platform::CommandLine::Read::kHelp;
    return read == platform::CommandLine::Read::kDone;
}

}  // namespace station
