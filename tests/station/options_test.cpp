// The station's command line: which arguments are taken, and what is refused.
#include "station/options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace station;

namespace {

// Values are gathered after --only until an argument that starts an option: in the second case
// 1-1.3 and 1-1.4 are taken and /f ends the list. A repeated --only adds to the list in the order
// given, so the third case ends with both locations. The flash file is taken after /f as well as
// -f.
TEST(Options, OnlyTakesTheLocationsUpToTheNextOption)
{
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> only;
        std::string slots;
    } cases[] = {
        {{"/f", "x.flash", "--only", "1-1.3"}, {"1-1.3"}, ""},
        {{"--only", "1-1.3", "1-1.4", "/f", "x.flash", "--slots", "s.txt"},
         {"1-1.3", "1-1.4"},
         "s.txt"},
        {{"--only", "1-1", "--log", "l.json", "--only", "Port_#0002.Hub_#0001", "-f", "x.flash"},
         {"1-1", "Port_#0002.Hub_#0001"},
         ""},
    };
    for (const auto& c : cases) {
        // The program's name stands first, as in argv, so the case's own arguments begin at index
        // 1.
        std::vector<std::string> args = {"wingload-station"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Options options;
        std::string error;
        bool help = true;
        EXPECT_TRUE(parseOptions(args, options, error, help)) << error;
        EXPECT_EQ(options.only, c.only);
        EXPECT_EQ(options.slotsFile, c.slots);
        EXPECT_EQ(options.flashFile, "x.flash");
    }
}

TEST(Options, OnlyAndSlotsWithoutTheirValuesAreRefused)
{
    // An argument that is absent and one that is the next option both count as no value. An empty
    // string is a value, though a bad one, and so gets the other message.
    const struct {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"/f", "x.flash", "--only"}, "--only needs a value"},
        {{"--only", "/f", "x.flash"}, "--only needs a value"},
        {{"--only", "", "/f", "x.flash"}, "bad value for --only: '' (a USB location)"},
        {{"/f", "x.flash", "--slots"}, "--slots needs a value"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"wingload-station"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Options options;
        std::string error;
        // Starts as true so that the check below shows parseOptions clearing it even when it
        // refuses the arguments.
        bool help = true;
        EXPECT_FALSE(parseOptions(args, options, error, help));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(help);
    }
}

}  // namespace
