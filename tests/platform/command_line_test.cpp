// The command-line reader all the programs share: what it takes, and the one
// error for each mistake.
#include "platform/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::CommandLine;

// A line of each kind: a switch, a text, a list, a checked number (required),
// two operands.
struct Parsed {
    bool quiet = false;
    std::string log;
    std::vector<std::string> only;
    unsigned long long count = 0;
    std::vector<std::string> files;
};

CommandLine::Read readLine(const std::vector<std::string>& words, Parsed& parsed,
                           std::string& error)
{
    CommandLine line;
    line.addSwitch({"--quiet", "-q"}, parsed.quiet);
    line.addText({"--log"}, parsed.log);
    line.addList({"--only"}, [&parsed](const std::string& value, std::string& why) {
        why = "a location";
        parsed.only.push_back(value);
        return !value.empty();
    });
    line.addOption(
        {"--count", "/c"},
        [&parsed](const std::string& value, std::string& why) {
            why = "a number from 1 to 1000";
            return platform::readUnsigned(value, 10, 1000, parsed.count) && parsed.count > 0;
        },
        true);
    line.addOperands({"IMAGE", "OUT"}, parsed.files);
    std::vector<std::string> args = {"program"};
    args.insert(args.end(), words.begin(), words.end());
    return line.read(args, error);
}

TEST(CommandLine, TakesOptionsInAnyOrderTheLastOneCounting)
{
    Parsed parsed;
    std::string error;
    ASSERT_EQ(readLine({"in.bin", "--only", "1-1", "1-2", "--log", "-", "-q", "/c", "3", "--log",
                        "-x", "--count", "7", "--only", "3", "/c", "8", "out.flash"},
                       parsed, error),
              CommandLine::Read::kDone)
        << error;
    EXPECT_TRUE(parsed.quiet);
    // A list ends at the next option, its name or another's.
    EXPECT_EQ(parsed.only, (std::vector<std::string>{"1-1", "1-2", "3"}));
    // A value is the next argument whatever it looks like.
    EXPECT_EQ(parsed.log, "-x");
    EXPECT_EQ(parsed.count, 8u);
    EXPECT_EQ(parsed.files, (std::vector<std::string>{"in.bin", "out.flash"}));
}

TEST(CommandLine, SaysTheFirstMistake)
{
    const struct {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        {{"--count", "1", "a", "b", "--colour"}, "unknown option: --colour"},
        {{"--count", "1", "a", "b", "-"}, "unexpected argument: -"},
        {{"--count", "1", "a", "b", "c"}, "unexpected argument: c"},
        {{"a", "b", "--count"}, "--count needs a value"},
        {{"a", "b", "/c", "0"}, "bad value for /c: '0' (a number from 1 to 1000)"},
        {{"a", "b", "--count", " 5"}, "bad value for --count: ' 5' (a number from 1 to 1000)"},
        {{"a", "b", "--count", "+5"}, "bad value for --count: '+5' (a number from 1 to 1000)"},
        {{"a", "b", "--count", "1001"}, "bad value for --count: '1001' (a number from 1 to 1000)"},
        {{"a", "b"}, "--count is required"},
        {{"/c", "1", "a", "b", "--only"}, "--only needs a value"},
        {{"/c", "1", "--only", "-q", "a", "b"}, "--only needs a value"},
        {{"/c", "1", "--only", "1-1", "", "a", "b"}, "bad value for --only: '' (a location)"},
        {{"--count", "2", "a"}, "OUT is required"},
        {{"--count", "2"}, "IMAGE is required"},
        // In order: the first mistake is the one said.
        {{"--bogus", "--count"}, "unknown option: --bogus"},
    };
    for (const auto& c : cases) {
        Parsed parsed;
        std::string error;
        EXPECT_EQ(readLine(c.words, parsed, error), CommandLine::Read::kBad) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

TEST(CommandLine, HelpEndsTheReadingWhereItStands)
{
    Parsed parsed;
    std::string error;
    EXPECT_EQ(readLine({"-h", "--bogus"}, parsed, error), CommandLine::Read::kHelp);
    EXPECT_EQ(readLine({"--bogus", "--help"}, parsed, error), CommandLine::Read::kBad);
    // A program with no help names takes them as any other argument.
    CommandLine quiet{std::vector<std::string>()};
    EXPECT_EQ(quiet.read({"program", "--help"}, error), CommandLine::Read::kBad);
    EXPECT_EQ(error, "unknown option: --help");
}

TEST(ReadUnsigned, DigitsAloneInTheirBase)
{
    unsigned long long value = 0;
    EXPECT_TRUE(platform::readUnsigned("0x1F", 0, 0xFF, value));
    EXPECT_EQ(value, 0x1Fu);
    EXPECT_TRUE(platform::readUnsigned("ffff", 16, 0xFFFF, value));
    EXPECT_EQ(value, 0xFFFFu);
    for (const char* bad : {"", "-1", "+1", " 1", "\t1", "1 ", "1x", "99999999999999999999"}) {
        EXPECT_FALSE(platform::readUnsigned(bad, 10, ~0ull, value)) << bad;
    }
    EXPECT_FALSE(platform::readUnsigned("10000", 16, 0xFFFF, value));
}

}  // namespace
