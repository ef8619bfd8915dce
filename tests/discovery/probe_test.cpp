// The probe on real pseudo-terminals, and its calls on a recording backend.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "discovery/discovery.h"
#include "discovery/probe.h"
#include "serial/serial_port.h"

using namespace discovery;
using namespace serial;

namespace {

struct Pty {
    int master = -1;
    std::string slave;

    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            slave = ptsname(master);
    }
    ~Pty()
    {
        if (master >= 0)
            close(master);
    }
};

// Another process that opens a terminal and holds it with an exclusive lock
// until the parent lets go.
class Holder {
public:
    explicit Holder(const std::string& path)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(release_) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
            const char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? '1' : '0';
            if (write(ready[1], &ok, 1) != 1)
                _exit(1);
            char byte;
            while (read(release_[0], &byte, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char ok = '0';
        held_ = read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
    }
    ~Holder()
    {
        if (pid_ > 0) {
            close(release_[1]);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool held() const { return held_; }

private:
    pid_t pid_ = -1;
    int release_[2] = {-1, -1};
    bool held_ = false;
};

// True when no one holds an exclusive lock on the terminal.
bool isFree(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

TEST(Probe, KeepsThePortsThatOpenInOrderAndLeavesOutAHeldOne)
{
    Pty first, held, last;
    ASSERT_FALSE(first.slave.empty());
    ASSERT_FALSE(held.slave.empty());
    ASSERT_FALSE(last.slave.empty());
    Holder holder(held.slave);
    ASSERT_TRUE(holder.held());

    const PortList candidates = {last.slave, "/dev/pts/no-such-terminal", held.slave,
                                 first.slave, last.slave};
    EXPECT_EQ(probePorts(candidates), (PortList{last.slave, first.slave, last.slave}));
    // Every port it opened is closed again.
    EXPECT_TRUE(isFree(first.slave));
    EXPECT_TRUE(isFree(last.slave));
    EXPECT_EQ(probePorts({}), PortList{});
}

// Records the calls a SerialPort makes; names in refuse open but refuse their settings.
class RecordingBackend : public SerialBackend {
public:
    RecordingBackend(std::vector<std::string>* calls, std::vector<std::string> absent,
                     std::vector<std::string> refuse)
        : calls_(calls), absent_(std::move(absent)), refuse_(std::move(refuse))
    {
    }
    OpenResult openPort(const std::string& name) override
    {
        calls_->push_back("open " + name);
        name_ = name;
        open_ = std::find(absent_.begin(), absent_.end(), name) == absent_.end();
        return open_ ? OpenResult::kOpened : OpenResult::kMissing;
    }
    bool applySettings(std::uint32_t baudRate, Parity parity) override
    {
        calls_->push_back("settings " + std::to_string(baudRate) + " " +
                          std::to_string(static_cast<int>(parity)));
        return std::find(refuse_.begin(), refuse_.end(), name_) == refuse_.end();
    }
    long readAvailable(std::uint8_t*, std::uint32_t) override { return 0; }
    bool writeBytes(const std::uint8_t*, std::uint32_t) override { return true; }
    bool flush() override { return true; }
    bool closePort() override
    {
        calls_->push_back("close " + name_);
        open_ = false;
        return true;
    }
    bool isOpen() const override { return open_; }
    void pause(int) override {}
    void dump(const char*) override {}

private:
    std::vector<std::string>* calls_;
    std::vector<std::string> absent_;
    std::vector<std::string> refuse_;
    std::string name_;
    bool open_ = false;
};

TEST(Probe, OpensEachCandidateWithDefaultSettingsAndClosesItEvenWhenRefused)
{
    std::vector<std::string> calls;
    SerialPort port(std::make_unique<RecordingBackend>(&calls, std::vector<std::string>{"B"},
                                                       std::vector<std::string>{"C"}));
    EXPECT_EQ(probePortsOn(port, {"A", "B", "C", "D"}), (PortList{"A", "D"}));
    EXPECT_FALSE(port.isOpen());
    auto count = [&calls](const std::string& call) {
        return std::count(calls.begin(), calls.end(), call);
    };
    for (const char* name : {"A", "B", "C", "D"})
        EXPECT_EQ(count(std::string("open ") + name), 1) << name;
    EXPECT_EQ(count("close A"), 1);
    EXPECT_EQ(count("close B"), 0);
    EXPECT_EQ(count("close C"), 1);  // opened, settings refused, still released
    EXPECT_EQ(count("close D"), 1);
    EXPECT_EQ(count("settings 38400 0"), 3);  // the defaults, for each port that opened
    // Tried in order: A's close comes before C's open.
    EXPECT_LT(std::find(calls.begin(), calls.end(), "close A"),
              std::find(calls.begin(), calls.end(), "open C"));
}

}  // namespace
