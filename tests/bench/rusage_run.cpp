// Runs a command and writes what the kernel accounted to that command alone:
// user and system CPU time in microseconds and peak resident memory in KiB.
//
//   rusage_run -o FILE COMMAND [ARG...]
//
// The bench cannot take these from a child of its own: a child's peak memory
// keeps what it had when it was forked from the large bench process. This
// program is small, and its own start and exit are not in the figures.
// It exits with the command's status.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

long long microseconds(const timeval& t)
{
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || std::strcmp(argv[1], "-o") != 0) {
        std::fprintf(stderr, "usage: rusage_run -o FILE COMMAND [ARG...]\n");
        return 125;
    }
    pid_t pid = fork();
    if (pid < 0) {
        std::perror("rusage_run: fork");
        return 125;
    }
    if (pid == 0) {
        execvp(argv[3], argv + 3);
        std::perror(argv[3]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("rusage_run: wait4");
        return 125;
    }
    std::FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr ||
        std::fprintf(out, "%lld %lld %ld\n", microseconds(usage.ru_utime),
                     microseconds(usage.ru_stime), usage.ru_maxrss) < 0 ||
        std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 125;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
