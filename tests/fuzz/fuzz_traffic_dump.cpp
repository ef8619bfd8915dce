// The traffic dump: any byte string up to 8192 (the input's first byte picks
// read or written traffic). The text must stay inside its area and show the
// bytes it keeps exactly, with a count of those it leaves out.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "serial/serial_port.h"
#include "serial/traffic_dump.h"
#include "tests/fuzz/fuzz_check.h"

using namespace serial;

namespace {

constexpr std::size_t kBytesPerLine = 16;
constexpr std::size_t kLineLength = 2 + 3 * kBytesPerLine + kBytesPerLine + 1;

int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads the dump back: the bytes of its hexadecimal columns, checked against
// the character column, and the count on the line of left-out bytes.
void readBack(const std::string& text, std::vector<std::uint8_t>* shown, unsigned long* leftOut)
{
    std::size_t at = 0;
    bool sawPartialLine = false;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        FUZZ_CHECK(end != std::string::npos);  // every line ends with a line feed
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 6, "  ... ") == 0) {
            char* rest = nullptr;
            *leftOut = std::strtoul(line.c_str() + 6, &rest, 10);
            FUZZ_CHECK(std::string(rest) == " more bytes not shown");
            FUZZ_CHECK(at == text.size());  // the last line
            continue;
        }
        FUZZ_CHECK(!sawPartialLine);  // only the last line of bytes is short
        FUZZ_CHECK(line.size() >= 2 + 3 * kBytesPerLine);
        std::size_t count = 0;
        for (std::size_t i = 0; i < kBytesPerLine; ++i) {
            const char* group = line.c_str() + 2 + 3 * i;
            if (group[0] == ' ') {
                FUZZ_CHECK(group[1] == ' ' && group[2] == ' ');
                continue;
            }
            FUZZ_CHECK(count == i);  // padding only after the bytes
            int high = hexValue(group[0]);
            int low = hexValue(group[1]);
            FUZZ_CHECK(high >= 0 && low >= 0 && group[2] == ' ');
            shown->push_back(static_cast<std::uint8_t>(high * 16 + low));
            ++count;
        }
        std::string characters = line.substr(2 + 3 * kBytesPerLine);
        FUZZ_CHECK(characters.size() == count);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint8_t byte = (*shown)[shown->size() - count + i];
            char expected = byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.';
            FUZZ_CHECK(characters[i] == expected);
        }
        if (count < kBytesPerLine) {
            sawPartialLine = true;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size - 1 > SerialPort::kReadBufferSize) {
        return 0;
    }
    Traffic direction = (data[0] & 1) ? Traffic::kWritten : Traffic::kRead;
    const std::uint8_t* bytes = data + 1;
    auto count = static_cast<std::uint32_t>(size - 1);

    std::string text = formatTrafficDump(direction, bytes, count);
    FUZZ_CHECK(text.size() + 1 <= kTrafficDumpArea);
    FUZZ_CHECK(text.compare(0, 2, direction == Traffic::kRead ? "R " : "W ") == 0);

    std::vector<std::uint8_t> shown;
    unsigned long leftOut = 0;
    readBack(text, &shown, &leftOut);
    FUZZ_CHECK(shown.size() + leftOut == count);
    FUZZ_CHECK(std::equal(shown.begin(), shown.end(), bytes));
    // Nothing is left out of a dump that fits whole.
    std::size_t wholeLength = kLineLength * ((count + kBytesPerLine - 1) / kBytesPerLine) + 1;
    if (wholeLength <= kTrafficDumpArea) {
        FUZZ_CHECK(leftOut == 0);
    }
    return 0;
}
