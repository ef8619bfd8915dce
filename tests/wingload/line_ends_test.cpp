// The line ends of Windows output, as a table.
#include "wingload/line_ends.h"

#include <gtest/gtest.h>

using namespace wingload;

namespace {

TEST(LineEnds, EachLineEndsInOneCrLf)
{
    struct Case {
        const char* text;
        bool afterCr;
        const char* written;
    } cases[] = {
        {"", false, ""},
        {"erasing.\n", false, "erasing.\r\n"},
        {"\nflash complete!!!\n", false, "\r\nflash complete!!!\r\n"},
        {"\n\n", false, "\r\n\r\n"},
        // The device's replies and a CRLF flash file's version line carry their own.
        {"main code version : 2.00.0000\r\n", false, "main code version : 2.00.0000\r\n"},
        {"a\r\nb\nc\r\n", false, "a\r\nb\r\nc\r\n"},
        // A line feed right after a carriage return written before.
        {"\n", true, "\n"},
        {"\nwriting.\n", true, "\nwriting.\r\n"},
        {"x\n", true, "x\r\n"},
        // A carriage return alone is no line end: nothing added.
        {"0123456789ABCDEFGH\r", false, "0123456789ABCDEFGH\r"},
        {"\r\r\n", false, "\r\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withCrLfLineEnds(c.text, c.afterCr), c.written) << c.text;
    }
}

}  // namespace
