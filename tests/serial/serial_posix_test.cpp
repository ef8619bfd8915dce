// The POSIX backend on real pseudo-terminals, driven and inspected from the master side.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "serial/serial_port.h"
#include "serial/traffic_dump.h"
#include "tests/support/pty.h"

using namespace serial;

namespace {

using Clock = std::chrono::steady_clock;

// The cast drops fractions, so 299.9 ms counts as 299 and a lower bound of 300 needs the full
// time. The steady clock keeps changes of the system time out of the result.
long msSince(Clock::time_point start)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

using support::Pty;

// The pointer leads into the string and lasts no longer than it does. A temporary made from a
// literal lives until the end of the full expression, long enough for a call that takes the
// pointer as an argument.
const std::uint8_t* bytesOf(const std::string& s)
{
    return reinterpret_cast<const std::uint8_t*>(s.data());
}

// Descriptors of this process that lead to path.
int descriptorsOpenOn(const std::string& path)
{
    // Each descriptor shows up here as a link to what it has open. The directory's own descriptor
    // is listed as well, but leads elsewhere and does not match a device path.
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* entry = readdir(dir)) {
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        // readlink adds no closing zero, hence the string built from n. The entries "." and ".."
        // are not links: the call gives -1 for them and they are skipped.
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) {
            ++count;
        }
    }
    closedir(dir);
    return count;
}

// Set by the native tree when it runs an ARM build's tests under qemu-user,
// which translates neither CMSPAR in termios flags nor the TIOCGEXCL ioctl.
bool underQemuUser()
{
    // Being set is enough; the variable's value is not looked at.
    return std::getenv("WINGLOAD_QEMU_USER") != nullptr;
}

// Each parity gets a fresh terminal, so no setting is left over from the row before. The flags are
// read through the master, not taken from what the port says about itself.
TEST(PosixSerialPort, SettingsSeenFromTheMasterSide)
{
    const struct {
        Parity parity;
        tcflag_t bits;
    } cases[] = {
        {Parity::kNone, 0},
        {Parity::kOdd, PARENB | PARODD},
        {Parity::kEven, PARENB},
        {Parity::kMark, PARENB | PARODD | CMSPAR},
        {Parity::kSpace, PARENB | CMSPAR},
    };
    for (const auto& c : cases) {
        // Mark and space are the two rows that use CMSPAR; the other three still run under the
        // emulator.
        if ((c.bits & CMSPAR) && underQemuUser()) {
            continue;
        }
        SCOPED_TRACE("parity " + std::to_string(static_cast<int>(c.parity)));
        Pty pty;
        SerialPort port;
        port.setPortName(pty.slave);
        port.setParity(c.parity);
        ASSERT_TRUE(port.open());
        // Taken before the rate is changed, this shows that open() itself applies the settings,
        // with 38400 as the default.
        termios before = pty.settings();
        EXPECT_EQ(cfgetospeed(&before), B38400) << "default rate";

        // On an open port the new rate takes effect at once, without another open().
        port.setBaudRate(115200);
        termios tio = pty.settings();
        EXPECT_EQ(cfgetospeed(&tio), B115200);
        EXPECT_EQ(cfgetispeed(&tio), B115200);
        // Eight data bits, one stop bit and no hardware flow control; CLOCAL ignores the modem
        // lines and CREAD switches the receiver on.
        EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        // A pseudo-terminal keeps no parity: it clears PARENB, and shows the
        // code through PARODD, CMSPAR and input parity checking.
        EXPECT_EQ(tio.c_cflag & (PARODD | CMSPAR), c.bits & ~PARENB);
        EXPECT_EQ(tio.c_iflag & INPCK,
                  c.parity != Parity::kNone ? static_cast<tcflag_t>(INPCK) : 0u);
        // Raw: no line editing, echo, signals, translation or software flow control.
        EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    }
}

