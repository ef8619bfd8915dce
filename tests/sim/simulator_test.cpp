// The simulated device's dialogue, stepped on a clock of the test's own: what
// it answers and when, seen from the updater's end of its real pseudo-terminal.
#include "sim/simulator.h"

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "serial/serial_port.h"
#include "sim/options.h"
#include "sim/record.h"

using namespace sim;

namespace {

using std::chrono::milliseconds;

// The updater's end of the simulator's port, at the device's line settings.
struct Link {
    serial::SerialPort port;

    bool open(const std::string& name)
    {
        port.setPortName(name);
        port.setBaudRate(115200);
        return port.open();
    }
    void send(const std::string& bytes)
    {
        port.write(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                   static_cast<std::uint32_t>(bytes.size()));
    }
    // What the device has sent so far, without waiting.
    std::string take()
    {
        std::uint8_t buffer[serial::SerialPort::kReadBufferSize];
        std::uint32_t got = port.read(buffer, 0);
        return std::string(reinterpret_cast<const char*>(buffer), got);
    }
};

std::string recordBytes(std::uint8_t type, std::uint32_t address,
                        const std::vector<std::uint8_t>& payload = {})
{
    Record record;
    record.type = type;
    record.address = address;
    record.payload = payload;
    std::vector<std::uint8_t> bytes = encodeRecord(record);
    return std::string(bytes.begin(), bytes.end());
}

SimOptions bootloaderOptions()
{
    SimOptions options;
    options.startBoot = true;
    options.eraseMs = 300;
    options.recordMs = 5;
    options.flashSize = 4096;
    return options;
}

TEST(SimDialogue, MainFirmwareAnswersThenRestartsIntoTheBootloader)
{
    SimOptions options;
    options.version = "2.01.0007";
    options.reenumMs = 1500;
    Simulator device(options);
    ASSERT_TRUE(device.start());
    ASSERT_EQ(device.mode(), SimMode::kMain);
    Link link;
    ASSERT_TRUE(link.open(device.portName()));
    const SimClock::time_point t = SimClock::now();

    link.send("ati\r\n");
    device.step(t);
    EXPECT_EQ(link.take(), "Voltwing 2.0 main firmware\r\nmain code version : 2.01.0007\r\n");
    link.send("\n");
    device.step(t);
    EXPECT_EQ(link.take(), "OK\r\n");
    link.send("tbi\n");
    device.step(t);
    EXPECT_EQ(link.take(), "ERROR\r\n");

    // "atx" unplugs the main firmware; the bootloader comes back after reenumMs.
    link.send("atx\n");
    device.step(t);
    EXPECT_EQ(device.mode(), SimMode::kUnplugged);
    EXPECT_EQ(device.timeoutMs(t), 1500);
    device.step(t + milliseconds(1499));
    EXPECT_EQ(device.mode(), SimMode::kUnplugged);
    device.step(t + milliseconds(1500));
    ASSERT_EQ(device.mode(), SimMode::kBoot);

    link.port.close();
    ASSERT_TRUE(link.open(device.portName()));
    link.send("tbi\n");
    device.step(t + milliseconds(1600));
    EXPECT_EQ(link.take(), "Voltwing 2.0 bootloader\r\n");
}

// Each reply comes when its delay has passed and not before: recordMs after a
// data record, eraseMs after the erase.
TEST(SimDialogue, BootloaderRepliesWhenTheirDelaysHavePassed)
{
    char image[] = "/tmp/wingload-sim-test-XXXXXX";
    int fd = mkstemp(image);
    ASSERT_GE(fd, 0);
    close(fd);
    SimOptions options = bootloaderOptions();
    options.imagePath = image;
    Simulator device(options);
    ASSERT_TRUE(device.start());
    Link link;
    ASSERT_TRUE(link.open(device.portName()));
    SimClock::time_point t = SimClock::now();

    const std::vector<std::uint8_t> payload = {0x12, 0x34, 0x56};
    std::string badChecksum = recordBytes(kRecordData, 0, payload);
    badChecksum.back() = static_cast<char>(badChecksum.back() + 1);
    const struct {
        const char* what;
        std::string bytes;
        int delayMs;
        const char* reply;
    } steps[] = {
        {"data before the erase", recordBytes(kRecordData, 0, payload), 5, "tre 04\r\n"},
        {"erase", recordBytes(kRecordErase, 0), 300, "tro\r\n"},
        {"data", recordBytes(kRecordData, 16, payload), 5, "tro\r\n"},
        {"bad checksum", badChecksum, 5, "tre 01\r\n"},
        {"beyond the flash", recordBytes(kRecordData, 4095, payload), 5, "tre 03\r\n"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        link.send(s.bytes);
        device.step(t);
        EXPECT_EQ(device.timeoutMs(t), s.delayMs);
        device.step(t + milliseconds(s.delayMs - 1));
        EXPECT_EQ(link.take(), "");
        t += milliseconds(s.delayMs);
        device.step(t);
        EXPECT_EQ(link.take(), s.reply);
    }

    // "tbx" writes the flashed image and ends the run.
    link.send("tbx\n");
    device.step(t);
    EXPECT_TRUE(device.done());
    std::ifstream in(image, std::ios::binary);
    std::string flashed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(image);
    ASSERT_EQ(flashed.size(), 4096u);
    EXPECT_EQ(flashed.substr(16, 3), "\x12\x34\x56");
    EXPECT_EQ(flashed.substr(0, 16), std::string(16, '\xFF'));
}

// Input the bootloader cannot use is answered "tre 02" once the line is quiet:
// 10 ms after bytes that start nothing (more of them push it back), 100 ms after
// a record or command that stays incomplete.
TEST(SimDialogue, BrokenInputIsAFramingErrorOnceTheLineIsQuiet)
{
    const std::string erase = recordBytes(kRecordErase, 0);
    const struct {
        const char* what;
        std::vector<std::pair<int, std::string>> sends;  // at ms, bytes
        int replyMs;
    } cases[] = {
        {"a byte that starts nothing", {{0, "x"}}, 10},
        {"more of them", {{0, "x"}, {8, "yz"}}, 18},
        {"a record cut short", {{0, erase.substr(0, 5)}}, 100},
        {"a command cut short", {{0, "tb"}, {30, "i"}}, 130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Simulator device(bootloaderOptions());
        ASSERT_TRUE(device.start());
        Link link;
        ASSERT_TRUE(link.open(device.portName()));
        const SimClock::time_point t = SimClock::now();
        for (const auto& send : c.sends) {
            link.send(send.second);
            device.step(t + milliseconds(send.first));
        }
        device.step(t + milliseconds(c.replyMs - 1));
        EXPECT_EQ(link.take(), "");
        device.step(t + milliseconds(c.replyMs));
        EXPECT_EQ(link.take(), "tre 02\r\n");
        // The line is in step again.
        link.send("tbi\n");
        device.step(t + milliseconds(c.replyMs + 1));
        EXPECT_EQ(link.take(), "Voltwing 2.0 bootloader\r\n");
    }
}

}  // namespace
