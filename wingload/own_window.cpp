#include "wingload/own_window.h"

#include "platform/console.h"
#include "wingload/standard_output.h"

namespace wingload {

bool startedInOwnWindow(const platform::ConsoleStart& start)
{
    return start.aloneOnConsole && start.inputIsConsole && start.outputIsConsole;
}

std::vector<std::string> withDroppedFile(const std::vector<std::string>& args,
                                         const std::function<bool(const std::string&)>& isFile)
{
    if (args.size() != 2) {
        return args;
    }
    const std::string& lone = args[1];
    if (lone.empty() || lone[0] == '/' || lone[0] == '-' || !isFile(lone)) {
        return args;
    }
    return {args[0], "/f", lone};
}

void waitBeforeWindowCloses()
{
    // The line break first ends a message that ends no line of its own.
    say("\npress any key to close this window.\n");
    platform::waitForKeyPress();
}

}  // namespace wingload
