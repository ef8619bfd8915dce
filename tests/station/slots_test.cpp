// The slots file: a fixture's labels for its USB locations, and the errors that
// name the line at fault.
#include "station/slots.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

using namespace station;

namespace {

TEST(Slots, LocationsAndLabelsWithCommentsAndBlankLines)
{
    // Covers a leading byte order mark, both line endings, and a blank or a tab after the
    // location. The label runs to the end of the line, keeping inner blanks and losing trailing
    // ones, as in "A4 (spare)". A # starts a comment only as the first character after any indent,
    // so Port_#0003 and B#1 stay whole.
    const std::string text =
        "\xEF\xBB\xBF# tray 1, hub on the left\r\n"
        "1-1.3  A3\r\n"
        "\r\n"
        "   # indented comment\n"
        "1-1.4\tA4 (spare)  \n"
        "Port_#0003.Hub_#0001 B#1\n"
        "  2-1 C1";  // no line feed at the end
    Slots slots;
    std::string error;
    ASSERT_TRUE(parseSlots(text, "slots.txt", slots, error)) << error;
    EXPECT_EQ(slots, (Slots{{"1-1.3", "A3"},
                            {"1-1.4", "A4 (spare)"},
                            {"Port_#0003.Hub_#0001", "B#1"},
                            {"2-1", "C1"}}));
    EXPECT_EQ(slotOf(slots, "1-1.4"), "A4 (spare)");
    // A location that isn't in the file gives an empty label, not an error.
    EXPECT_EQ(slotOf(slots, "1-1.5"), "");
}

TEST(Slots, ABadFileIsRefusedWithItsLineNumber)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"1-1 A1\n1-2\n", "f:2: no label for 1-2"},
        {"1-1 A1\n# x\n1-1 A2\n", "f:3: 1-1 is given a slot on line 1 already"},
        {"1-1 A1\n1-2 A1\n", "f:2: label A1 is given on line 1 already"},
        {"1-1 A\x1b[2J\n", "f:1: a control character in the line"},
        {"# nothing but comments\n\n", "f: no slot in the file (lines \"LOCATION LABEL\")"},
        {"", "f: no slot in the file (lines \"LOCATION LABEL\")"},
    };
    for (const auto& c : cases) {
        // Filled beforehand to show that a refused file leaves the caller's slots as they were.
        Slots slots = {{"kept", "as it was"}};
        std::string error;
        EXPECT_FALSE(parseSlots(c.text, "f", slots, error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
        EXPECT_EQ(slots, (Slots{{"kept", "as it was"}})) << c.text;
    }
}

TEST(Slots, AFileThatCannotBeReadIsNamed)
{
    Slots slots;
    std::string error;
    EXPECT_FALSE(readSlotsFile("no-such-dir/slots.txt", slots, error));
    // rfind from position 0 matches only at the start, so the reason after the colon is left out
    // of the comparison.
    EXPECT_EQ(error.rfind("can't open slots file no-such-dir/slots.txt: ", 0), 0u) << error;
}

}  // namespace
