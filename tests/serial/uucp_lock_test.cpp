// UUCP lock files: the names that mark a port, and what a lock's content says.
#include "serial/uucp_lock.h"

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace serial;

namespace {

// Checks the three steps of judging a lock: which files to look at, which pid a file's content
// names, and whether that pid keeps the port from this run. Contents are passed as strings and the
// live processes as a callback, so no lock file or real process is needed. binaryPid() builds the
// binary form in the machine's own byte order.
std::string binaryPid(std::int32_t pid)
{
    std::string bytes(sizeof pid, '\0');
    std::memcpy(&bytes[0], &pid, sizeof pid);
    return bytes;
}

TEST(UucpLock, PidOfEachForm)
{
    struct Case {
        const char* name;
        std::string content;
        // 0 stands for no usable pid. Length alone does not tell the forms apart: "4711" is four
        // bytes like a binary pid, yet must be read as digits. 2147483648 has ten digits like the
        // largest pid, so the value needs its own limit.
        long pid;
    } cases[] = {
        {"the usual ten characters", "      4711\n", 4711},
        {"digits alone", "4711", 4711},
        {"digits and a line feed", "4711\n", 4711},
        {"a program name after the digits", "  4711 minicom user\n", 4711},
        {"the largest pid", "2147483647\n", 2147483647L},
        {"binary", binaryPid(4711), 4711},
        {"binary, a large pid", binaryPid(4194304), 4194304},
        // Stale or damaged: ignored.
        {"empty", "", 0},
        {"blanks only", "          \n", 0},
        {"zero", "         0\n", 0},
        {"a sign", "     -4711\n", 0},
        {"letters after the digits", "4711abc\n", 0},
        {"text", "minicom\n", 0},
        {"past the largest pid", "2147483648\n", 0},
        {"eleven digits", "00000004711\n", 0},
        {"binary zero", binaryPid(0), 0},
        {"binary, negative", binaryPid(-5), 0},
        {"five bytes", binaryPid(4711) + "x", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(uucpLockPid(c.content), c.pid) << c.name;
    }
}

TEST(UucpLock, OnlyALiveOtherProcessHoldsThePort)
{
    // Pid 200 plays the run itself. It is in the set as well, so the lock naming it is turned down
    // for being the run's own, not for being dead.
    const std::set<long> running = {100, 200};
    auto isAlive = [&running](long pid) { return running.count(pid) != 0; };
    EXPECT_TRUE(uucpLockHeldByOther("       100\n", 200, isAlive));
    EXPECT_TRUE(uucpLockHeldByOther(binaryPid(100), 200, isAlive));
    EXPECT_FALSE(uucpLockHeldByOther("       300\n", 200, isAlive)) << "a process that ended";
    EXPECT_FALSE(uucpLockHeldByOther("       200\n", 200, isAlive)) << "the run's own";
    EXPECT_FALSE(uucpLockHeldByOther("garbage", 200, isAlive));
}

TEST(UucpLock, NamesForThePortAndTheDeviceItLeadsTo)
{
    // Port and device share a name here, so each directory is listed once, without a duplicate.
    EXPECT_EQ(uucpLockPaths("/dev/ttyUSB0", "/dev/ttyUSB0"),
              (std::vector<std::string>{"/run/lock/LCK..ttyUSB0", "/var/lock/LCK..ttyUSB0"}));
    // The order is by directory first, then the port's name before the device's.
    EXPECT_EQ(
        uucpLockPaths("/dev/serial/by-id/usb-Voltwing-if00", "/dev/ttyUSB1"),
        (std::vector<std::string>{"/run/lock/LCK..usb-Voltwing-if00", "/run/lock/LCK..ttyUSB1",
                                  "/var/lock/LCK..usb-Voltwing-if00", "/var/lock/LCK..ttyUSB1"}));
    // Only the last part of the path goes into the name: "3", without "pts".
    EXPECT_EQ(uucpLockPaths("/dev/pts/3", "/dev/pts/3")[0], "/run/lock/LCK..3");
}

}  // namespace
