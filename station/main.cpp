// wingload-station: updates every Voltwing 2.0 plugged in, many at once, and
// keeps a record of each.
#include <cstdio>

#include "platform/command_line.h"
#include "platform/names.h"
#include "station/options.h"
#include "station/station.h"
#include "station/terminal.h"

int main(int argc, char** argv)
{
    using namespace station;

    Options options;
    std::string error;
    bool help = false;
    if (!parseOptions(platform::programArguments(argc, argv), options, error, help)) {
        if (help) {
            std::fputs(usageText().c_str(), stdout);
            return kAllGood;
        }
        return platform::badUsage("wingload-station", error, usageText());
    }
    terminalStart();
    return runStation(options);
}
