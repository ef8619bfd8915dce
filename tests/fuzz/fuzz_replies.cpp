// The device's replies: any bytes up to 8192 as a reply, through the status
// reply grammar, the version marker search and comparison, and the bootloader's
// identification test. The input's first byte gives the length (0 to 19) of the
// flash file's version line, which follows it; the rest is the reply.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "run/commands.h"
#include "run/flash_file.h"
#include "tests/fuzz/fuzz_check.h"

using namespace serial;
using namespace run;

namespace {

long naiveFind(const ReplyBuffer& reply, const char* pattern, std::uint32_t m)
{
    const std::uint8_t* end = reply.bytes + reply.length;
    const std::uint8_t* at = std::search(reply.bytes, end, pattern, pattern + m);
    return at == end ? -1 : static_cast<long>(at - reply.bytes);
}

void checkStatusReply(const std::uint8_t* bytes, std::size_t count)
{
    // The text alone, zero-terminated in an area of its exact size.
    std::vector<char> text(bytes, bytes + count);
    text.push_back('\0');
    StatusReply status = parseStatusReply(text.data());
    std::size_t length = std::strlen(text.data());
    if (status.valid) {
        FUZZ_CHECK(length >= 3 && text[0] == 't' && text[1] == 'r');
        FUZZ_CHECK(text[2] == 'o' || text[2] == 'e');
    }
    if (length >= 3 && text[0] == 't' && text[1] == 'r' && text[2] == 'o') {
        FUZZ_CHECK(status.valid && status.code == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    std::size_t versionLength = std::min<std::size_t>(data[0] % kVersionLineSize, size - 1);
    const std::uint8_t* replyBytes = data + 1 + versionLength;
    std::size_t replyLength = size - 1 - versionLength;
    if (replyLength > SerialPort::kReadBufferSize) {
        return 0;
    }

    // The version line as a bounded read leaves it: zero-terminated in its 20-byte buffer.
    auto versionLine = std::make_unique<char[]>(kVersionLineSize);
    std::memcpy(versionLine.get(), data + 1, versionLength);

    // The reply as a read leaves it: the bytes, then the terminating zero.
    auto reply = std::make_unique<ReplyBuffer>();
    std::memcpy(reply->bytes, replyBytes, replyLength);
    reply->length = static_cast<std::uint32_t>(replyLength);
    reply->bytes[replyLength] = 0;

    checkStatusReply(replyBytes, replyLength);

    long markerAt = findVersionMarker(*reply);
    if (reply->length >= kVersionMarkerLength) {
        FUZZ_CHECK(markerAt == naiveFind(*reply, kVersionMarker, kVersionMarkerLength));
    } else {
        FUZZ_CHECK(markerAt == -1);
    }
    if (markerAt >= 0) {
        bool newer = fileVersionIsNewer(versionLine.get(), *reply, markerAt);
        // Equal versions never count as newer.
        std::uint32_t start = static_cast<std::uint32_t>(markerAt) + kVersionMarkerLength;
        if (start + kVersionLength <= reply->length &&
            std::memcmp(versionLine.get(), reply->bytes + start, kVersionLength) == 0) {
            FUZZ_CHECK(!newer);
        }
    }

    bool identified = isBootloaderReply(*reply);
    FUZZ_CHECK(identified == (naiveFind(*reply, kBootloaderMarker, kBootloaderMarkerLength) >= 0));
    return 0;
}
