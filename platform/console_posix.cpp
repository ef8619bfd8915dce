// The console on POSIX systems: a terminal, its keys and job control.
#include "platform/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace platform {

namespace {

// Standard input is a terminal and its settings are saved: key mode is wanted.
bool terminalSaved = false;
termios savedTerminal;
termios keyTerminal;
// The terminal is in key mode now; the job-control handlers change it too.
volatile sig_atomic_t keyMode = 0;

// False when another process group holds the foreground of the terminal (a run
// started with & or put in the background): there changing the terminal would
// stop the process, and what is typed belongs to the shell. A terminal that is
// not the controlling one has no job control.
bool inForeground()
{
    pid_t group = tcgetpgrp(STDIN_FILENO);
    return group == -1 || group == getpgrp();
}

// Blocks the job-control signals for one change of the terminal, so that a
// stop cannot come between the change and keyMode.
class JobSignalsBlocked {
public:
    JobSignalsBlocked()
    {
        sigset_t jobSignals;
        sigemptyset(&jobSignals);
        sigaddset(&jobSignals, SIGTSTP);
        sigaddset(&jobSignals, SIGCONT);
        sigprocmask(SIG_BLOCK, &jobSignals, &saved_);
    }
    ~JobSignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    JobSignalsBlocked(const JobSignalsBlocked&) = delete;
    JobSignalsBlocked& operator=(const JobSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

// Only in the foreground; safe in a signal handler.
void setKeyMode()
{
    if (terminalSaved && !keyMode && inForeground() &&
        tcsetattr(STDIN_FILENO, TCSANOW, &keyTerminal) == 0) {
        keyMode = 1;
    }
}

// Safe in a signal handler. Putting the settings back is right even from the
// background, so SIGTTOU is held off rather than let stop the process.
void restoreTerminal()
{
    if (!keyMode) {
        return;
    }
    sigset_t ttou;
    sigset_t saved;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &saved);
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    sigprocmask(SIG_SETMASK, &saved, nullptr);
    keyMode = 0;
}

void restoreAtExit()
{
    JobSignalsBlocked blocked;
    restoreTerminal();
}

void restoreAndRaise(int signalNumber)
{
    restoreTerminal();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void onStop(int);

// Installs a handler, unless the signal is ignored: an ignore that the run
// inherited (nohup, trap '' INT) stands, and an ignored signal neither stops
// nor ends the run, so there is nothing to restore the terminal for. Job-control
// signals wait while the handler runs.
void handle(int signalNumber, void (*handler)(int))
{
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTSTP);
    sigaddset(&action.sa_mask, SIGCONT);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

// Ctrl+Z: the shell gets its terminal back as it was, and the process stops
// as it would by default. It goes on here when continued.
void onStop(int)
{
    int savedErrno = errno;
    restoreTerminal();
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    handle(SIGTSTP, onStop);
    setKeyMode();
    errno = savedErrno;
}

// Continued (fg, bg, or after any stop): key mode again, if in the foreground.
void onContinue(int)
{
    int savedErrno = errno;
    setKeyMode();
    errno = savedErrno;
}

}  // namespace

namespace {

// Descriptors 0, 1 and 2 that the caller closed are opened on the null
// device, so that neither the flash file nor the port becomes one of them
// and receives what is meant for standard output or the traffic dump.
void openMissingStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        // open takes the lowest free descriptor: this one.
        if (open("/dev/null", O_RDWR) != fd) {
            return;
        }
    }
}

}  // namespace

void consoleStart()
{
    openMissingStandardDescriptors();
    // A reader of standard output that goes away (| head) must not end the
    // update half-way: writes to it just fail.
    signal(SIGPIPE, SIG_IGN);

    // On a terminal, a single key press (no Enter) must be visible to
    // keyWaiting, so line editing and echo are switched off for the run, while
    // it runs in the foreground.
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        return;
    }
    keyTerminal = savedTerminal;
    keyTerminal.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keyTerminal.c_cc[VMIN] = 1;
    keyTerminal.c_cc[VTIME] = 0;
    terminalSaved = true;
    std::atexit(restoreAtExit);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        handle(s, restoreAndRaise);
    }
    handle(SIGTSTP, onStop);
    handle(SIGCONT, onContinue);
    JobSignalsBlocked blocked;
    setKeyMode();
}

bool keyWaiting()
{
    // In the background the keys are the shell's: no key test.
    if (!terminalSaved || !inForeground()) {
        return false;
    }
    {
        // Brought to the foreground without being stopped first.
        JobSignalsBlocked blocked;
        setKeyMode();
    }
    if (!keyMode) {
        return false;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    return poll(&in, 1, 0) > 0 && (in.revents & POLLIN);
}

bool keyboardPresent()
{
    return isatty(STDIN_FILENO) == 1;
}

void discardTypedKeys()
{
    // tcflush from the background would stop the process; there the keys are not ours.
    if (!terminalSaved || !inForeground()) {
        return;
    }
    JobSignalsBlocked blocked;
    setKeyMode();
    tcflush(STDIN_FILENO, TCIFLUSH);
}

// consoleStart has put the terminal in single-key mode, when it is in the foreground.
void waitForKeyPress()
{
    discardTypedKeys();
    char key = 0;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
}

// A terminal is never made for one process: it is never alone on it.
ConsoleStart consoleStartState()
{
    ConsoleStart start;
    start.inputIsConsole = isatty(STDIN_FILENO) == 1;
    start.outputIsConsole = isatty(STDOUT_FILENO) == 1;
    return start;
}

bool takeOverLineEnds()
{
    return false;
}

}  // namespace platform
