// The updater's console and clock: its own operating-system calls, which the
// system's RunHost (system_run_host.cpp) passes on to a run.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace updater {

void sleepMs(int ms);

// Sets up the console and clock for one run (key reading, timer resolution);
// the matching clean-up runs at every way out of the process. A terminal is
// changed only while the run is in its foreground: a stopped run gives it back
// as it was, a continued one in the foreground takes it again. First of all,
// before anything is opened, the standard descriptors are made to exist; a
// closed standard output does not end the run.
void consoleStart();

// True when a key press is waiting on the console; the key is not consumed. A
// run in the background of its terminal has no key test: the keys are the shell's.
bool keyWaiting();
// True when standard input is a terminal or a console, where a key can end a wait.
bool keyboardPresent();
// Drops what was typed so far, so that only a key pressed from now on counts.
void discardTypedKeys();
// Says on standard error, once per port in warned, that this user may not open
// each port, and how to fix that.
void warnInaccessiblePorts(const std::vector<std::string>& ports, std::set<std::string>& warned);

}  // namespace updater
