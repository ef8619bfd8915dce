// The serial port on POSIX systems: a terminal device opened non-blocking,
// held exclusively, set to raw mode; one that another program's UUCP lock
// file marks is not opened.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "serial/pause_grid.h"
#include "serial/serial_port.h"
#include "serial/uucp_lock.h"

namespace serial {

namespace {

struct RateCode {
    std::uint32_t rate;
    speed_t code;
};

constexpr RateCode kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

bool rateCode(std::uint32_t rate, speed_t& code)
{
    for (const RateCode& entry : kRates) {
        if (entry.rate == rate) {
            code = entry.code;
            return true;
        }
    }
    return false;
}

// The parity as c_cflag bits; a system without CMSPAR has no mark or space.
bool parityFlags(Parity parity, tcflag_t& flags)
{
    switch (parity) {
    case Parity::kNone: flags = 0; return true;
    case Parity::kOdd: flags = PARENB | PARODD; return true;
    case Parity::kEven: flags = PARENB; return true;
#ifdef CMSPAR
    case Parity::kMark: flags = PARENB | CMSPAR | PARODD; return true;
    case Parity::kSpace: flags = PARENB | CMSPAR; return true;
#endif
    default: return false;
    }
}

// Why a read failed, from its errno. A terminal that has hung up reads as end
// of file, a pseudo-terminal whose other side has closed as EIO.
ReadResult readResult(int error)
{
    switch (error) {
    case EIO:
    case ENXIO:
    case ENODEV: return ReadResult::kHungUp;
    default: return ReadResult::kFailed;
    }
}

// Why an open or lock failed, from its errno.
OpenResult openResult(int error)
{
    switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR: return OpenResult::kMissing;
    case EBUSY:
    case EWOULDBLOCK: return OpenResult::kBusy;
    case EACCES:
    case EPERM: return OpenResult::kDenied;
    default: return OpenResult::kOther;
    }
}

tcflag_t parityMask()
{
#ifdef CMSPAR
    return PARENB | PARODD | CMSPAR;
#else
    return PARENB | PARODD;
#endif
}

// A line without modem-control lines (a pseudo-terminal) refuses these ioctls.
bool setModemLine(int fd, unsigned long request, int line)
{
    if (ioctl(fd, request, &line) == 0) {
        return true;
    }
    return errno == ENOTTY || errno == EINVAL;
}

// Asks the driver to hand over received bytes at once; a port without the
// setting (a pseudo-terminal) keeps its default.
void requestLowLatency(int fd)
{
#if defined(__linux__) && defined(TIOCGSERIAL)
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &info);
    }
#else
    (void)fd;
#endif
}

// The read loop counts on each pause lasting the time it asks for; the default
// timer slack (50 us) would be added to every 10 ms poll of every reply.
void tightenTimerSlack()
{
#if defined(__linux__) && defined(PR_SET_TIMERSLACK)
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

// The first bytes of a lock file; empty when there is none or it cannot be read.
std::string lockFileContent(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return std::string();
    }
    char text[64];
    ssize_t n = ::read(fd, text, sizeof text);
    ::close(fd);
    return n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string();
}

