// The flash file's line reads and record decoding.
#include "run/flash_file.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace run;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies just the n bytes that decodeRecord reports, so comparing the result checks both the count
// and the contents. A record that decodes to nothing comes back as an empty vector.
Bytes decode(const std::string& text)
{
    std::uint8_t out[kRecordBytesSize] = {};
    std::uint32_t n = decodeRecord(text.c_str(), out);
    return Bytes(out, out + n);
}

// Decoding takes pairs of upper-case digits from the start of the line and ends at the first
// character that is no such digit. "ABC" gives AB, and the C without a partner adds no byte.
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
    for (const Case& c : cases) {
        // The quotes in the failure text make an empty input or a bare line feed visible.
        EXPECT_EQ(decode(c.text), c.bytes) << '"' << c.text << '"';
    }
}

TEST(HexDecode, StopsAtTheBound)
{
    // Zero-filled so that a write past the bound would show: a third pair, 2C, would land in
    // out[2].
    std::uint8_t out[8] = {};
    // The bound counts output bytes, not digits: 2 uses up the four digits 0A1B and leaves 2C3D
    // undecoded.
    EXPECT_EQ(hexDecode("0A1B2C3D", out, 2), 2u);
    EXPECT_EQ(out[1], 0x1B);
    EXPECT_EQ(out[2], 0x00);  // nothing written past the bound
    // The first character is always looked at, but a single digit makes no byte.
    EXPECT_EQ(hexDecode("0A1B", out, 0), 0u);
}

// Ties the two buffer sizes together: the most text one bounded read can deliver must decode
// without overrunning the record's byte buffer. Changing one size without the other should fail
// here.
TEST(HexDecode, LongestRecordFitsItsBuffer)
{
    // A buffer of kRecordTextSize characters has room for this many digits and the terminating
    // zero.
    std::string text(kRecordTextSize - 1, 'E');
    std::uint8_t out[kRecordBytesSize + 1];
    out[kRecordBytesSize - 1] = 0;
    out[kRecordBytesSize] = 0x5A;  // guard byte just past the record buffer
    EXPECT_EQ(decodeRecord(text.c_str(), out), static_cast<std::uint32_t>(kRecordBytesSize - 1));
    // The count is kRecordBytesSize - 1, so this index is the last byte decoded. It shows that the
    // digits were used right up to the end.
    EXPECT_EQ(out[kRecordBytesSize - 2], 0xEE);
    EXPECT_EQ(out[kRecordBytesSize], 0x5A);
}

// Splits a file with the bounded line reads: the version line, then records until a read fails.
std::vector<std::string> readAsUpdater(const std::string& content)
{
    // tmpfile opens in binary update mode, so CR LF pairs reach the reads unchanged, and the file
    // is removed when it is closed.
    std::FILE* file = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), file);
    // Besides going back to the start, this is the positioning call that C requires between
    // writing to a stream and reading from it.
    std::rewind(file);
    std::vector<std::string> lines;
    char version[kVersionLineSize];
    // A negative result means that nothing was read. An empty file therefore gives an empty list,
    // not a list with one empty line.
    if (readBoundedLine(file, version, kVersionLineSize) >= 0) {
        lines.push_back(version);
        // Static keeps this large buffer off the stack. Sharing it between reads is fine because
        // push_back copies each line into a string of its own before the next read overwrites it.
        static char record[kRecordTextSize];
        while (readBoundedLine(file, record, kRecordTextSize) >= 0) {
            lines.push_back(record);
        }
    }
    std::fclose(file);
    return lines;
}

