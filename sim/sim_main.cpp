// voltwing-sim: a simulated Voltwing 2.0 on a pseudo-terminal.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "platform/command_line.h"
#include "sim/options.h"
#include "sim/simulator.h"

namespace {

// Global because a signal handler gets no context argument; read end first, write end second.
int gStopPipe[2] = {-1, -1};

void onSignal(int)
{
    char byte = 1;
    // write may be called from a signal handler, unlike stdio.
    ssize_t ignored = write(gStopPipe[1], &byte, 1);
    (void)ignored;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace sim;

    SimOptions options;
    std::string error;
    if (!parseSimOptions(argc, argv, options, error)) {
        return platform::badUsage("voltwing-sim", error, kSimUsage);
    }
    if (options.help) {
        std::fputs(kSimUsage, stdout);
        return 0;
    }

    // Signals end the main loop through a pipe, so the device is withdrawn cleanly.
    if (pipe(gStopPipe) != 0) {
        std::perror("voltwing-sim: pipe");
        return 1;
    }
    // Close-on-exec keeps both ends out of the hook programs.
    fcntl(gStopPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(gStopPipe[1], F_SETFD, FD_CLOEXEC);
    // If the pipe is full the handler must not block; the bytes already waiting are enough to stop
    // the loop.
    fcntl(gStopPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Installed only now, when the pipe the handler writes to exists.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Simulator simulator(options);
    return simulator.run(gStopPipe[0]);
}
