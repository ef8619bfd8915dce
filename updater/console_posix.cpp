// Console and clock on POSIX systems.
#include "updater/console.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <set>

namespace updater {

namespace {

bool terminalChanged = false;
termios savedTerminal;

void restoreTerminal()
{
    if (terminalChanged) {
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalChanged = false;
    }
}

void restoreAndRaise(int signalNumber)
{
    restoreTerminal();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

}  // namespace

void sleepMs(int ms)
{
    timespec delay{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&delay, &delay) != 0) {
    }
}

void consoleStart()
{
    // On a terminal, a single key press (no Enter) must be visible to
    // keyWaiting, so line editing and echo are switched off for the run.
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
        return;
    termios keys = savedTerminal;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) != 0)
        return;
    terminalChanged = true;
    std::atexit(restoreTerminal);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        signal(s, restoreAndRaise);
}

bool keyWaiting()
{
    if (!terminalChanged)
        return false;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    return poll(&in, 1, 0) > 0 && (in.revents & POLLIN);
}

void warnInaccessiblePorts(const std::vector<std::string>& ports)
{
    static std::set<std::string> warned;
    for (const std::string& port : ports) {
        if (!warned.insert(port).second)
            continue;
        std::fprintf(stderr, "wingload: %s: permission denied.\n", port.c_str());
        std::fprintf(stderr, "  Install the udev rule (60-voltwing.rules) and plug the device in again");
        struct stat info;
        const group* owner = stat(port.c_str(), &info) == 0 ? getgrgid(info.st_gid) : nullptr;
        if (owner)
            std::fprintf(stderr, ",\n  or join the port's group: sudo usermod -aG %s $USER (then log in again)",
                         owner->gr_name);
        std::fprintf(stderr, ".\n");
    }
}

}  // namespace updater
