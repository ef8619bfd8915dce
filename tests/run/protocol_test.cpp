// Status replies, the version comparison and the reply tests.
#include "run/protocol.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "run/flash_file.h"

using namespace serial;
using namespace run;

namespace {

// The first three letters decide: "trouble" passes like "tro", while a leading space or a shorter
// text fails. After "tre" a hexadecimal number has to follow, with or without spaces or 0x before
// it, so "tre 1A" gives 1 * 16 + 10 = 26.
TEST(ParseStatusReply, Grammar)
{
    struct Case {
        const char* text;
        bool valid;
        std::uint32_t code;
    } cases[] = {
        {"tro", true, 0},
        {"tro\r\n", true, 0},
        {"trouble", true, 0},
        {"tre 0", true, 0},
        {"tre 1A", true, 26},
        {"tre1A", true, 26},
        {"tre  1a\r\n", true, 26},
        {"tre FFFFFFFF", true, 0xFFFFFFFFu},
        {"tre 1FFFFFFFF", true, 0xFFFFFFFFu},  // too large: saturates
        {"tre -1", true, 0xFFFFFFFFu},
        {"tre 0x10", true, 16},
        {"tre", false, 0},
        {"tre xyz", false, 0},
        {"tr", false, 0},
        {"trx 1", false, 0},
        {"ok", false, 0},
        {"", false, 0},
        {" tro", false, 0},
    };
    for (const Case& c : cases) {
        StatusReply status = parseStatusReply(c.text);
        EXPECT_EQ(status.valid, c.valid) << '"' << c.text << '"';
        // Rows with valid false carry 0 merely as a filler, so the code is compared for valid
        // replies alone.
        if (c.valid) {
            EXPECT_EQ(status.code, c.code) << '"' << c.text << '"';
        }
    }
    // Cast to int, the all-ones code is -1, which makes "tre FFFFFFFF", "tre -1" and a saturated
    // number the same to a caller.
    EXPECT_EQ(static_cast<int>(parseStatusReply("tre FFFFFFFF").code), -1);
}

TEST(FindBytes, SmallestIndex)
{
    // Ten bytes: "abcabc" at 0 to 5, a zero at 6, "abc" at 7 to 9. The length is passed by hand
    // because a string function would stop at the zero.
    const auto* data = reinterpret_cast<const std::uint8_t*>("abcabc\0abc");
    EXPECT_EQ(findBytes(data, 10, "abc", 3), 0);
    EXPECT_EQ(findBytes(data, 10, "cab", 3), 2);
    EXPECT_EQ(findBytes(data, 10, "c\0a", 3), 5);  // zero bytes are compared too
    EXPECT_EQ(findBytes(data, 10, "abd", 3), -1);
    EXPECT_EQ(findBytes(data, 2, "abc", 3), -1);     // fewer bytes than the pattern
    EXPECT_EQ(findBytes(data + 7, 3, "abc", 3), 0);  // pattern at the very end
}

// The text must leave room for the closing zero, which is stored after the counted bytes and is
// not part of length. A full 8192-byte reply therefore needs one byte more in the array.
ReplyBuffer replyOf(const std::string& text)
{
    ReplyBuffer reply;
    std::memcpy(reply.bytes, text.data(), text.size());
    reply.length = static_cast<std::uint32_t>(text.size());
    reply.bytes[reply.length] = 0;
    return reply;
}

// The first differing byte decides, taken as unsigned. "2.01.0000" is newer than "2.00.0000" at
// its fourth byte, '1' against '0'. For "2.0\n" the fourth byte is the line feed, 10, which loses
// to a carriage return, 13, and to a space, 32. The byte 0xC0 counts as 192, so it beats '2'; as a
// signed char it would be negative and lose.
TEST(VersionCheck, ComparesNineBytesAfterTheMarker)
{
    struct Case {
        const char* name;
        const char* versionLine;
        std::string reply;
        bool newer;
    } cases[] = {
        {"newer", "2.01.0000\n", "vw2\r\nmain code version : 2.00.0000\r\n", true},
        {"equal", "2.00.0000\n", "main code version : 2.00.0000\r\n", false},
        {"older", "1.99.9999\n", "main code version : 2.00.0000\r\n", false},
        {"tenth byte ignored", "2.00.00009\n", "main code version : 2.00.0000\r\n", false},
        {"unsigned bytes", "\xC0.00.0000\n", "main code version : 2.00.0000\r\n", true},
        {"reply ends after the marker", "1\n", "main code version : ", true},
        {"short version line takes part with its line feed", "2.0\n", "main code version : 2.0\r\n",
         false},
        {"short version line against a longer one", "2.0\n", "main code version : 2.0 \r\n", false},
    };
    for (const Case& c : cases) {
        // Zero filling plus the size less one keeps the line terminated, and a short version is
        // followed by zeros instead of stray bytes.
        char line[kVersionLineSize] = {};
        std::strncpy(line, c.versionLine, sizeof(line) - 1);
        ReplyBuffer reply = replyOf(c.reply);
        long at = findVersionMarker(reply);
        // The position serves as an offset into the reply below, so a missing marker has to end
        // the test here.
        ASSERT_GE(at, 0) << c.name;
        EXPECT_EQ(fileVersionIsNewer(line, reply, at), c.newer) << c.name;
    }
}

// After the update: the version the device gives is the file's up to the line
// ends on both sides, which the version check itself compares byte for byte.
TEST(VersionCheck, DeviceRunsTheFilesVersionUpToTheLineEnds)
{
    // Both sides are cut at their line end and at nine bytes, then must be equal in full:
    // "2.1\r\n" matches "2.1\r\n" as "2.1", while "2.01" does not match "2.01.0000".
    struct Case {
        const char* name;
        const char* versionLine;
        std::string reply;
        bool runs;
        const char* shown;
    } cases[] = {
        {"the same", "2.01.0000\n", "vw2\r\nmain code version : 2.01.0000\r\n", true, "2.01.0000"},
        {"the old one", "2.01.0000\n", "main code version : 2.00.0000\r\n", false, "2.00.0000"},
        {"a short version, CR LF against LF", "2.1\r\n", "main code version : 2.1\r\n", true,
         "2.1"},
        {"a longer version line: nine bytes", "2.01.0000 beta\n",
         "main code version : 2.01.0000\r\n", true, "2.01.0000"},
        {"a prefix is not the version", "2.01.0000\n", "main code version : 2.01\r\n", false,
         "2.01"},
        {"no version after the marker", "2.01.0000\n", "main code version : ", false, ""},
    };
    for (const Case& c : cases) {
        char line[kVersionLineSize] = {};
        std::strncpy(line, c.versionLine, sizeof(line) - 1);
        ReplyBuffer reply = replyOf(c.reply);
        long at = findVersionMarker(reply);
        ASSERT_GE(at, 0) << c.name;
        EXPECT_EQ(deviceRunsFileVersion(line, reply, at), c.runs) << c.name;
        // The shown text is checked for mismatches too; a reply that ends with the marker gives an
        // empty text.
        EXPECT_EQ(deviceVersionText(reply, at), c.shown) << c.name;
    }
}
// The marker includes the space after its colon. The first text stops at 19 bytes and is refused;
// in the last one the marker starts after "xx ", at index 3.
TEST(VersionCheck, MarkerNeedsTwentyBytes)
{
    EXPECT_LT(findVersionMarker(replyOf("main code version :")), 0);
    EXPECT_LT(findVersionMarker(replyOf("version 2.00.0000 of the main code\r\n")), 0);
    EXPECT_EQ(findVersionMarker(replyOf("xx main code version : 2")), 3);
}

TEST(VersionCheck, MarkerAtTheEndOfAFullBufferReadsNothingPast)
{
    // A full 8192-byte reply whose marker ends at its last byte: the device's
    // version bytes all lie past the reply and compare as zero.
    std::string text(SerialPort::kReadBufferSize - kVersionMarkerLength, 'x');
    text += kVersionMarker;
    ReplyBuffer reply = replyOf(text);
    long at = findVersionMarker(reply);
    // 8192 - 20 = 8172, so the marker fills bytes 8172 to 8191.
    ASSERT_EQ(at, static_cast<long>(text.size() - kVersionMarkerLength));
    char line[kVersionLineSize] = "1";
    // '1' is greater than the zero that stands for the device's first version byte; the all-zero
    // line below ties with it and so is not newer.
    EXPECT_TRUE(fileVersionIsNewer(line, reply, at));
    char zeros[kVersionLineSize] = {};
    EXPECT_FALSE(fileVersionIsNewer(zeros, reply, at));
}

// The marker may stand anywhere in the reply, but it has to be whole: "bootloade" lacks one
// letter.
TEST(BootloaderReply, NeedsTheMarker)
{
    EXPECT_TRUE(isBootloaderReply(replyOf("bootloader")));
    EXPECT_TRUE(isBootloaderReply(replyOf("vw2 bootloader 1.0\r\n")));
    EXPECT_FALSE(isBootloaderReply(replyOf("bootloade")));
    EXPECT_FALSE(isBootloaderReply(replyOf("")));
    EXPECT_FALSE(isBootloaderReply(replyOf("main firmware\r\n")));
}

}  // namespace
