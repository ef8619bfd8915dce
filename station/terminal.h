// The station's console, clock and log file: its own operating-system calls
// (terminal_posix.cpp, terminal_win32.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace station {

// Sets up the console for the process: wingload's console start (key mode,
// the terminal restored at every way out), then the requests to stop counted
// instead of ending the process, and on Windows the console's virtual-terminal
// mode. A signal that the station was started with ignored (nohup) stays ignored.
void terminalStart();

// The requests to stop so far: Ctrl-C, SIGTERM and SIGHUP; on Windows Ctrl-C,
// Ctrl-Break, and the console's close, the user's logoff and the system's shutdown.
int interrupts();

// How long after the console's close, a logoff or a shutdown the station's
// updates may still end as usual; then it logs those still running and ends.
// Windows ends the process a few seconds after such an event.
constexpr std::int64_t kEndingGraceMs = 2500;

// -1, or the time (platform::steadyMs) by which the station must have logged
// its running updates and ended: the system ends the process soon after.
std::int64_t endingByMs();

// A key typed on the console, consumed; -1 when none is waiting.
int readKey();

// True when standard output is a terminal that takes the table's cursor moves.
bool outputIsTerminal();

// The terminal's columns and lines; 80 and 24 when unknown.
int outputWidth();
int outputHeight();

// Appends what the stream holds to its file and waits until it is on disk.
bool syncFile(std::FILE* file);

// The time of day in UTC as ISO 8601: 2026-12-21T13:45:07Z.
std::string utcTimeNow();

}  // namespace station
