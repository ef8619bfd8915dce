// The Win32 backend on a real COM device: COM7, a pseudo-terminal linked into
// the Wine prefix by win32_com7_test.py, which answers from the master side.
// Each "check <rate> <parity>" line asks it to compare the line settings it
// sees with these; it answers "ok" or "bad <what>".
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/serial_port.h"

using namespace serial;

namespace {

void send(SerialPort& port, const std::string& line)
{
    port.write(reinterpret_cast<const std::uint8_t*>(line.data()),
               static_cast<std::uint32_t>(line.size()));
}

// One line of reply, waited for up to ten seconds.
std::string replyLine(SerialPort& port)
{
    std::string reply;
    std::uint8_t buffer[SerialPort::kReadBufferSize];
    auto start = std::chrono::steady_clock::now();
    while (reply.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        reply.append(reinterpret_cast<char*>(buffer), port.read(buffer, 50));
    }
    return reply;
}

TEST(Win32SerialPort, MissingPortDoesNotOpen)
{
    SerialPort port;
    port.setPortName("COM9");
    OpenResult why = OpenResult::kOpened;
    EXPECT_FALSE(port.open(&why));
    EXPECT_EQ(why, OpenResult::kMissing);
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.drain());
}

TEST(Win32SerialPort, Com7OpensWithTheLineSettingsAndTalks)
{
    SerialPort port;
    port.setPortName("COM7");
    ASSERT_TRUE(port.open());
    EXPECT_TRUE(port.drain());
    send(port, "check 38400 0\n");
    EXPECT_EQ(replyLine(port), "ok\n");

    port.setBaudRate(115200);
    send(port, "check 115200 0\n");
    EXPECT_EQ(replyLine(port), "ok\n");

    for (Parity parity : {Parity::kOdd, Parity::kEven}) {
        const int code = static_cast<int>(parity);
        port.setParity(parity);
        ASSERT_TRUE(port.configure());
        send(port, "check 115200 " + std::to_string(code) + "\n");
        EXPECT_EQ(replyLine(port), "ok\n") << "parity " << code;
    }

    // The dump reaches the debugger output (the driver looks for it).
    port.setTrace(true);
    send(port, "ati\n");
    EXPECT_EQ(replyLine(port), "OK\r\n");
    port.setTrace(false);
    port.close();
    EXPECT_FALSE(port.isOpen());
}

double msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A read of 10 ms idle time after a write lasts the reply's delay plus 10 ms
// when the pause ends at the reply's first byte, and 20 ms when the pause sleeps
// its whole 10 ms first; a silent read lasts its one 10 ms pause. Compared as
// medians within this run. On a loaded machine the answering script is now and
// then later than the read's first pause: such a reply is collected after the
// read, and most replies must be seen within it for the medians to tell.
TEST(Win32SerialPort, APauseEndsWhenTheReplyArrives)
{
    SerialPort port;
    port.setPortName("COM7");
    port.setBaudRate(115200);
    ASSERT_TRUE(port.open());
    EXPECT_TRUE(port.drain());
    std::uint8_t buffer[SerialPort::kReadBufferSize];
    std::vector<double> replied;
    std::vector<double> silent;
    int late = 0;
    for (int i = 0; i < 21; ++i) {
        auto start = std::chrono::steady_clock::now();
        send(port, "ping\n");
        std::uint32_t count = port.read(buffer, 10);
        replied.push_back(msSince(start));
        std::string reply(reinterpret_cast<char*>(buffer), count);
        if (reply != "unknown\n") {
            ++late;
            reply += replyLine(port);
        }
        EXPECT_EQ(reply, "unknown\n");
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(port.read(buffer, 10), 0u);
        silent.push_back(msSince(start));
    }
    EXPECT_LE(late, 5) << "replies later than the read's first pause";
    EXPECT_LT(median(replied), 1.5 * median(silent))
        << "replied " << median(replied) << " ms, silent " << median(silent) << " ms";
}

// An unplugged device's port fails every read; Wine's, for a pseudo-terminal
// that has gone, fails ClearCommError with "not ready".
TEST(Win32SerialPort, AHungUpPortEndsTheReadAtOnceAndSaysSo)
{
    SerialPort port;
    port.setPortName("COM7");
    port.setBaudRate(115200);
    ASSERT_TRUE(port.open());
    send(port, "hangup\n");
    std::uint8_t buffer[SerialPort::kReadBufferSize];
    ReadResult why = ReadResult::kRead;
    auto start = std::chrono::steady_clock::now();
    while (why == ReadResult::kRead && msSince(start) < 10000) {
        port.read(buffer, 100, &why);
    }
    ASSERT_EQ(why, ReadResult::kHungUp);
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(port.read(buffer, 300, &why), 0u);
    EXPECT_EQ(why, ReadResult::kHungUp);
    EXPECT_LT(msSince(start), 100) << "a failed read does not wait out the idle time";
    EXPECT_FALSE(port.drain());
    port.close();

    // The new terminal linked as COM7 opens and talks.
    ASSERT_TRUE(port.open());
    send(port, "ati\n");
    EXPECT_EQ(replyLine(port), "OK\r\n");
}

TEST(Win32SerialPort, DeviceNamespaceNameOpensUnchanged)
{
    SerialPort port;
    port.setPortName("\\\\.\\COM7");
    port.setBaudRate(115200);
    ASSERT_TRUE(port.open());
    send(port, "check 115200 0\n");
    EXPECT_EQ(replyLine(port), "ok\n");
    port.close();
    // Closed: the port opens again.
    EXPECT_TRUE(port.open());
}

}  // namespace