// A read keeps the line feed, stops after one character less than the buffer size, and leaves the
// rest of the line to the next read. The version buffer takes 19 characters: 18 and a line feed
// just fit, but 18 with CR LF leave the line feed behind, where it is read as a line of its own.
TEST(BoundedLineRead, SplitsAsTheBuffersAllow)
{
    const std::string v18 = "2.01.0000-abcdefgh";  // 18 characters
    // One character shorter, so that CR LF still fits: 17 + 2 = 19.
    const std::string v17 = v18.substr(0, 17);
    // The first read takes kRecordTextSize - 1 of these characters, which leaves 10 and the line
    // feed for the second.
    const std::string longRecord(kRecordTextSize + 9, 'A');
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"empty file", "", {}},
        {"18 characters and a line feed", v18 + "\nE0\n", {v18 + "\n", "E0\n"}},
        {"25 characters cut after 19",
         "0123456789ABCDEFGHIJKLMNO\nE0\n",
         {"0123456789ABCDEFGHI", "JKLMNO\n", "E0\n"}},
        {"17 characters with CR LF", v17 + "\r\nE0\r\n", {v17 + "\r\n", "E0\r\n"}},
        {"18 characters with CR LF leave the line feed",
         v18 + "\r\nE0\r\n",
         {v18 + "\r", "\n", "E0\r\n"}},
        {"last line without a line feed", "v\nE0\n0A1B", {"v\n", "E0\n", "0A1B"}},
        {"empty line among the records", "v\nE0\n\nD1\n", {"v\n", "E0\n", "\n", "D1\n"}},
        {"over-long record split",
         "v\n" + longRecord + "\n",
         {"v\n", std::string(kRecordTextSize - 1, 'A'), std::string(10, 'A') + "\n"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readAsUpdater(c.content), c.lines) << c.name;
    }
}

TEST(BoundedLineRead, LeftoverLineFeedDecodesToNothing)
{
    // With CR LF line ends an 18-character version leaves its line feed as the erase record.
    std::vector<std::string> lines = readAsUpdater("2.01.0000-abcdefgh\r\nE000\r\n");
    // The three lines are the version with its carriage return, the lone line feed, and
    // "E000\r\n". ASSERT stops the test here on another count, since the next checks index into
    // the list.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(decode(lines[1]).empty());
    EXPECT_EQ(decode(lines[2]), (Bytes{0xE0, 0x00}));
}

// Returns a stream placed at its start, which the caller must close. The content is written by its
// size, so zero bytes inside it reach the file.
std::FILE* fileWith(const std::string& content)
{
    std::FILE* file = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), file);
    std::rewind(file);
    return file;
}

// Each case checks the version line and also what the following read gets, which shows that the
// mark was consumed without using up room in the buffer or swallowing characters of the next line.
TEST(ReadVersionLine, ByteOrderMarkIsNoPartOfTheVersion)
{
    const std::string bom = "\xEF\xBB\xBF";
    // Built by count, because a string made from the literal "\0" would be empty: that constructor
    // stops at the first zero.
    const std::string nul(1, '\0');
    using R = VersionLineRead;
    struct Case {
        std::string content;
        R read;
        std::string version;  // the line's characters, zero bytes included
        std::string next;     // what the next read gets
    } cases[] = {
        {bom + "1.00.0000\nE0\n", R::kRead, "1.00.0000\n", "E0\n"},
        {"1.00.0000\nE0\n", R::kRead, "1.00.0000\n", "E0\n"},
        // The mark takes none of the 19 characters.
        {bom + "0123456789ABCDEFGHIJK\n", R::kRead, "0123456789ABCDEFGHI", "JK\n"},
        {bom + "0123456789ABCDEFGH\r\n", R::kRead, "0123456789ABCDEFGH\r", "\n"},
        {bom + "\n", R::kRead, "\n", ""},
        {bom, R::kNothing, "", ""},
        {"", R::kNothing, "", ""},
        {"\xEF\xBB" + std::string("x\n"), R::kRead, "\xEF\xBBx\n", ""},  // not a mark
        {"v\n" + bom + "E0\n", R::kRead, "v\n", bom + "E0\n"},           // only at the very start
        // A zero byte counts as a character of the line, with and without the mark.
        {"2.01.0000" + nul + "XXXXXXXXX45000000BB\n", R::kRead, "2.01.0000" + nul + "XXXXXXXXX",
         "45000000BB\n"},
        {bom + nul + "\nE0\n", R::kRead, nul + "\n", "E0\n"},
        {bom + "2.01" + nul + "0123456789ABCDEF\n", R::kRead, "2.01" + nul + "0123456789ABCD",
         "EF\n"},
        // UTF-16, little- and big-endian: the mark and "2.".
        {"\xFF\xFE" + std::string("2\0.\0", 4), R::kUtf16, "", ""},
        {"\xFE\xFF" + std::string("\0"
                                  "2\0.",
                                  4),
         R::kUtf16, "", ""},
        {"\xFF\xFE", R::kUtf16, "", ""},
        {"\xFF" + std::string("2.01.0000\n"), R::kRead,
         "\xFF"
         "2.01.0000\n",
         ""},
    };
    for (const Case& c : cases) {
        std::FILE* file = fileWith(c.content);
        char version[kVersionLineSize] = {};
        // No real length is -1, so a kRead result that left the length unset could not pass for an
        // empty line.
        int length = -1;
        EXPECT_EQ(readVersionLine(file, version, length), c.read) << c.content;
        if (c.read == R::kRead) {
            // Built from the reported length, not up to the terminator, so characters after a zero
            // byte are compared too. In "2.01.0000", a zero byte and nine X, that makes 9 + 1 + 9
            // = 19 characters.
            EXPECT_EQ(std::string(version, static_cast<std::size_t>(length)), c.version)
                << c.content;
            // The terminator follows the counted characters. With a full line of 19 it sits at
            // index 19.
            EXPECT_EQ(version[length], 0) << c.content;
        }
        if (c.read == R::kUtf16) {
            continue;  // the run ends here
        }
        // Zero-filled, so a case with nothing left to read compares equal to the empty string when
        // the read stores nothing.
        char next[kRecordTextSize] = {};
        readBoundedLine(file, next, kRecordTextSize);
        EXPECT_EQ(std::string(next), c.next) << c.content;
        std::fclose(file);
    }
}

