// A run in a console window of its own: the decisions as tables.
#include "wingload/own_window.h"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
