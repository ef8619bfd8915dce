// Flash files whose reads fail part-way: a glibc stream (fopencookie) that
// fails where a disk or a network share would.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "run/flash_file.h"

using namespace run;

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
    if (stream->at == stream->content.size()) {
        return stream->failAtEnd ? -1 : 0;
    }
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
        FlashFileCheck check = readRecords(file, "2.01.0000\n", 10, records);
        std::fclose(file);
        EXPECT_EQ(check.fault, readError ? FlashFileFault::kReadFailed : FlashFileFault::kNone);
        EXPECT_EQ(records.size(), 3u);
    }
}

}  // namespace
