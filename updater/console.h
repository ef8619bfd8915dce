// The updater's console and clock: its own operating-system calls. The key test,
// the discarding of typed keys and the hints are the system's RunHost
// (run_host.h), made beside them.
#pragma once

namespace updater {

void sleepMs(int ms);

// Sets up the console and clock for one run (key reading, timer resolution);
// the matching clean-up runs at every way out of the process. A terminal is
// changed only while the run is in its foreground: a stopped run gives it back
// as it was, a continued one in the foreground takes it again. First of all,
// before anything is opened, the standard descriptors are made to exist; a
// closed standard output does not end the run.
void consoleStart();

}  // namespace updater
