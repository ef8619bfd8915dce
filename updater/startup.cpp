#include "updater/startup.h"

#include "updater/say.h"

namespace updater {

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

static bool isFileSwitch(const char* arg)
{
    return (arg[0] == '/' || arg[0] == '-') && arg[1] == 'f' && arg[2] == '\0';
}

std::string parseCommandLine(int argc, const char* const* argv)
{
    std::string path;
    int index = 1;
    while (index < argc) {
        // A switch without its argument, or any other word, shows the usage.
        if (!isFileSwitch(argv[index]) || index + 1 >= argc)
            return std::string();
        path = argv[index + 1];
        index += 2;
    }
    return path;
}

}  // namespace updater
