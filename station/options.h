// The command line of wingload-station.
#pragma once

#include <string>
#include <vector>

#include "web/status_server.h"

namespace station {

struct Options {
    std::string flashFile;
    std::string logFile;            // "-": the log's lines on standard output instead of the table
    long count = 0;                 // end after this many updates have ended; 0: no end
    std::string slotsFile;          // the slots file (slots.h); empty: none
    std::vector<std::string> only;  // the USB locations to keep to; empty: every one
    bool http = false;              // serve the status page (--http)
    web::ListenAddress httpAddress;
    std::vector<std::string> onResult;  // the --on-result command's words; empty: none
    bool verify = true;                 // after the update, ask the new main firmware its version
};

// The options from the arguments (the program's name first); false when they
// are not usable (error says why, empty for --help).
bool parseOptions(const std::vector<std::string>& args, Options& options, std::string& error,
                  bool& help);

std::string usageText();

}  // namespace station
