// Programming over a fake bootloader, with flash files whose reads fail part-way.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#include "updater/programming.h"

using namespace serial;
using namespace updater;

namespace {

// A bootloader that accepts everything: each write is answered "tro\r\n".
class AcceptingBootloader : public SerialBackend {
public:
    explicit AcceptingBootloader(std::string& written) : written_(written) {}
    OpenResult openPort(const std::string&) override
    {
        open_ = true;
        return OpenResult::kOpened;
    }
    bool applySettings(std::uint32_t, Parity) override { return true; }
    long readAvailable(std::uint8_t* buffer, std::uint32_t size) override
    {
        if (replies_.empty())
            return 0;
        std::string reply = replies_.front();
        replies_.pop_front();
        std::size_t n = std::min<std::size_t>(reply.size(), size);
        std::memcpy(buffer, reply.data(), n);
        return static_cast<long>(n);
    }
    bool writeBytes(const std::uint8_t* bytes, std::uint32_t count) override
    {
        written_.append(reinterpret_cast<const char*>(bytes), count);
        replies_.push_back("tro\r\n");
        return true;
    }
    bool flush() override { return true; }
    bool closePort() override
    {
        open_ = false;
        return true;
    }
    bool isOpen() const override { return open_; }
    void pause(int) override {}
    void dump(const char*) override {}

private:
    std::string& written_;
    std::deque<std::string> replies_;
    bool open_ = false;
};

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
        std::string written;
        UpdateRun run(std::make_unique<AcceptingBootloader>(written));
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
        EXPECT_EQ(written.find("tbx\n") != std::string::npos, c.finished) << c.name;
    }
}

}  // namespace
