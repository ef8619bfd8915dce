#include "station/command.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

extern char** environ;

namespace station {

namespace {

std::int64_t nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The pipe's two ends, closed when it goes.
struct Pipe {
    int ends[2] = {-1, -1};
    ~Pipe()
    {
        for (int& end : ends) {
            closeEnd(end);
        }
    }
    static void closeEnd(int& end)
    {
        if (end >= 0) {
            close(end);
            end = -1;
        }
    }
};

// The station's environment with the command's variables, as execve takes it.
std::vector<std::string> environmentFor(const Environment& overrides)
{
    Environment current;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = strchr(*entry, '=');
        if (equals != nullptr) {
            current.emplace_back(std::string(*entry, static_cast<std::size_t>(equals - *entry)),
                                 std::string(equals + 1));
        }
    }
    std::vector<std::string> strings;
    for (const auto& variable : mergedEnvironment(current, overrides, false)) {
        strings.push_back(variable.first + "=" + variable.second);
    }
    return strings;
}

std::vector<char*> pointersTo(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings) {
        pointers.push_back(&text[0]);
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the program in a process group of its own, its standard input the
// read end of input, its output and error the write end of output, and no
// other descriptor of the station's. 0 or the error number.
int spawn(const CommandRun& run, Pipe& input, Pipe& output, pid_t& pid)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.ends[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output.ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output.ends[1], 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    std::vector<std::string> arguments = run.arguments;
    std::vector<std::string> variables = environmentFor(run.environment);
    std::vector<char*> argv = pointersTo(arguments);
    std::vector<char*> envp = pointersTo(variables);
    const int status = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return status;
}

// Feeds input and keeps output until the program has ended or the time is
// up; true when it ended by itself (status from waitpid).
bool exchange(pid_t pid, const std::string& input, Pipe& in, Pipe& out, std::int64_t deadline,
              std::string& kept, int& status)
{
    std::size_t written = 0;
    if (input.empty()) {
        Pipe::closeEnd(in.ends[1]);
    }
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // Ended: what it wrote before is in the pipe; whatever it left
            // running may keep the pipe open, so nothing more is awaited.
            char chunk[4096];
            ssize_t n = 0;
            while (out.ends[0] >= 0 && (n = read(out.ends[0], chunk, sizeof chunk)) > 0) {
                kept.append(chunk, std::min<std::size_t>(n, kCommandOutputLimit - kept.size()));
            }
            return true;
        }
        const std::int64_t left = deadline - nowMs();
        if (left <= 0) {
            return false;
        }
        pollfd fds[2] = {{in.ends[1], POLLOUT, 0}, {out.ends[0], POLLIN, 0}};
        poll(fds, 2, static_cast<int>(std::min<std::int64_t>(left, 10)));
        if (in.ends[1] >= 0 && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = write(in.ends[1], input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                Pipe::closeEnd(in.ends[1]);  // all given, or the program closed its input
            }
        }
        if (out.ends[0] >= 0 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            char chunk[4096];
            const ssize_t n = read(out.ends[0], chunk, sizeof chunk);
            if (n > 0) {
                kept.append(chunk, std::min<std::size_t>(n, kCommandOutputLimit - kept.size()));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                Pipe::closeEnd(out.ends[0]);
            }
        }
    }
}

}  // namespace

CommandResult runCommand(const CommandRun& run)
{
    CommandResult result;
    if (run.arguments.empty()) {
        result.error = "no command";
        return result;
    }
    // A write to a program that has closed its input raises SIGPIPE in the
    // writing thread: blocked here, and taken back before returning.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);

    Pipe input;
    Pipe output;
    pid_t pid = -1;
    int error = 0;
    if (pipe2(input.ends, O_CLOEXEC) != 0 || pipe2(output.ends, O_CLOEXEC) != 0) {
        error = errno;
    } else {
        error = spawn(run, input, output, pid);
    }
    if (error != 0) {
        result.error = strerror(error);
    } else {
        Pipe::closeEnd(input.ends[0]);
        Pipe::closeEnd(output.ends[1]);
        fcntl(input.ends[1], F_SETFL, O_NONBLOCK);
        fcntl(output.ends[0], F_SETFL, O_NONBLOCK);
        int status = 0;
        if (exchange(pid, run.input, input, output, nowMs() + run.timeoutMs, result.output,
                     status)) {
            result.end = WIFEXITED(status) ? CommandEnd::kExited : CommandEnd::kSignalled;
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
        } else {
            kill(-pid, SIGKILL);  // the program and what it started in its group
            waitpid(pid, &status, 0);
            result.end = CommandEnd::kTimedOut;
        }
    }
    Pipe::closeEnd(input.ends[1]);
    const timespec zero = {0, 0};
    while (sigtimedwait(&pipeSignal, nullptr, &zero) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
}

}  // namespace station
