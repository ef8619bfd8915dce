// The Win32 backend on a real COM device: COM7, a pseudo-terminal linked into
// the Wine prefix by win32_com7.py, which answers from the master side.
// Each "check <rate> <parity>" line asks it to compare the line settings it
// sees with these; it answers "ok" or "bad <what>".
#include "serial/serial_port.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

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
