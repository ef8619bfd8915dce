// Programming over a fake bootloader, with flash files whose reads fail part-way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "tests/support/fake_serial.h"
#include "updater/programming.h"

using namespace serial;
using namespace updater;

namespace {

// A stream that yields content and then fails with a read error (or ends, when failAtEnd is false).
struct FailingStream {
    std::string content;
    std::size_t at = 0;
    bool failAtEnd = true;
};

ssize_t readStream(void* cookie, char* buffer, size_t size)
{
    auto* stream = static_cast<FailingStream*>(cookie);
    if (stream->at == stream->content.size())
        return stream->failAtEnd ? -1 : 0;
    size_t n = std::min(size, stream->content.size() - stream->at);
    std::memcpy(buffer, stream->content.data() + stream->at, n);
    stream->at += n;
    return static_cast<ssize_t>(n);
}

TEST(Programming, ReadErrorIsNotACompleteUpdate)
{
    struct Case {
        const char* name;
        bool readError;
        const char* tail;  // the end of the output
        bool finished;     // "tbx\n" sent
    } cases[] = {
        {"end of the file", false, "\nwriting.\n..\nflash complete!!!\n", true},
        {"read error after two records", true, "\nwriting.\n..unable to read flash file.\n", false},
    };
    for (const Case& c : cases) {
        // A bootloader that accepts everything: each write is answered "tro\r\n".
        support::FakeSerialLog log;
        auto bootloader = std::make_unique<support::FakeSerialBackend>(log);
        bootloader->answerToWrites = "tro\r\n";
        UpdateRun run(std::move(bootloader));
        std::vector<int> waits;
        run.wait = [&waits](int ms) { waits.push_back(ms); };
        ASSERT_TRUE(run.port.open());
        FailingStream stream{"E0000000000021\nD1\nD2\n", 0, c.readError};
        cookie_io_functions_t io = {readStream, nullptr, nullptr, nullptr};
        run.flashFile = fopencookie(&stream, "rb", io);
        ASSERT_NE(run.flashFile, nullptr);

        testing::internal::CaptureStdout();
        programDevice(run);
        std::string out = testing::internal::GetCapturedStdout();
        std::fclose(run.flashFile);

        EXPECT_EQ(out, std::string("erasing.\n") + c.tail) << c.name;
        EXPECT_EQ(log.written.find("tbx\n") != std::string::npos, c.finished) << c.name;
        // The device is given its second to settle, through the run's clock.
        EXPECT_EQ(waits, std::vector<int>{1000}) << c.name;
    }
}

}  // namespace
