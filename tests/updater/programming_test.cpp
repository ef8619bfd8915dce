// Programming over a fake bootloader, and flash files whose reads fail part-way.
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

TEST(Programming, SendsTheRecordsReadBeforeOnACleanLink)
{
    struct Case {
        const char* name;
        std::deque<std::string> waiting;  // on the link when programming starts
    } cases[] = {
        {"nothing waiting", {}},
        // An earlier run's record cut short, answered after that run ended.
        {"a late failure code", {"tre 02\r\n"}},
        {"several late replies", {"tre 02\r\n", "tro\r\n", "tre 01\r\n"}},
    };
    for (const Case& c : cases) {
        // A bootloader that accepts everything: each write is answered "tro\r\n".
        support::FakeSerialLog log;
        auto bootloader = std::make_unique<support::FakeSerialBackend>(log);
        bootloader->answerToWrites = "tro\r\n";
        bootloader->replies = c.waiting;
        UpdateRun run(std::move(bootloader));
        std::vector<int> waits;
        run.wait = [&waits](int ms) { waits.push_back(ms); };
        ASSERT_TRUE(run.port.open());
        run.records = {std::string("\xE0\x00", 2), "\xD1", "\xD2"};

        testing::internal::CaptureStdout();
        programDevice(run);
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(out, "erasing.\n\nwriting.\n..\nflash complete!!!\n") << c.name;
        EXPECT_EQ(log.written, std::string("\xE0\x00\xD1\xD2tbx\n", 8)) << c.name;
        // The device is given its second to settle, through the run's clock.
        EXPECT_EQ(waits, std::vector<int>{1000}) << c.name;
    }
}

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

TEST(ReadRecords, ReadErrorRefusesTheFile)
{
    for (bool readError : {false, true}) {
        FailingStream stream{"E0000000000021\nD1\nD2\n", 0, readError};
        cookie_io_functions_t io = {readStream, nullptr, nullptr, nullptr};
        std::FILE* file = fopencookie(&stream, "rb", io);
        ASSERT_NE(file, nullptr);
        std::vector<std::string> records;
        FlashFileCheck check = readRecords(file, "2.01.0000\n", records);
        std::fclose(file);
        EXPECT_EQ(check.fault, readError ? FlashFileFault::kReadFailed : FlashFileFault::kNone);
        EXPECT_EQ(records.size(), 3u);
    }
}

}  // namespace
