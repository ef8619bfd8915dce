// The updater's console and clock: its own operating-system calls.
#pragma once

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

// True when a key press is waiting on the console; the key is not consumed.
// A run in the background of its terminal has no key test: the keys are the shell's.
bool keyWaiting();

// True when standard input is a terminal (POSIX) or a console (Windows):
// someone may be there to press a key.
bool keyboardPresent();

// Drops what was typed on the console so far (Enter pressed twice at the
// command, say), so that only a key pressed from now on counts for keyWaiting.
void discardTypedKeys();

// Says on standard error, once per port and run, that this user was refused
// the open of each listed port, and how to fix that.
void warnInaccessiblePorts(const std::vector<std::string>& ports);

}  // namespace updater
