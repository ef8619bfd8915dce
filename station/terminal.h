// The station's console, clock and log file: its own operating-system calls
// (terminal_posix.cpp, terminal_win32.cpp).
#pragma once

#include <cstdio>
#include <string>

namespace station {

// Sets up the console for the process: wingload's console start (key mode,
// the terminal restored at every way out), then Ctrl-C counted instead of
// ending the process, and on Windows the console's virtual-terminal mode.
void terminalStart();

// The Ctrl-C presses so far.
int interrupts();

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
