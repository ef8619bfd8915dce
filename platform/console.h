// The console: key reading, how the process stands to its console, and the line
// ends of standard output, as each system gives them.
#pragma once

namespace platform {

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

// How the process stands to its console, as the start of the run finds it.
struct ConsoleStart {
    // The only process attached to its console: the console was made for it
    // (Explorer, a shortcut, a file dropped on the program), and its window
    // closes when the process ends. Never on POSIX systems.
    bool aloneOnConsole = false;
    bool inputIsConsole = false;   // standard input is the console, not a file or pipe
    bool outputIsConsole = false;  // standard output is the console, not redirected
};
ConsoleStart consoleStartState();

// Waits for one key press on the console, dropping what was typed before.
void waitForKeyPress();

// Takes over the line ends of standard output where the system's text ends
// its lines with CR LF (Windows): standard output is switched to binary mode
// and true is returned; the caller then writes each line end as CR LF itself.
// Elsewhere nothing changes and false is returned.
bool takeOverLineEnds();

}  // namespace platform
