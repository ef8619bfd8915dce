/*
 * Gives tests a real terminal and a second process to compete for it. Pty opens the master side
 * and publishes the slave's path for the port under test. PortHolder forks a child that takes the
 * port, reports over one pipe and then waits on another until the parent closes its end. The locks
 * are flock locks, which belong to the open file, so they last as long as the child keeps it open.
 */
#include "tests/support/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

namespace support {

Pty::Pty()
{
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The slave can't be opened until it has been granted and unlocked. On failure its name stays
    // empty and the destructor still closes the master.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return;
    }
    slave = ptsname(master);
}

Pty::~Pty()
{
    closeMaster();
}

void Pty::closeMaster()
{
    if (master >= 0) {
        ::close(master);
        // Marks it closed, so the destructor doesn't close a descriptor number that may since have
        // been given to something else.
        master = -1;
    }
}

termios Pty::settings() const
{
    termios tio{};
    EXPECT_EQ(tcgetattr(master, &tio), 0);
    return tio;
}

void Pty::send(const std::string& bytes) const
{
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::string Pty::receive(std::size_t want) const
{
    using Clock = std::chrono::steady_clock;
    std::string got;
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(1);
    while (got.size() < want && Clock::now() < deadline) {
        pollfd wait{master, POLLIN, 0};
        // Waits in slices of 50 ms so that the deadline is looked at again even when nothing
        // arrives.
        if (poll(&wait, 1, 50) == 1) {
            char chunk[256];
            ssize_t n = ::read(master, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            // A chunk is added whole, so the result can be longer than want.
            got.append(chunk, static_cast<std::size_t>(n));
        }
    }
    return got;
}

PortHolder::PortHolder(const std::string& path)
    : PortHolder([path] {
          // The descriptor is left open on purpose: closing it would drop the lock before the
          // child is told to let go.
          const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
          return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
      })
{
}

PortHolder::PortHolder(const std::function<bool()>& hold)
{
    int ready[2];
    int release[2];
    if (pipe(ready) != 0) {
        return;
    }
    if (pipe(release) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid_ = fork();
    // The child closes its own copy of the release pipe's write end; with that open, its read
    // below would never see the end of the pipe.
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        const char ok = hold() ? '1' : '0';
        if (::write(ready[1], &ok, 1) != 1) {
            _exit(2);
        }
        char byte;
        while (::read(release[0], &byte, 1) > 0) {
        }
        // _exit skips the exit handlers and stream flushes copied from the test process.
        _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char ok = '0';
    // Blocks until the child has reported. If it dies first, the read returns 0 because the parent
    // has closed its own write end, and held_ stays false.
    held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
}

PortHolder::~PortHolder()
{
    release();
}

bool PortHolder::release()
{
    // The pipe must be closed before waitpid, as the child ends only on that signal. A second call
    // finds pid_ at -1 and returns false.
    if (release_ >= 0) {
        ::close(release_);
        release_ = -1;
    }
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    const bool ended = waitpid(pid_, &status, 0) == pid_;
    pid_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool isFree(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    // Doesn't wait for a lock held elsewhere; one gained here goes again with the close.
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

}  // namespace support
