// The station's console and log file on POSIX systems.
#include "station/terminal.h"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <ctime>
#include <initializer_list>

#include "platform/console.h"

namespace station {

namespace {

volatile sig_atomic_t interruptCount = 0;

void onInterrupt(int)
{
    interruptCount = interruptCount + 1;
}

winsize terminalSize()
{
    winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        size.ws_col = 0;
        size.ws_row = 0;
    }
    return size;
}

}  // namespace

void terminalStart()
{
    platform::consoleStart();
    // Ctrl-C, a service manager's stop and a closed terminal or session all
    // ask for the same gentle stop.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current;
        // A signal ignored by whoever started the station stays ignored.
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action = {};
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signalNumber, &action, nullptr);
    }
}

int interrupts()
{
    return interruptCount;
}

// POSIX gives a process that it asks to end time of its own: the signals are
// requests like any other.
std::int64_t endingByMs()
{
    return -1;
}

int readKey()
{
    // In the background the keys are the shell's.
    if (!isatty(STDIN_FILENO) || tcgetpgrp(STDIN_FILENO) != getpgrp()) {
        return -1;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    unsigned char key = 0;
    if (poll(&in, 1, 0) > 0 && (in.revents & POLLIN) && read(STDIN_FILENO, &key, 1) == 1) {
        return key;
    }
    return -1;
}

bool outputIsTerminal()
{
    return isatty(STDOUT_FILENO) != 0;
}

int outputWidth()
{
    const winsize size = terminalSize();
    return size.ws_col > 0 ? size.ws_col : 80;
}

int outputHeight()
{
    const winsize size = terminalSize();
    return size.ws_row > 0 ? size.ws_row : 24;
}

bool syncFile(std::FILE* file)
{
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

std::string utcTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts = {};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace station
