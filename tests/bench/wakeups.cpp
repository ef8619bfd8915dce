// The CPU cost of wake-ups alone on this machine, to set beside the updater's:
// N pauses of 10 ms on an idle pseudo-terminal, each a ppoll and a read, as the
// updater's reply loop makes them. Run it under rusage_run:
//
//   rusage_run -o FILE wakeups N
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    int count = argc > 1 ? std::atoi(argv[1]) : 1000;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        std::perror("wakeups: pseudo-terminal");
        return 1;
    }
    int port = open(ptsname(master), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port < 0) {
        std::perror("wakeups: open");
        return 1;
    }
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);  // as the updater's serial backend
    char buffer[64];
    for (int i = 0; i < count; ++i) {
        timespec wait{0, 10000000};
        pollfd input{port, POLLIN, 0};
        ppoll(&input, 1, &wait, nullptr);
        if (read(port, buffer, sizeof buffer) > 0) {
            return 1;  // nothing writes to it
        }
    }
    return 0;
}
