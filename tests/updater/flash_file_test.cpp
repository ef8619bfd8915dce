// The flash file's line reads and record decoding.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "updater/flash_file.h"

using namespace updater;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes decode(const std::string& text)
{
    std::uint8_t out[kRecordBytesSize] = {};
    std::uint32_t n = decodeRecord(text.c_str(), out);
    return Bytes(out, out + n);
}

TEST(HexDecode, RecordLines)
{
    struct Case {
        const char* text;
        Bytes bytes;
    } cases[] = {
        {"0A1B\n", {0x0A, 0x1B}},
        {"0A1B\r\n", {0x0A, 0x1B}},
        {"0A1B", {0x0A, 0x1B}},  // last line without a line feed
        {"0a1b\n", {}},          // lower case ends decoding at once
        {"ABC\n", {0xAB}},       // odd digit dropped
        {"A", {}},
        {"\n", {}},
        {"", {}},
        {"FF00 12\n", {0xFF, 0x00}},  // a blank ends decoding
        {"00000000\n", {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(HexDecode, StopsAtTheBound)
{
    std::uint8_t out[8] = {};
    EXPECT_EQ(hexDecode("0A1B2C3D", out, 2), 2u);
    EXPECT_EQ(out[1], 0x1B);
    EXPECT_EQ(out[2], 0x00);  // nothing written past the bound
    // The first character is always looked at, but a single digit makes no byte.
    EXPECT_EQ(hexDecode("0A1B", out, 0), 0u);
}

TEST(HexDecode, LongestRecordFitsItsBuffer)
{
    std::string text(kRecordTextSize - 1, 'E');
    std::uint8_t out[kRecordBytesSize + 1];
    out[kRecordBytesSize - 1] = 0;
    out[kRecordBytesSize] = 0x5A;  // guard byte just past the record buffer
    EXPECT_EQ(decodeRecord(text.c_str(), out), static_cast<std::uint32_t>(kRecordBytesSize - 1));
    EXPECT_EQ(out[kRecordBytesSize - 2], 0xEE);
    EXPECT_EQ(out[kRecordBytesSize], 0x5A);
}

// Reads a file as the updater does: the version line, then records until a read fails.
std::vector<std::string> readAsUpdater(const std::string& content)
{
    std::FILE* file = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), file);
    std::rewind(file);
    std::vector<std::string> lines;
    char version[kVersionLineSize];
    if (readLine(file, version, kVersionLineSize)) {
        lines.push_back(version);
        static char record[kRecordTextSize];
        while (readLine(file, record, kRecordTextSize))
            lines.push_back(record);
    }
    std::fclose(file);
    return lines;
}

TEST(ReadLine, SplitsAsTheBuffersAllow)
{
    const std::string v18 = "2.01.0000-abcdefgh";  // 18 characters
    const std::string v17 = v18.substr(0, 17);
    const std::string longRecord(kRecordTextSize + 9, 'A');
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty file", "", {}},
        {"18 characters and a line feed", v18 + "\nE0\n", {v18 + "\n", "E0\n"}},
        {"25 characters cut after 19", "0123456789ABCDEFGHIJKLMNO\nE0\n",
         {"0123456789ABCDEFGHI", "JKLMNO\n", "E0\n"}},
        {"17 characters with CR LF", v17 + "\r\nE0\r\n", {v17 + "\r\n", "E0\r\n"}},
        {"18 characters with CR LF leave the line feed", v18 + "\r\nE0\r\n",
         {v18 + "\r", "\n", "E0\r\n"}},
        {"last line without a line feed", "v\nE0\n0A1B", {"v\n", "E0\n", "0A1B"}},
        {"empty line among the records", "v\nE0\n\nD1\n", {"v\n", "E0\n", "\n", "D1\n"}},
        {"over-long record split", "v\n" + longRecord + "\n",
         {"v\n", std::string(kRecordTextSize - 1, 'A'), std::string(10, 'A') + "\n"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readAsUpdater(c.content), c.lines) << c.name;
}

TEST(ReadLine, LeftoverLineFeedDecodesToNothing)
{
    // With CR LF line ends an 18-character version leaves its line feed as the erase record.
    std::vector<std::string> lines = readAsUpdater("2.01.0000-abcdefgh\r\nE000\r\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(decode(lines[1]).empty());
    EXPECT_EQ(decode(lines[2]), (Bytes{0xE0, 0x00}));
}

}  // namespace