// A process that exists, also when it is another user's (EPERM).
bool processAlive(long pid)
{
    return pid <= INT_MAX && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Whether a UUCP lock file marks the port as another program's, by the name
// it is opened with or by the device that name leads to.
bool lockedByAnotherProgram(const std::string& name)
{
    std::string resolved = name;
    if (char* real = realpath(name.c_str(), nullptr)) {
        resolved = real;
        std::free(real);
    }
    for (const std::string& path : uucpLockPaths(name, resolved)) {
        if (uucpLockHeldByOther(lockFileContent(path), getpid(), processAlive)) {
            return true;
        }
    }
    return false;
}

// CLOCK_MONOTONIC in microseconds, the pause grid's clock.
std::int64_t nowUs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

class PosixSerialBackend : public SerialBackend {
public:
    ~PosixSerialBackend() override
    {
        if (fd_ >= 0) {
            closePort();
        }
    }

    OpenResult openPort(const std::string& name) override
    {
        // Before the open: opening a port can change its modem lines under its user.
        if (lockedByAnotherProgram(name)) {
            return OpenResult::kBusy;
        }
        int fd = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return openResult(errno);
        }
        // The lock keeps out every other opener, root included; TIOCEXCL
        // keeps out other users' opens while we hold the port.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || ioctl(fd, TIOCEXCL) != 0) {
            OpenResult result = openResult(errno);
            ::close(fd);
            return result;
        }
        fd_ = fd;
        tightenTimerSlack();
        return OpenResult::kOpened;
    }

    bool applySettings(std::uint32_t baudRate, Parity parity) override
    {
        speed_t speed;
        tcflag_t parityBits;
        termios tio;
        if (!rateCode(baudRate, speed) || !parityFlags(parity, parityBits) ||
            tcgetattr(fd_, &tio) != 0) {
            return false;
        }
        cfmakeraw(&tio);
        tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK);
        if (parity != Parity::kNone) {
            tio.c_iflag |= INPCK;
        }
        tio.c_cflag &= ~(CSIZE | CSTOPB | CRTSCTS | parityMask());
        tio.c_cflag |= CS8 | CLOCAL | CREAD | parityBits;
        // With O_NONBLOCK an empty line reads as EAGAIN and a hung-up one as end of file.
        tio.c_cc[VMIN] = 1;
        tio.c_cc[VTIME] = 0;
        if (cfsetispeed(&tio, speed) != 0 || cfsetospeed(&tio, speed) != 0 ||
            tcsetattr(fd_, TCSANOW, &tio) != 0) {
            return false;
        }
        // tcsetattr succeeds when any part was taken: check that the rate and
        // byte size were. (A pseudo-terminal has no parity and drops PARENB.)
        termios applied;
        if (tcgetattr(fd_, &applied) != 0 || cfgetospeed(&applied) != speed ||
            (applied.c_cflag & CSIZE) != CS8) {
            return false;
        }
        if (!setModemLine(fd_, TIOCMBIS, TIOCM_DTR) || !setModemLine(fd_, TIOCMBIC, TIOCM_RTS)) {
            return false;
        }
        requestLowLatency(fd_);
        return flush();
    }

    ReadResult readAvailable(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& got) override
    {
        got = 0;
        for (;;) {
            ssize_t n = ::read(fd_, buffer, size);
            if (n > 0) {
                got = static_cast<std::uint32_t>(n);
                return ReadResult::kRead;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return hungUpSeen_ ? ReadResult::kHungUp : ReadResult::kRead;
            }
            return n == 0 ? ReadResult::kHungUp : readResult(errno);  // 0: end of file
        }
    }

    bool writeBytes(const std::uint8_t* bytes, std::uint32_t count) override
    {
        std::uint32_t sent = 0;
        int budgetMs = kWriteMsPerByte * static_cast<int>(count > 1000000 ? 1000000 : count);
        while (sent < count) {
            ssize_t put = ::write(fd_, bytes + sent, count - sent);
            if (put > 0) {
                sent += static_cast<std::uint32_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return false;
            }
            // The output queue is full: wait for room, within the time the bytes may take.
            if (budgetMs <= 0) {
                return false;
            }
            pollfd wait{fd_, POLLOUT, 0};
            timespec before;
            timespec after;
            clock_gettime(CLOCK_MONOTONIC, &before);
            if (poll(&wait, 1, budgetMs) < 0 && errno != EINTR) {
                return false;
            }
            clock_gettime(CLOCK_MONOTONIC, &after);
            long spent =
                (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
            budgetMs -= spent > 0 ? static_cast<int>(spent) : 1;
        }
        return true;
    }

    bool flush() override { return tcdrain(fd_) == 0; }

    bool closePort() override
    {
        ioctl(fd_, TIOCNXCL);
        flock(fd_, LOCK_UN);
        // The descriptor is gone even when close reports an error; retrying could
        // close a descriptor opened meanwhile.
        bool closed = ::close(fd_) == 0;
        fd_ = -1;
        hungUpSeen_ = false;
        return closed;
    }

    bool isOpen() const override { return fd_ >= 0; }

    // Consecutive pauses keep to a grid (PauseGrid). A pause on an open port
    // ends as soon as input arrives, and the next pause starts a grid of its own.
    // A hang-up it sees is reported by the next read that finds nothing.
    void pause(int ms) override
    {
        if (ms <= 0) {
            return;
        }
        std::int64_t start = nowUs();
        std::int64_t waitUs = grid_.due(start, ms) - start;
        if (waitUs <= 0) {
            return;
        }
        timespec wait{static_cast<time_t>(waitUs / 1000000),
                      static_cast<long>(waitUs % 1000000) * 1000};
        if (fd_ >= 0) {
            pollfd input{fd_, POLLIN, 0};
            if (ppoll(&input, 1, &wait, nullptr) > 0) {
                grid_.restart();
                hungUpSeen_ = hungUpSeen_ || (input.revents & POLLHUP) != 0;
            }
            return;
        }
        nanosleep(&wait, nullptr);
    }

    void dump(const char* text) override
    {
        std::fputs(text, stderr);
        std::fflush(stderr);
    }

private:
    int fd_ = -1;
    PauseGrid grid_;
    bool hungUpSeen_ = false;  // a pause saw POLLHUP on this descriptor
};

}  // namespace

std::unique_ptr<SerialBackend> makeSystemSerialBackend()
{
    return std::make_unique<PosixSerialBackend>();
}

}  // namespace serial
