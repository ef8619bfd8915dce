// How the device's and the file's text are shown on the terminal.
#include "run/say.h"

#include <string>

#include <gtest/gtest.h>

using namespace run;

namespace {

TEST(ShownText, EscapesWhatIsNotPrintableAscii)
{
    struct Case {
        const char* text;
        const char* shown;      // shownText: line ends kept
        const char* bracketed;  // shownInBrackets: line ends escaped
    } cases[] = {
        {"", "", ""},
        {"tre 1A", "tre 1A", "tre 1A"},
        {" ~!\"#\\", " ~!\"#\\", " ~!\"#\\"},
        {"Voltwing 2.0 bootloader\r\n", "Voltwing 2.0 bootloader\r\n",
         "Voltwing 2.0 bootloader\\r\\n"},
        // A reply that would print a line of its own after a failed record.
        {"x\r\nflash complete!!!\r\n", "x\r\nflash complete!!!\r\n",
         "x\\r\\nflash complete!!!\\r\\n"},
        // Clipboard write, title, screen clear: no escape byte reaches the terminal.
        {"\x1b]52;c;ZXZpbA==\x07", "\\x1B]52;c;ZXZpbA==\\x07", "\\x1B]52;c;ZXZpbA==\\x07"},
        {"\x1b[2J\x1b[H", "\\x1B[2J\\x1B[H", "\\x1B[2J\\x1B[H"},
        {"\t\b\x7f\x80\xff", "\\x09\\x08\\x7F\\x80\\xFF", "\\x09\\x08\\x7F\\x80\\xFF"},
        {"\xe5\x9b\xba", "\\xE5\\x9B\\xBA", "\\xE5\\x9B\\xBA"},  // UTF-8 is shown as its bytes
        {"tro\0hidden", "tro", "tro"},                           // the text ends at its zero byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shownText(c.text), c.shown) << c.shown;
        EXPECT_EQ(shownInBrackets(c.text), c.bracketed) << c.bracketed;
    }
}

}  // namespace
