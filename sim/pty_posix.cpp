#include "sim/pty.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sim {

bool openPty(Pty& pty, std::string& error)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        error = std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
        if (master >= 0) {
            ::close(master);
        }
        return false;
    }
    const char* name = ptsname(master);
    int slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave < 0) {
        error = std::string("cannot open the pseudo-terminal's slave: ") + std::strerror(errno);
        ::close(master);
        return false;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Watched from after the simulator's own open: only the others' opens and closes come.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch < 0 || inotify_add_watch(watch, name, IN_OPEN | IN_CLOSE | IN_MODIFY) < 0) {
        std::fprintf(stderr,
                     "voltwing-sim: cannot watch %s (%s): a killed updater's exclusive mode "
                     "stays on it\n",
                     name, std::strerror(errno));
        if (watch >= 0) {
            ::close(watch);
        }
        watch = -1;
    }
    pty.master = master;
    pty.slave = slave;
    pty.watch = watch;
    pty.name = name;
    return true;
}

namespace {

// True when a file of the slave is locked with flock, or when that cannot be
// told. /proc/locks names each lock's file by its device and inode:
// "2: FLOCK  ADVISORY  WRITE 4711 00:1b:4 0 EOF".
bool slaveLocked(const Pty& pty)
{
    struct stat info;
    std::FILE* locks = fstat(pty.slave, &info) == 0 ? std::fopen("/proc/locks", "r") : nullptr;
    if (!locks) {
        return true;
    }
    char file[64];
    std::snprintf(file, sizeof file, " %02x:%02x:%lu ", major(info.st_dev), minor(info.st_dev),
                  static_cast<unsigned long>(info.st_ino));
    bool locked = false;
    char line[512];
    while (!locked && std::fgets(line, sizeof line, locks)) {
        locked = std::strstr(line, " FLOCK ") && std::strstr(line, file);
    }
    std::fclose(locks);
    return locked;
}

}  // namespace

int followCloses(Pty& pty)
{
    if (pty.watch < 0) {
        return 0;
    }
    // The closes themselves are not counted: inotify merges an event into the
    // one before it when that one is the same and has not been read yet.
    alignas(inotify_event) char events[4096];
    bool closed = false;
    int opens = 0;
    ssize_t got = 0;
    while ((got = ::read(pty.watch, events, sizeof events)) > 0) {
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(events + at);
            opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
            closed = closed || (event->mask & IN_CLOSE) != 0;
            // In the order they happened: a write after an open may be the new opener's.
            pty.writtenAfterOpen =
                pty.writtenAfterOpen || (pty.opened && (event->mask & IN_MODIFY));
            pty.opened = pty.opened || (event->mask & IN_OPEN) != 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (closed && !slaveLocked(pty)) {
        ioctl(pty.slave, TIOCNXCL);
        // An updater that took the port meanwhile may have set the mode already.
        if (slaveLocked(pty)) {
            ioctl(pty.slave, TIOCEXCL);
        }
    }
    return opens;
}

void closePty(Pty& pty)
{
    if (pty.watch >= 0) {
        ::close(pty.watch);
    }
    if (pty.slave >= 0) {
        ::close(pty.slave);
    }
    if (pty.master >= 0) {
        ::close(pty.master);
    }
    pty = Pty();
}

bool lineSettingsOk(const Pty& pty, std::string& why)
{
    // On Linux the master reports the slave's settings.
    termios tio;
    if (tcgetattr(pty.master, &tio) != 0) {
        why = std::string("tcgetattr: ") + std::strerror(errno);
        return false;
    }
    speed_t in = cfgetispeed(&tio);
    if (cfgetospeed(&tio) != B115200 || (in != B115200 && in != B0)) {
        why = "rate is not 115200";
    } else if ((tio.c_cflag & CSIZE) != CS8 || (tio.c_cflag & (PARENB | CSTOPB)) != 0) {
        why = "framing is not 8N1";
    } else if ((tio.c_lflag & (ICANON | ECHO | ECHONL | ISIG)) != 0 ||
               (tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | PARMRK)) != 0 ||
               (tio.c_oflag & OPOST) != 0) {
        why = "not raw";
    } else {
        return true;
    }
    return false;
}

long readPty(const Pty& pty, char* buffer, std::size_t size)
{
    ssize_t got = ::read(pty.master, buffer, size);
    if (got < 0) {
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
    }
    return got;
}

bool writePty(const Pty& pty, const std::string& bytes)
{
    ssize_t put = ::write(pty.master, bytes.data(), bytes.size());
    return put == static_cast<ssize_t>(bytes.size());
}

}  // namespace sim
