/*
 * Prints the fixed start-up texts through say and turns the arguments into a flash file path. A
 * caller has to test asksForVersion separately, since parseCommandLine registers no switch but /f
 * and -f.
 */
#include "wingload/startup.h"

#include "platform/command_line.h"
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
    // The size counts the program's name, so "wingload --version" gives 2 and matches, while a
    // further argument makes this false.
    return args.size() == 2 && args[1] == "--version";
}

void printVersion()
{
    say("wingload %s\n", kVersion);
}

std::string parseCommandLine(const std::vector<std::string>& args)
{
    // Every mistake shows the usage: a switch without its file, any other word.
    std::string path;
    platform::CommandLine line{std::vector<std::string>()};
    line.addText({"/f", "-f"}, path, true);
    std::string error;
    // Whatever path holds is dropped unless the read ends in kDone.
    return line.read(args, error) == platform::CommandLine::Read::kDone ? path : std::string();
}

}  // namespace wingload
