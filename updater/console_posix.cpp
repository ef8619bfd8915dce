// Console and clock on POSIX systems.
#include "updater/console.h"

#include <fcntl.h>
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

// Descriptors 0, 1 and 2 that the caller closed are opened on the null
// device, so that neither the flash file nor the port becomes one of them
// and receives what is meant for standard output or the traffic dump.
static void openMissingStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open takes the lowest free descriptor: this one.
        if (open("/dev/null", O_RDWR) != fd)
            return;
    }
}

void consoleStart()
{
    openMissingStandardDescriptors();
    // A reader of standard output that goes away (| head) must not end the
    // update half-way: writes to it just fail.
    signal(SIGPIPE, SIG_IGN);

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
        std::fprintf(stderr,
                     "  Install the udev rule (60-voltwing.rules) and plug the device in again");
        // Joining the port's group helps only when that group may read and write
        // it, and root's group is not one to join.
        struct stat info;
        const group* owner = nullptr;
        if (stat(port.c_str(), &info) == 0 && info.st_gid != 0 &&
            (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
            owner = getgrgid(info.st_gid);
        if (owner)
            std::fprintf(
                stderr,
                ",\n  or join the port's group: sudo usermod -aG %s $USER (then log in again)",
                owner->gr_name);
        std::fprintf(stderr, ".\n");
    }
}

}  // namespace updater
