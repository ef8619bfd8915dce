// A run in a console window of its own: started from Explorer, a shortcut, or
// by a file dropped on the program. The window closes when the process ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/console.h"

namespace wingload {

// True when the console was made for this process and it reads keys from it and
// writes to it: only then is anything changed. From a prompt or a script, or
// with input or output redirected, false.
bool startedInOwnWindow(const platform::ConsoleStart& start);

// The arguments (the program's name first) of a run in its own window: a lone
// argument that is no switch (it begins with neither slash nor dash) and names
// an existing file is a flash file dropped on the program, taken as "/f FILE".
// Any other arguments are returned as they are.
std::vector<std::string> withDroppedFile(const std::vector<std::string>& args,
                                         const std::function<bool(const std::string&)>& isFile);

// Says that the window waits, after whatever the run printed, and waits for a
// key: registered with atexit by a run in its own window, so that every
// ending can still be read.
void waitBeforeWindowCloses();

}  // namespace wingload
