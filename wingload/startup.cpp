#include "wingload/startup.h"

#include "wingload/standard_output.h"
#include "wingload_config.h"

namespace wingload {

void printBanner()
{
    say("+-----------------------------+\n");
    say("|Voltwing 2.0 Firmware Updater|\n");
    say("+-----------------------------+\n");
}

void printUsage()
{
    say("flashes voltwing 2.0.\n\nwingload {switches}\n\nwhere switches are:\n\n"
        "   /f [binary filename to flash]\n");
}

bool asksForVersion(const std::vector<std::string>& args)
{
    return args.size() == 2 && args[1] == "--version";
}

void printVersion()
{
    say("wingload %s\n", kVersion);
}

namespace {

bool isFileSwitch(const std::string& arg)
{
    return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') && arg[1] == 'f';
}

}  // namespace

std::string parseCommandLine(const std::vector<std::string>& args)
{
    std::string path;
    std::size_t index = 1;
    while (index < args.size()) {
        // A switch without its argument, or any other word, shows the usage.
        if (!isFileSwitch(args[index]) || index + 1 >= args.size()) {
            return std::string();
        }
        path = args[index + 1];
        index += 2;
    }
    return path;
}

}  // namespace wingload