// Reads a whole file as a run does: the version line, then every record.
FlashFileCheck check(const std::string& content, std::vector<std::string>* records = nullptr,
                     long maxBytes = kMaxFlashFileBytes)
{
    std::FILE* file = fileWith(content);
    char version[kVersionLineSize] = {};
    int length = 0;
    std::vector<std::string> read;
    // An empty file, or one holding just the mark, enters neither branch below, and this default
    // value is what the caller gets.
    FlashFileCheck result;
    VersionLineRead versionRead = readVersionLine(file, version, length);
    if (versionRead == VersionLineRead::kUtf16) {
        result = {FlashFileFault::kUtf16, 1};
    } else if (versionRead == VersionLineRead::kRead) {
        // The length goes along with the buffer because a zero byte inside the version line would
        // otherwise look like its end.
        result = readRecords(file, version, length, read, maxBytes);
    }
    std::fclose(file);
    // The records are handed over whatever the fault, so after a refusal the caller sees those
    // gathered up to then.
    if (records) {
        *records = read;
    }
    return result;
}

// The expected records are decoded bytes, not text: "E000" becomes E0 00, written with an explicit
// length because the literal holds a zero. Blank lines add no record, and a line that needs
// several reads still counts as one.
TEST(ReadRecords, KeepsEveryRecordSkippingBlankLines)
{
    const std::string v18 = "2.01.0000-abcdefgh";
    // The buffer less its terminating zero and the line feed. With CR LF, these digits and the
    // carriage return fill the read, and the line feed arrives with the next one.
    const std::string longest(kRecordTextSize - 2, 'A');
    // Two digits make one byte, so the decoded record is half as long, each pair AA giving 0xAA.
    const std::string longestBytes((kRecordTextSize - 2) / 2, '\xAA');
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> records;
    } cases[] = {
        {"erase record and records", "2.01.0000\nE000\nD1\n", {std::string("\xE0\0", 2), "\xD1"}},
        {"blank line at the end", "v\nE0\nD1\n\n", {"\xE0", "\xD1"}},
        {"blank lines in the middle", "v\nE0\n\n\r\nD1\n", {"\xE0", "\xD1"}},
        {"CR LF line ends", "v\r\nE0\r\nD1\r\n", {"\xE0", "\xD1"}},
        {"18-character version with CR LF: its line feed skipped", v18 + "\r\nE0\r\n", {"\xE0"}},
        {"18-character version and a line feed", v18 + "\nE0\n", {"\xE0"}},
        {"last line without a line feed", "v\nE0\n0A1B", {"\xE0", "\x0A\x1B"}},
        {"blanks and comments after the digits", "v\nE0  erase\nD1\t# one\n", {"\xE0", "\xD1"}},
        {"the longest record", "v\n" + longest + "\n", {longestBytes}},
        {"the longest record with CR LF", "v\n" + longest + "\r\n", {longestBytes}},
        {"a comment that a read splits",
         "v\nE0" + std::string(kRecordTextSize, ' ') + "\nD1\n",
         {"\xE0", "\xD1"}},
        {"a comment without record digits", "v\nE0 erase all, then write\r\n", {"\xE0"}},
        {"a carriage return ending the file", "v\nE0\nD1\r", {"\xE0", "\xD1"}},
        {"the longest record, its line end split by a read",
         "v\n" + std::string(kRecordTextSize - 2, 'A') + "\r\nD1\n",
         {longestBytes, "\xD1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> records;
        FlashFileCheck result = check(c.content, &records);
        EXPECT_EQ(result.fault, FlashFileFault::kNone) << c.name << ", line " << result.line;
        EXPECT_EQ(records, c.records) << c.name;
    }
}

TEST(ReadRecords, RefusesWhatCannotBeARecordNamingTheLine)
{
    using F = FlashFileFault;
    struct Case {
        const char* name;
        std::string content;
        F fault;
        long line;  // 0: the message names no line
    } cases[] = {
        {"version line only", "2.01.0000\n", F::kNoEraseRecord, 0},
        {"version line without a line feed", "2.01.0000", F::kNoEraseRecord, 0},
        {"only blank lines after the version", "v\n\n\r\n", F::kNoEraseRecord, 0},
        {"lower-case record", "v\nE0\nd1ab\n", F::kNoDigits, 3},
        {"lower-case erase record", "v\ne0\n", F::kNoDigits, 2},
        {"leading blank", "v\nE0\n D1\n", F::kNoDigits, 3},
        {"blanks only", "v\nE0\n  \n", F::kNoDigits, 3},
        // A zero byte anywhere: strlen and the output would stop there.
        {"a zero byte starting a record", std::string("v\nE0\n\0D1\n", 9), F::kZeroByte, 3},
        {"a zero byte after a record", std::string("v\nE0\nD1\0D2\n", 11), F::kZeroByte, 3},
        {"a zero byte in a comment", std::string("v\nE0 x\0y\n", 9), F::kZeroByte, 2},
        {"a zero byte in a line of its own", std::string("v\nE0\n\0\nD1\n", 10), F::kZeroByte, 3},
        {"a zero byte past where a read splits the line",
         "v\nE0" + std::string(kRecordTextSize, ' ') + std::string(1, '\0') + "\n", F::kZeroByte,
         2},
        // The tail of the version line would be taken for the erase record.
        {"a zero byte in a long version line",
         std::string("2.01.0000\0XXXXXXXXX45000000000000BB\n", 36), F::kZeroByte, 1},
        {"a zero byte in a short version line", std::string("2.01\0\nE0\n", 9), F::kZeroByte, 1},
        {"a zero byte where a long version line goes on",
         std::string("0123456789ABCDEFGHI\0\nE0\n", 24), F::kZeroByte, 1},
        {"UTF-16 little-endian",
         std::string("\xFF\xFE"
                     "2\0\n\0E\0"
                     "0\0\n\0",
                     12),
         F::kUtf16, 1},
        {"UTF-16 big-endian",
         std::string("\xFE\xFF\0"
                     "2\0\n\0E\0"
                     "0\0\n",
                     12),
         F::kUtf16, 1},
        {"odd digits", "v\nE0\nABC\n", F::kOddDigits, 3},
        // Decoding would stop at the "bb": the record would be sent cut short.
        {"upper-case digits going on in lower case", "v\n45000000000000bb\n", F::kLowerCase, 2},
        {"lower case after an odd run", "v\nE0\nD1a\n", F::kLowerCase, 3},
        {"odd digits before a comment", "v\nE01 x\n", F::kOddDigits, 2},
        {"version of 26 characters", "2.01.0000 release build 42\nE0\n", F::kVersionTooLong, 1},
        {"version of 19 characters", "0123456789ABCDEFGHI\nE0\n", F::kVersionTooLong, 1},
        {"19 characters, then CR LF", "0123456789ABCDEFGHI\r\nE0\n", F::kVersionTooLong, 1},
        {"carriage returns only", "2.01.0000\rE0000000000021\rD1\r", F::kVersionTooLong, 1},
        {"short file with carriage returns only", "2.01\rE0\r", F::kNoEraseRecord, 0},
        {"record longer than its buffer", "v\nE0\n" + std::string(kRecordTextSize + 1, 'A') + "\n",
         F::kRecordTooLong, 3},
        // Two records on one line: only the first would be sent.
        {"records apart by a blank", "v\nE0\nD1 D2\nD3\n", F::kDigitsAfterRecord, 3},
        {"records apart by a carriage return", "v\nE0\nD1\rD2\n", F::kCarriageReturn, 3},
        {"records apart by a tab", "v\nE0\tD1\n", F::kDigitsAfterRecord, 2},
        {"a comment holding record digits", "v\nE0 erase 2 blocks\n", F::kDigitsAfterRecord, 2},
        {"a carriage return before the comment", "v\nE0\r erase\n", F::kCarriageReturn, 2},
        {"two carriage returns", "v\nE0\r\r\n", F::kCarriageReturn, 2},
        {"a second record past where a read splits the line",
         "v\nE0" + std::string(kRecordTextSize - 3, ' ') + "D1\n", F::kDigitsAfterRecord, 2},
        {"a read split between a carriage return and a record",
         "v\n" + std::string(kRecordTextSize - 2, 'A') + "\rD1\n", F::kCarriageReturn, 2},
    };
    for (const Case& c : cases) {
        FlashFileCheck result = check(c.content);
        EXPECT_EQ(result.fault, c.fault) << c.name;
        // Faults whose message names no line carry 0 in the table, and their line is left
        // unchecked.
        if (c.line != 0) {
            EXPECT_EQ(result.line, c.line) << c.name;
        }
    }
}

// Some faults are given a line that their message must leave out, such as 9 for kTooLarge. The
// limits are spelled out in the expected texts, so this table has to follow when a limit in a
// message changes.
TEST(FlashFileFaultMessage, NamesTheLine)
{
    using F = FlashFileFault;
    struct Case {
        FlashFileCheck check;
        const char* message;
    } cases[] = {
        {{F::kReadFailed, 4}, "unable to read flash file.\n"},
        {{F::kTooLarge, 9}, "flash file is larger than 16 MiB.\n"},
        {{F::kVersionTooLong, 1}, "flash file line 1 is longer than 18 characters.\n"},
        {{F::kNoEraseRecord, 2}, "flash file holds no erase record.\n"},
        {{F::kNoDigits, 3}, "flash file line 3 does not begin with upper-case hex digits.\n"},
        {{F::kOddDigits, 4}, "flash file line 4 has an odd number of hex digits.\n"},
        {{F::kLowerCase, 5}, "flash file line 5 holds lower-case hex digits.\n"},
        {{F::kRecordTooLong, 6}, "flash file line 6 is longer than 8798 characters.\n"},
        {{F::kCarriageReturn, 7}, "flash file line 7 holds a carriage return inside the line.\n"},
        {{F::kDigitsAfterRecord, 123456},
         "flash file line 123456 holds hex digits after its record.\n"},
        {{F::kZeroByte, 8}, "flash file line 8 holds a NUL byte.\n"},
        {{F::kUtf16, 1}, "flash file is UTF-16 text: save it as plain ASCII text.\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(flashFileFaultMessage(c.check), c.message);
    }
}

// The version line counts towards the limit along with the records: 10 + 3 + 5 = 18 bytes, line
// feeds included. A file of just the limit is accepted.
TEST(ReadRecords, SizeLimitCountsTheWholeFile)
{
    const std::string file = "2.01.0000\nE0\nD1D2\n";  // 18 bytes
    EXPECT_EQ(check(file, nullptr, 18).fault, FlashFileFault::kNone);
    FlashFileCheck over = check(file, nullptr, 17);
    EXPECT_EQ(over.fault, FlashFileFault::kTooLarge);
    EXPECT_EQ(over.line, 3);
}

}  // namespace
