// SerialPort's algorithm over a fake backend that scripts reads and counts calls.
#include "serial/serial_port.h"

#include <climits>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/pause_grid.h"
#include "serial/traffic_dump.h"
#include "tests/support/fake_serial.h"

using namespace serial;

namespace {

using FakeLog = support::FakeSerialLog;
using FakeBackend = support::FakeSerialBackend;
constexpr long kFails = FakeBackend::kFails;
constexpr long kHangsUp = FakeBackend::kHangsUp;

// A port over a fake; open() succeeds unless the test changes the fake first.
struct Fixture {
    FakeLog log;
    FakeBackend* fake;
    SerialPort port;

    Fixture() : fake(new FakeBackend(log)), port(std::unique_ptr<SerialBackend>(fake)) {}

    void openAndForget()
    {
        ASSERT_TRUE(port.open());
        log = FakeLog();
    }
    int reads() const { return static_cast<int>(log.readSizes.size()); }
};

struct SilentCase {
    std::int32_t idleMs;
    int reads;
    int pauses;
};

TEST(SerialPortRead, SilentPortMakesOneReadMoreThanPauses)
{
    const SilentCase cases[] = {
        {0, 1, 0}, {-5, 1, 0}, {INT32_MIN, 1, 0}, {1, 2, 1}, {10, 2, 1}, {15, 3, 2}, {100, 11, 10},
    };
    for (const SilentCase& c : cases) {
        SCOPED_TRACE("idleMs " + std::to_string(c.idleMs));
        Fixture f;
        f.openAndForget();
        std::uint8_t buffer[SerialPort::kReadBufferSize];
        EXPECT_EQ(f.port.read(buffer, c.idleMs), 0u);
        EXPECT_EQ(f.reads(), c.reads);
        EXPECT_EQ(f.log.pauses, c.pauses);
        EXPECT_EQ(f.log.pausedMs, 10 * c.pauses);
    }
}

struct ScriptCase {
    const char* name;
    std::deque<long> script;
    std::int32_t idleMs;
    std::uint32_t total;
    int reads;
    int pauses;
    ReadResult why = ReadResult::kRead;
    std::int32_t maxMs = SerialPort::kNoReadLimit;
};

TEST(SerialPortRead, BytesRestartTheCountdownUntilTheLineIsQuiet)
{
    const ScriptCase cases[] = {
        // 20 bytes, then 300 ms of quiet in 30 steps.
        {"twenty then quiet", {20}, 300, 20, 31, 30},
        // Pieces with gaps shorter than the idle time are gathered into one reply.
        {"pieces", {5, 0, 0, 7, 0, 3}, 30, 15, 9, 8},
        // A gap as long as the idle time ends the reply.
        {"gap ends it", {5, 0, 0, 0, 7}, 30, 5, 4, 3},
        // With no idle time the first bytes are the whole reply.
        {"no idle time", {4, 6}, 0, 4, 1, 0},
        // A failed read drops what was gathered, and says why at once.
        {"failure drops", {20, 0, kFails}, 300, 0, 3, 2, ReadResult::kFailed},
        {"failure first", {kFails}, 300, 0, 1, 0, ReadResult::kFailed},
        {"hang-up", {20, 0, kHangsUp}, 300, 0, 3, 2, ReadResult::kHungUp},
        // A line that is never quiet ends the read at its limit, bytes kept.
        {"never quiet, limited",
         {1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
         30,
         6,
         6,
         5,
         ReadResult::kRead,
         50},
        {"limit 0: one look", {4, 6}, 30, 4, 1, 0, ReadResult::kRead, 0},
        {"quiet before the limit", {5, 0, 0, 0}, 30, 5, 4, 3, ReadResult::kRead, 1000},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.openAndForget();
        f.fake->script = c.script;
        std::uint8_t buffer[SerialPort::kReadBufferSize] = {};
        ReadResult why = ReadResult::kFailed;
        EXPECT_EQ(f.port.read(buffer, c.idleMs, &why, c.maxMs), c.total);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(f.reads(), c.reads);
        EXPECT_EQ(f.log.pauses, c.pauses);
        for (std::uint32_t i = 0; i < c.total; ++i) {
            ASSERT_EQ(buffer[i], i) << "byte " << i << " out of place";
        }
    }
}

// Both backends' pauses keep to a grid, so a silent read lasts its idle time plus
// one wake-up delay, not plus one per pause. Wake-ups come late by the system's
// delay, or early: a Win32 sleep rounded to whole milliseconds, a POSIX wait that
// a signal cut short.
TEST(SerialPortRead, GridPausesDoNotAddUpTheirWakeUpDelays)
{
    const struct {
        std::int64_t lateUs;
        std::int64_t readUs;
    } cases[] = {{0, 0}, {300, 0}, {300, 40}, {1900, 50}, {-500, 0}, {-1900, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE("late " + std::to_string(c.lateUs) + " us, read " + std::to_string(c.readUs));
        Fixture f;
        f.openAndForget();
        PauseGrid grid;
        f.fake->grid = &grid;
        f.fake->lateUs = c.lateUs;
        f.fake->readUs = c.readUs;
        std::uint8_t buffer[SerialPort::kReadBufferSize];
        EXPECT_EQ(f.port.read(buffer, 100), 0u);
        EXPECT_EQ(f.reads(), 11);
        EXPECT_EQ(f.log.pauses, 10);
        EXPECT_EQ(f.fake->clockUs, c.readUs + 100000 + c.lateUs + c.readUs);
    }
}

TEST(SerialPortRead, FloodStopsWhenTheBufferIsFull)
{
    Fixture f;
    f.openAndForget();
    f.fake->floodChunk = 1000;
    std::vector<std::uint8_t> buffer(SerialPort::kReadBufferSize + 16, 0xEE);
    EXPECT_EQ(f.port.read(buffer.data(), 300), SerialPort::kReadBufferSize);
    // Each read asks only for the room left; nothing beyond the buffer is touched.
    ASSERT_EQ(f.reads(), 9);
    EXPECT_EQ(f.log.readSizes.front(), 8192u);
    EXPECT_EQ(f.log.readSizes.back(), 192u);
    EXPECT_EQ(f.log.pauses, 8);
    EXPECT_EQ(buffer[SerialPort::kReadBufferSize], 0xEE);
}

TEST(SerialPortClosed, ReadWriteAndDrainTouchNothing)
{
    FakeLog log;
    SerialPort port(std::make_unique<FakeBackend>(log));
    std::uint8_t buffer[SerialPort::kReadBufferSize];
    ReadResult why = ReadResult::kRead;
    EXPECT_EQ(port.read(buffer, 100, &why), 0u);
    EXPECT_EQ(why, ReadResult::kFailed);
    port.write(reinterpret_cast<const std::uint8_t*>("ati\n"), 4);
    EXPECT_FALSE(port.drain());
    EXPECT_FALSE(port.configure());
    port.setBaudRate(115200);
    port.close();
    EXPECT_TRUE(log.calls.empty());
    EXPECT_EQ(log.pauses, 0);
    EXPECT_EQ(port.baudRate(), 115200u);
}

TEST(SerialPortDrain, ReadsHundredsUntilNothingOrFailure)
{
    Fixture f;
    f.openAndForget();
    f.fake->script = {100, 100, 40, 0, 9};
    EXPECT_TRUE(f.port.drain());
    EXPECT_EQ(f.log.readSizes, (std::vector<std::uint32_t>{100, 100, 100, 100}));
    EXPECT_EQ(f.log.pauses, 0);

    for (long failure : {kFails, kHangsUp}) {
        f.fake->script = {100, failure};
        EXPECT_FALSE(f.port.drain());
    }
}

TEST(SerialPortOpen, OpensByNameAndAppliesTheSettings)
{
    Fixture f;
    EXPECT_EQ(f.port.portName(), "COM1:");
    EXPECT_EQ(f.port.baudRate(), 38400u);
    f.port.setPortName("COM7");
    f.port.setParity(Parity::kEven);
    EXPECT_TRUE(f.port.open());
    EXPECT_TRUE(f.port.isOpen());
    EXPECT_EQ(f.log.calls, (std::vector<std::string>{"open", "settings"}));
    EXPECT_EQ(f.log.opened, "COM7");
    EXPECT_EQ(f.log.baudRate, 38400u);
    EXPECT_EQ(f.log.parity, Parity::kEven);
}

TEST(SerialPortOpen, FailuresAndTheHeldHandle)
{
    {
        Fixture f;
        // The backend's reason is passed on.
        f.fake->openResult = OpenResult::kDenied;
        OpenResult why = OpenResult::kOpened;
        EXPECT_FALSE(f.port.open(&why));
        EXPECT_EQ(why, OpenResult::kDenied);
        EXPECT_FALSE(f.port.isOpen());
        EXPECT_EQ(f.log.calls, (std::vector<std::string>{"open"}));
    }
    {
        // Refused settings: open fails, the handle stays held until close.
        Fixture f;
        f.fake->settingsSucceed = false;
        OpenResult why = OpenResult::kOpened;
        EXPECT_FALSE(f.port.open(&why));
        EXPECT_EQ(why, OpenResult::kOther);
        EXPECT_TRUE(f.port.isOpen());
        f.port.close();
        EXPECT_FALSE(f.port.isOpen());
        EXPECT_EQ(f.log.calls, (std::vector<std::string>{"open", "settings", "close"}));
    }
    {
        // Opening again gives up the handle already held.
        Fixture f;
        f.openAndForget();
        EXPECT_TRUE(f.port.open());
        EXPECT_EQ(f.log.calls, (std::vector<std::string>{"close", "open", "settings"}));
    }
    {
        // A handle that will not close is kept, and not replaced.
        Fixture f;
        f.openAndForget();
        f.fake->closeSucceeds = false;
        f.port.close();
        EXPECT_TRUE(f.port.isOpen());
        OpenResult why = OpenResult::kOpened;
        EXPECT_FALSE(f.port.open(&why));
        EXPECT_EQ(why, OpenResult::kOther);
        EXPECT_EQ(f.log.calls, (std::vector<std::string>{"close", "close"}));
    }
}

TEST(SerialPortOpen, NewRateOnAnOpenPortDrainsAndReapplies)
{
    Fixture f;
    f.openAndForget();
    f.fake->script = {30, 0};
    f.port.setBaudRate(115200);
    EXPECT_EQ(f.log.calls, (std::vector<std::string>{"read", "read", "settings"}));
    EXPECT_EQ(f.log.baudRate, 115200u);
}

TEST(SerialPortLifetime, DestructorFlushesAndClosesAHeldHandle)
{
    FakeLog log;
    {
        SerialPort port(std::make_unique<FakeBackend>(log));
        ASSERT_TRUE(port.open());
    }
    EXPECT_EQ(log.calls, (std::vector<std::string>{"open", "settings", "flush", "close"}));

    FakeLog closedLog;
    {
        SerialPort port(std::make_unique<FakeBackend>(closedLog));
        ASSERT_TRUE(port.open());
        port.close();
    }
    EXPECT_EQ(closedLog.calls, (std::vector<std::string>{"open", "settings", "close"}));
}

TEST(SerialPortTrace, DumpsSuccessfulTrafficOnlyWhenOn)
{
    const auto* ati = reinterpret_cast<const std::uint8_t*>("ati\n");
    Fixture f;
    f.openAndForget();
    f.port.write(ati, 4);
    EXPECT_TRUE(f.log.dumps.empty());

    f.port.setTrace(true);
    f.port.write(ati, 4);
    f.port.write(ati, 0);
    f.fake->writeSucceeds = false;
    f.port.write(ati, 4);
    ASSERT_EQ(f.log.dumps.size(), 1u);
    EXPECT_EQ(f.log.dumps[0], formatTrafficDump(Traffic::kWritten, ati, 4));

    std::uint8_t buffer[SerialPort::kReadBufferSize];
    f.port.read(buffer, 0);  // nothing came: no dump
    f.fake->script = {3};
    ASSERT_EQ(f.port.read(buffer, 0), 3u);
    ASSERT_EQ(f.log.dumps.size(), 2u);
    EXPECT_EQ(f.log.dumps[1], formatTrafficDump(Traffic::kRead, buffer, 3));
    EXPECT_EQ(f.log.dumps[1].substr(0, 2), "R ");
}

TEST(DeviceNamespacePath, PrefixesNamesBeginningWithCom)
{
    const std::pair<std::string, std::string> cases[] = {
        {"COM7", "\\\\.\\COM7"},
        {"COM12", "\\\\.\\COM12"},
        {"COM1:", "\\\\.\\COM1:"},
        {"com7", "com7"},
        {"CO", "CO"},
        {"", ""},
        {"\\\\.\\COM7", "\\\\.\\COM7"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(deviceNamespacePath(c.first), c.second) << c.first;
    }
}

}  // namespace
