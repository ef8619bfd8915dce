// A run in a console window of its own, and the line ends of Windows output:
// the decisions as tables, the host's file test on real files.
#include "wingload/own_window.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/names.h"
#include "wingload/line_ends.h"

using namespace platform;
using namespace wingload;

namespace {

TEST(OwnWindow, OnlyAConsoleMadeForTheRunThatItReadsAndWrites)
{
    struct Case {
        bool alone, input, output;
        bool ownWindow;
    } cases[] = {
        {true, true, true, true},      // Explorer, a shortcut, a drop
        {false, true, true, false},    // a Command Prompt or PowerShell: the shell shares it
        {true, true, false, false},    // output redirected: a script reads it, nobody waits
        {true, false, true, false},    // input redirected: no key will come
        {true, false, false, false},   // a program that started it with pipes
        {false, false, false, false},  // a script's pipe, or no console at all
        {false, true, false, false},   // "wingload /f F > log" at a prompt
    };
    for (const Case& c : cases) {
        ConsoleStart start;
        start.aloneOnConsole = c.alone;
        start.inputIsConsole = c.input;
        start.outputIsConsole = c.output;
        EXPECT_EQ(startedInOwnWindow(start), c.ownWindow)
            << "alone " << c.alone << " input " << c.input << " output " << c.output;
    }
}

TEST(OwnWindow, ALoneExistingFileIsTakenAsTheFlashFile)
{
    const std::set<std::string> files = {"C:\\fw\\new.flash", "new.flash", "-f", "/f", "--version"};
    auto isFile = [&](const std::string& path) { return files.count(path) != 0; };
    using Args = std::vector<std::string>;
    struct Case {
        Args args;
        Args taken;
    } cases[] = {
        {{"wingload", "C:\\fw\\new.flash"}, {"wingload", "/f", "C:\\fw\\new.flash"}},
        {{"wingload", "new.flash"}, {"wingload", "/f", "new.flash"}},
        // Not a file: the usage, as from a prompt.
        {{"wingload", "missing.flash"}, {"wingload", "missing.flash"}},
        {{"wingload", ""}, {"wingload", ""}},
        // Switches stay switches, even where a file of that name exists.
        {{"wingload", "-f"}, {"wingload", "-f"}},
        {{"wingload", "/f"}, {"wingload", "/f"}},
        {{"wingload", "--version"}, {"wingload", "--version"}},
        // Only a lone argument: two dropped files, or a switch and more, stay as they are.
        {{"wingload", "new.flash", "C:\\fw\\new.flash"},
         {"wingload", "new.flash", "C:\\fw\\new.flash"}},
        {{"wingload", "/f", "new.flash"}, {"wingload", "/f", "new.flash"}},
        {{"wingload"}, {"wingload"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(withDroppedFile(c.args, isFile), c.taken) << c.args.back();
    }
}

TEST(OwnWindow, HostTellsFilesFromFoldersAndMissingNames)
{
    const char* name = "own_window_test.flash";
    std::FILE* file = std::fopen(name, "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(isExistingFile(name));
    EXPECT_FALSE(isExistingFile("."));
    EXPECT_FALSE(isExistingFile("own_window_test.missing"));
    EXPECT_FALSE(isExistingFile(""));
    std::remove(name);
}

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
