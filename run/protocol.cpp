/*
 * Replies are read in two ways: a status reply is parsed as zero-terminated text, while the
 * version and bootloader replies are searched as counted bytes, so a zero byte ahead of a marker
 * does not hide it. findVersionMarker gives the index that the version comparisons and
 * deviceVersionText take as markerAt, and a result of -1 must be ruled out before they are called.
 * No function here keeps state or changes the reply.
 */
#include "run/protocol.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace run {

namespace {

// A digit as "%X" reads it: either case.
int anyCaseHexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Scans an unsigned hexadecimal number as "%X" does: leading white space, an
// optional sign and "0x"; a value too large saturates rather than wrapping.
bool scanHexAsScanf(const char* text, std::uint32_t& value)
{
    // The cast matters because isspace is undefined for a negative char, which a byte above 0x7F
    // can be.
    while (std::isspace(static_cast<unsigned char>(*text))) {
        ++text;
    }
    bool negative = false;
    if (*text == '+' || *text == '-') {
        negative = *text++ == '-';
    }
    bool digits = false;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        digits = true;  // "0x" with no digit after it still reads as 0
        text += 2;
    }
    constexpr std::uint64_t kMax = 0xFFFFFFFFu;
    std::uint64_t number = 0;  // never above kMax + 1, so the next digit cannot overflow it
    for (int d; (d = anyCaseHexDigitValue(*text)) >= 0; ++text) {
        digits = true;
        // Clamping to one past the maximum keeps number * 16 within 64 bits however many digits
        // follow; "123456789" stops at 0x100000000 and ends as 0xFFFFFFFF.
        number = std::min(number * 16 + static_cast<std::uint64_t>(d), kMax + 1);
    }
    if (!digits) {
        return false;
    }
    auto result = static_cast<std::uint32_t>(std::min(number, kMax));
    // A minus sign wraps modulo 2^32, so "-1" gives 0xFFFFFFFF.
    value = negative ? 0u - result : result;
    return true;
}

}  // namespace

StatusReply parseStatusReply(const char* text)
{
    StatusReply status;
    if (std::strlen(text) < 3 || text[0] != 't' || text[1] != 'r') {
        return status;
    }
    if (text[2] == 'o') {
        status.valid = true;
        return status;
    }
    if (text[2] != 'e') {
        return status;
    }
    // "tre 1F" scans " 1F" and gives code 31. A bare "tre" leaves only the terminator to scan, so
    // valid stays false and code stays 0, which is also the success code: test valid first.
    status.valid = scanHexAsScanf(text + 3, status.code);
    return status;
}

long findBytes(const std::uint8_t* data, std::uint32_t n, const char* pattern, std::uint32_t m)
{
    if (m > n) {
        return -1;
    }
    for (std::uint32_t i = 0; i + m <= n; ++i) {
        if (std::memcmp(data + i, pattern, m) == 0) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

long findVersionMarker(const ReplyBuffer& reply)
{
    if (reply.length < kVersionMarkerLength) {
        return -1;
    }
    return findBytes(reply.bytes, reply.length, kVersionMarker, kVersionMarkerLength);
}

// The first differing byte decides, compared as unsigned: "V1.02" against "V1.01" is newer because
// '2' is above '1' at the fifth byte. Nine equal bytes are not newer.
bool fileVersionIsNewer(const char* versionLine, const ReplyBuffer& reply, long markerAt)
{
    std::uint32_t start = static_cast<std::uint32_t>(markerAt) + kVersionMarkerLength;
    for (std::uint32_t i = 0; i < kVersionLength; ++i) {
        auto fileByte = static_cast<unsigned char>(versionLine[i]);
        std::uint32_t at = start + i;
        unsigned char deviceByte = at < reply.length ? reply.bytes[at] : 0;
        if (fileByte != deviceByte) {
            return fileByte > deviceByte;
        }
    }
    return false;
}

namespace {

// Up to kVersionLength bytes of text, ending at a line end or a zero byte.
std::string versionUpToLineEnd(const char* text, std::uint32_t length)
{
    std::string version;
    for (std::uint32_t i = 0; i < length && version.size() < kVersionLength; ++i) {
        if (text[i] == '\r' || text[i] == '\n' || text[i] == 0) {
            break;
        }
        version += text[i];
    }
    return version;
}

}  // namespace

std::string deviceVersionText(const ReplyBuffer& reply, long markerAt)
{
    const auto start = static_cast<std::uint32_t>(markerAt) + kVersionMarkerLength;
    // Without the first test, a marker at the very end of the reply would let the subtraction wrap
    // to a huge length.
    return start >= reply.length ? std::string()
                                 : versionUpToLineEnd(reply.text() + start, reply.length - start);
}

// Both sides are cut by the same rule, so a file line ending in "\r\n" still matches a reply
// ending in "\n".
bool deviceRunsFileVersion(const char* versionLine, const ReplyBuffer& reply, long markerAt)
{
    return deviceVersionText(reply, markerAt) == versionUpToLineEnd(versionLine, kVersionLength);
}

bool isBootloaderReply(const ReplyBuffer& reply)
{
    return reply.length >= kBootloaderMarkerLength &&
           findBytes(reply.bytes, reply.length, kBootloaderMarker, kBootloaderMarkerLength) >= 0;
}

}  // namespace run