// Settings are applied after the device is opened, so a refusal makes open() return false while
// isOpen() is true. The caller still has to close the port to let the descriptor go.
TEST(PosixSerialPort, RefusedSettingsFailButKeepTheHandle)
{
    const struct {
        const char* what;
        std::uint32_t rate;
        Parity parity;
    } cases[] = {{"rate", 12345, Parity::kNone}, {"parity code", 115200, static_cast<Parity>(5)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pty pty;
        SerialPort port;
        port.setPortName(pty.slave);
        port.setBaudRate(c.rate);
        port.setParity(c.parity);
        EXPECT_FALSE(port.open());
        EXPECT_TRUE(port.isOpen());
        EXPECT_EQ(descriptorsOpenOn(pty.slave), 1);
        port.close();
        EXPECT_FALSE(port.isOpen());
        EXPECT_EQ(descriptorsOpenOn(pty.slave), 0);
    }
}

TEST(PosixSerialPort, MissingDeviceDoesNotOpen)
{
    SerialPort port;
    // The second name uses a file as a directory, which the system reports with a different error
    // (ENOTDIR, not ENOENT). Both have to come out as kMissing.
    for (const char* name : {"/dev/wingload-no-such-port", "/dev/null/port"}) {
        SCOPED_TRACE(name);
        port.setPortName(name);
        // Starting from the opposite value proves that open() writes its reason on failure.
        OpenResult why = OpenResult::kOpened;
        EXPECT_FALSE(port.open(&why));
        EXPECT_EQ(why, OpenResult::kMissing);
        EXPECT_FALSE(port.isOpen());
    }
}

TEST(PosixSerialPort, HeldPortDoesNotOpenTwiceInOneProcess)
{
    Pty pty;
    SerialPort first;
    SerialPort second;
    first.setPortName(pty.slave);
    second.setPortName(pty.slave);
    ASSERT_TRUE(first.open());
    // TIOCEXCL does not keep root out, so the test can look at the flag
    // through a descriptor of its own; the lock is what refuses the second port.
    int look = ::open(pty.slave.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // The checks below look through this descriptor, and it counts as one of those open on the
    // device.
    ASSERT_GE(look, 0);
    int exclusive = 0;
    if (!underQemuUser()) {
        ASSERT_EQ(ioctl(look, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 1);
    }

    EXPECT_FALSE(second.open());
    EXPECT_FALSE(second.isOpen());
    // One descriptor is the first port's and one is look; a third would belong to the refused
    // port.
    EXPECT_EQ(descriptorsOpenOn(pty.slave), 2) << "the refused open kept a descriptor";

    first.close();
    if (!underQemuUser()) {
        // Closing the port has to take the exclusive flag back, or later opens by other users
        // would still fail.
        ASSERT_EQ(ioctl(look, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0);
    }
    ::close(look);
    EXPECT_EQ(descriptorsOpenOn(pty.slave), 0);
    // The object that was refused earlier can be used again as soon as the port is free.
    EXPECT_TRUE(second.open());
}

TEST(PosixSerialPort, PortHeldByAnotherProcessDoesNotOpen)
{
    Pty pty;
    // Another process holds the port through a SerialPort of its own.
    support::PortHolder holder([&pty] {
        auto* held = new SerialPort;  // left open: the holder's process ends without clean-up
        held->setPortName(pty.slave);
        return held->open();
    });
    ASSERT_TRUE(holder.held());

    SerialPort port;
    port.setPortName(pty.slave);
    OpenResult why = OpenResult::kOpened;
    EXPECT_FALSE(port.open(&why));
    EXPECT_EQ(why, OpenResult::kBusy);

    // The port opens once the other process lets go, so the refusal came from that process and
    // left nothing behind in this one.
    EXPECT_TRUE(holder.release());
    EXPECT_TRUE(port.open());
}

// A lock file of the test's own in /run/lock, removed at the end.
class LockFile {
public:
    LockFile(const std::string& name, const std::string& content) : path_("/run/lock/" + name)
    {
        // O_EXCL makes creation fail when the name is taken, so an existing lock is not
        // overwritten and written() stays false.
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        written_ = fd >= 0 && ::write(fd, content.data(), content.size()) ==
                                  static_cast<ssize_t>(content.size());
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Several rows use the same lock name, so each file has to be gone before the next one is
    // created.
    ~LockFile() { ::unlink(path_.c_str()); }
    // A copy would remove the file when it is destroyed, while the original still relies on it.
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    bool written() const { return written_; }
    bool exists() const { return ::access(path_.c_str(), F_OK) == 0; }

private:
    std::string path_;
    bool written_ = false;
};

std::string asciiLock(pid_t pid)
{
    char text[16];
    // The number is padded to ten places and followed by a line feed: 1234 becomes six spaces,
    // "1234" and the line end, 11 bytes in all.
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

std::string binaryLock(pid_t pid)
{
    std::int32_t value = pid;
    // The four bytes are stored in the machine's own order. Passing the size keeps zero bytes,
    // which small process numbers contain.
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

TEST(PosixSerialPort, UucpLockOfAnotherRunningProgramKeepsThePortClosed)
{
    if (::access("/run/lock", W_OK) != 0) {
        GTEST_SKIP() << "/run/lock is not writable here";
    }
    Pty pty;
    // The port as listed may be a link: a lock may name it or the device it leads to.
    const std::string linkName = "ttyWingloadTest" + std::to_string(getpid());
    const std::string link = "/tmp/" + linkName;
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(pty.slave.c_str(), link.c_str()), 0);
    // The lock is named after the last part of the path: /dev/pts/5 gives LCK..5.
    const std::string deviceLock = "LCK.." + pty.slave.substr(pty.slave.rfind('/') + 1);
    const std::string linkLock = "LCK.." + linkName;

    // Bounded, so that a lock left by a test killed half-way goes stale.
    pid_t running = fork();
    if (running == 0) {
        // _exit leaves without running the exit handlers or flushing the output buffers that the
        // child copied from the test process.
        sleep(120);
        _exit(0);
    }
    pid_t ended = fork();
    if (ended == 0) {
        _exit(0);
    }
    // Until it is waited for, an ended child still holds its process number and would look alive
    // to a check by number.
    ASSERT_EQ(waitpid(ended, nullptr, 0), ended);

    // A lock keeps the port closed if it names another process that is running. One that names an
    // ended process or this one, or that holds no number, does not.
    const struct {
        const char* name;
        std::string opened;  // the name the port is opened by
        std::string lock;
        std::string content;
        bool busy;
    } cases[] = {
        {"the device's lock, ASCII", link, deviceLock, asciiLock(running), true},
        {"the device's lock, binary", pty.slave, deviceLock, binaryLock(running), true},
        {"the link's lock", link, linkLock, asciiLock(running), true},
        {"a process that has ended", link, deviceLock, asciiLock(ended), false},
        {"a binary lock of one that has ended", link, linkLock, binaryLock(ended), false},
        {"this process's own", link, deviceLock, asciiLock(getpid()), false},
        {"damaged", link, deviceLock, "garbage\n", false},
        {"empty", pty.slave, deviceLock, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lock and port live for one row. The port is declared later and so is destroyed first,
        // while the lock file is still there.
        LockFile lock(c.lock, c.content);
        ASSERT_TRUE(lock.written() || c.content.empty());
        SerialPort port;
        port.setPortName(c.opened);
        // Neither expected result is kOther, so open() has to set the reason on success as well.
        OpenResult why = OpenResult::kOther;
        EXPECT_EQ(port.open(&why), !c.busy);
        EXPECT_EQ(why, c.busy ? OpenResult::kBusy : OpenResult::kOpened);
        if (c.busy) {
            EXPECT_EQ(descriptorsOpenOn(pty.slave), 0) << "the locked port was opened";
        }
        port.close();
        EXPECT_TRUE(lock.exists()) << "a lock file is never removed";
    }
    // The sleeping child is needed up to the last row; killing and then waiting for it leaves no
    // process behind.
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    ::unlink(link.c_str());
}

TEST(PosixSerialPort, RoundTripWaitsForTheIdleTime)
{
    Pty pty;
    SerialPort port;
    port.setPortName(pty.slave);
    ASSERT_TRUE(port.open());
    port.setBaudRate(115200);

    port.write(bytesOf("ping\n"), 5);
    EXPECT_EQ(pty.receive(5), "ping\n");

    const std::string reply = "01234567890123456789";
    std::uint8_t buffer[SerialPort::kReadBufferSize];
    // The clock starts before the bytes are sent, and the idle time counts from the last bytes
    // read, so the whole takes at least 300 ms. The upper bound is wide to allow for a busy
    // machine.
    Clock::time_point start = Clock::now();
    pty.send(reply);
    ASSERT_EQ(port.read(buffer, 300), reply.size());
    long elapsed = msSince(start);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), reply.size()), reply);
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 1000);

    // A silent read with no idle time returns at once.
    start = Clock::now();
    EXPECT_EQ(port.read(buffer, 0), 0u);
    EXPECT_LT(msSince(start), 50);
}

// The backend is used directly here, because SerialPort's read would hide how long a single pause
// lasts.
TEST(PosixSerialPort, PauseEndsWhenInputArrives)
{
    Pty pty;
    std::unique_ptr<SerialBackend> backend = makeSystemSerialBackend();
    ASSERT_EQ(backend->openPort(pty.slave), OpenResult::kOpened);
    ASSERT_TRUE(backend->applySettings(115200, Parity::kNone));

    Clock::time_point start = Clock::now();
    backend->pause(60);
    EXPECT_GE(msSince(start), 60) << "a silent pause is the full time";

    std::thread sender([&pty] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pty.send("x");
    });
    start = Clock::now();
    // Input comes after about 50 ms. A pause that ignored it would last 3000 ms and miss the 1000
    // ms bound by far.
    backend->pause(3000);
    long elapsed = msSince(start);
    sender.join();
    EXPECT_LT(elapsed, 1000);
    std::uint8_t byte = 0;
    std::uint32_t got = 0;
    // The pause notices the byte but leaves it in place for the next read.
    EXPECT_EQ(backend->readAvailable(&byte, 1, got), ReadResult::kRead);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(byte, 'x');
    EXPECT_TRUE(backend->closePort());
}

TEST(PosixSerialPort, FloodFillsTheBufferAndTheRestFollows)
{
    Pty pty;
    SerialPort port;
    port.setPortName(pty.slave);
    ASSERT_TRUE(port.open());
    std::string flood(10000, '\0');
    for (std::size_t i = 0; i < flood.size(); ++i) {
        // The pattern repeats every 251 bytes, which does not divide the usual block sizes. A lost
        // block of 4096 bytes would shift it by 4096 - 16 * 251 = 80 and show up in the
        // comparison.
        flood[i] = static_cast<char>(i % 251);
    }
    // A terminal buffers a limited amount, so sending everything from the test's own thread could
    // block with nobody reading.
    std::thread sender([&] { pty.send(flood); });
    std::uint8_t buffer[SerialPort::kReadBufferSize];
    std::uint32_t first = port.read(buffer, 500);
    std::string got(reinterpret_cast<char*>(buffer), first);
    // The second read reuses the buffer, which is why the first part was copied out before. It
    // runs before append copies anything and should bring the remaining 10000 - 8192 = 1808 bytes.
    got.append(reinterpret_cast<char*>(buffer), port.read(buffer, 500));
    sender.join();
    EXPECT_EQ(first, SerialPort::kReadBufferSize);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 10000-byte strings.
    EXPECT_TRUE(got == flood) << "got " << got.size() << " bytes";
}

TEST(PosixSerialPort, DrainDiscardsWhatIsWaiting)
{
    Pty pty;
    SerialPort port;
    port.setPortName(pty.slave);
    ASSERT_TRUE(port.open());
    pty.send(std::string(300, 'z'));
    // drain() does not wait for more input, so the bytes have to arrive before it starts; later
    // ones would turn up in the read below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(port.drain());
    std::uint8_t buffer[SerialPort::kReadBufferSize];
    EXPECT_EQ(port.read(buffer, 30), 0u);
}

// Bytes sent just before the hang-up are not handed over: the read reports 0 bytes together with
// the reason.
TEST(PosixSerialPort, HangUpIsAFailedReadThatSaysSo)
{
    Pty pty;
    SerialPort port;
    port.setPortName(pty.slave);
    ASSERT_TRUE(port.open());
    pty.send("late");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    pty.closeMaster();
    std::uint8_t buffer[SerialPort::kReadBufferSize];
    Clock::time_point start = Clock::now();
    ReadResult why = ReadResult::kRead;
    EXPECT_EQ(port.read(buffer, 300, &why), 0u);
    EXPECT_LT(msSince(start), 200) << "a failed read does not wait out the idle time";
    EXPECT_EQ(why, ReadResult::kHungUp);
    // It stays so.
    EXPECT_EQ(port.read(buffer, 300, &why), 0u);
    EXPECT_EQ(why, ReadResult::kHungUp);
    // Draining fails as well, so a caller that drains before sending learns of the loss there.
    EXPECT_FALSE(port.drain());
}

TEST(PosixSerialPort, DestructorReleasesThePort)
{
    Pty pty;
    {
        SerialPort port;
        port.setPortName(pty.slave);
        ASSERT_TRUE(port.open());
        // Nothing is read on the master side until the port is gone, so the check below shows that
        // destruction does not throw away written bytes.
        port.write(bytesOf("bye"), 3);
    }
    EXPECT_EQ(descriptorsOpenOn(pty.slave), 0);
    EXPECT_EQ(pty.receive(3), "bye");
    SerialPort again;
    again.setPortName(pty.slave);
    EXPECT_TRUE(again.open());
}

TEST(PosixSerialPort, TraceGoesToStandardError)
{
    Pty pty;
    SerialPort port;
    port.setPortName(pty.slave);
    ASSERT_TRUE(port.open());
    port.setTrace(true);

    int capture[2];
    ASSERT_EQ(pipe(capture), 0);
    // Flushed first, so that text already waiting in the buffer does not end up in the capture.
    fflush(stderr);
    int savedStderr = dup(2);
    // From here until descriptor 2 is restored, everything written to standard error goes into the
    // pipe. Nobody reads it meanwhile, so the output must stay small enough for the pipe to hold.
    dup2(capture[1], 2);
    port.write(bytesOf("ati\n"), 4);
    pty.send("OK\r\n");
    std::uint8_t buffer[SerialPort::kReadBufferSize];
    std::uint32_t got = port.read(buffer, 50);
    // The trace has to leave the buffer while descriptor 2 still leads to the pipe.
    fflush(stderr);
    // Restoring also closes the pipe's writing end held as descriptor 2. Both writing ends must be
    // closed before the loop below, or its last read would wait for an end of file that does not
    // come.
    dup2(savedStderr, 2);
    ::close(savedStderr);
    ::close(capture[1]);
    std::string text;
    char chunk[512];
    for (ssize_t n; (n = ::read(capture[0], chunk, sizeof chunk)) > 0;) {
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(capture[0]);

    // Checked after standard error is back, so that a failure cannot leave the test with its
    // output redirected.
    ASSERT_EQ(got, 4u);
    // The capture has to be exactly the two dumps, the written bytes before the read ones, with
    // nothing in between.
    EXPECT_EQ(text, formatTrafficDump(Traffic::kWritten, bytesOf("ati\n"), 4) +
                        formatTrafficDump(Traffic::kRead, bytesOf("OK\r\n"), 4));
}

}  // namespace
