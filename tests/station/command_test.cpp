// The --on-result runner against a real program (hook_probe, built beside
// this test): what reaches it, and how its failures and hangs are bounded.
#include "station/command.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "station/record.h"
#include "station/result_hook.h"

namespace {

using namespace station;

// Runs small commands through the station's command runner and result hook and checks what the
// child process received, how its end is reported and how long the caller was held. Each fixture
// test launches the probe program, which records its arguments, input and environment in a file
// named after the test, and probeItems reads that record back. Three further tests cover pure text
// handling: splitting a command line, quoting one for Windows and merging environments. The path
// below is empty until main fills it in, so it may be read only while tests run.
std::string probe;  // hook_probe beside this program

// What hook_probe wrote: its "<length>:<bytes>\n" items.
std::vector<std::string> probeItems(const std::string& path)
{
    // Each item carries its own length, so a value may hold line feeds, quotes or nothing at all:
    // "0:" reads back as an empty item. A file that does not exist gives an empty list.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> items;
    std::size_t length = 0;
    char colon = 0;
    while (in >> length && in.get(colon) && colon == ':') {
        std::string item(length, '\0');
        in.read(&item[0], static_cast<std::streamsize>(length));
        in.get();
        items.push_back(item);
    }
    return items;
}

// Gives each test its own output file. The probe appends to it, so several runs within one test
// add up in order, and a file left by an aborted run has to be removed before the test as well as
// after it.
class Command : public ::testing::Test {
protected:
    void SetUp() override
    {
        out_ =
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".out";
        std::remove(out_.c_str());
    }
    void TearDown() override { std::remove(out_.c_str()); }

    // The output path must come first among the arguments, because the probe opens its first
    // argument before it looks at options.
    CommandRun runOf(std::vector<std::string> extra, int timeoutMs = 10000)
    {
        CommandRun run;
        run.arguments = {probe, out_};
        run.arguments.insert(run.arguments.end(), extra.begin(), extra.end());
        run.timeoutMs = timeoutMs;
        return run;
    }
    std::string out_;
};

std::int64_t msSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

TEST(SplitCommand, BlanksSplitQuotesKeepNothingElseIsSpecial)
{
    struct Case {
        const char* line;
        // An empty list can stand for refusal because a line of blanks only, which has no words,
        // is refused too.
        std::vector<std::string> words;  // empty: refused
    };
    const Case cases[] = {
        {"print-label", {"print-label"}},
        {"  /usr/bin/lamp  --colour green\t ", {"/usr/bin/lamp", "--colour", "green"}},
        {"\"C:\\Program Files\\mes\\push.exe\" --to 'line 3'",
         {"C:\\Program Files\\mes\\push.exe", "--to", "line 3"}},
        {"a\"b c\"d ''", {"ab cd", ""}},
        {"echo $HOME; rm -rf * | tee `x`", {"echo", "$HOME;", "rm", "-rf", "*", "|", "tee", "`x`"}},
        {"it's", {}},
        {"\"open", {}},
        {"   ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> words;
        std::string error;
        EXPECT_EQ(splitCommand(c.line, words, error), !c.words.empty());
        if (!c.words.empty()) {
            EXPECT_EQ(words, c.words);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
}

TEST(WindowsCommandLine, QuotesWhatTheRuntimeWouldSplit)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* line;
    };
    // Backslashes are doubled only where a quote follows them. In the fourth row the last
    // backslash stands before the closing quote and becomes two; in the fifth, one backslash and a
    // quote become three backslashes and a quote. In the last row nothing needs quoting, so the
    // backslash stays single.
    const Case cases[] = {
        {{"push.exe", "plain"}, "push.exe plain"},
        {{"C:\\a b\\p.exe", ""}, "\"C:\\a b\\p.exe\" \"\""},
        {{"x", "say \"hi\""}, "x \"say \\\"hi\\\"\""},
        {{"x", "dir\\ with\\"}, "x \"dir\\ with\\\\\""},
        {{"x", "a\\\"b"}, "x \"a\\\\\\\"b\""},
        {{"x", "back\\slash"}, "x back\\slash"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowsCommandLine(c.arguments), c.line);
    }
}

TEST(MergedEnvironment, ReplacesByNameAndAdds)
{
    const Environment current = {{"PATH", "/bin"}, {"WINGLOAD_RESULT", "old"}, {"Path", "x"}};
    const Environment overrides = {{"WINGLOAD_RESULT", "updated"}, {"WINGLOAD_SLOT", "A3"}};
    // The last argument says whether names match regardless of case. With false, "Path" and "PATH"
    // are two variables and both stay; with true, the one override "path" replaces both. Overrides
    // go after the variables that are kept, in their own spelling.
    EXPECT_EQ(mergedEnvironment(current, overrides, false),
              (Environment{{"PATH", "/bin"},
                           {"Path", "x"},
                           {"WINGLOAD_RESULT", "updated"},
                           {"WINGLOAD_SLOT", "A3"}}));
    EXPECT_EQ(mergedEnvironment(current, {{"path", "C:\\"}}, true),
              (Environment{{"WINGLOAD_RESULT", "old"}, {"path", "C:\\"}}));
}

TEST_F(Command, GivesArgumentsEnvironmentAndInputUntouched)
{
    const std::vector<std::string> odd = {"two words", "a\"quote", "back\\slash\\",
                                          "",          "$HOME;*",  "tab\there"};
    CommandRun run =
        runOf({"--env", "WINGLOAD_MESSAGE", "--env", "WINGLOAD_EMPTY", "--env", "PATH"});
    run.arguments.insert(run.arguments.end(), odd.begin(), odd.end());
    const std::string message = "failed: \"x\" $HOME `id` ; & | > %PATH% \nline two";
    run.environment = {{"WINGLOAD_MESSAGE", message}, {"WINGLOAD_EMPTY", ""}};
    run.input = "{\"location\":\"1-1\"}\n";
    const CommandResult result = runCommand(run);
    ASSERT_EQ(result.end, CommandEnd::kExited) << result.error;
    EXPECT_EQ(result.status, 0);
    const std::vector<std::string> items = probeItems(out_);
    // The probe writes every argument including its own name, then the word "input", the input
    // itself and one value for each of the three --env options.
    ASSERT_EQ(items.size(), run.arguments.size() + 2 + 3) << result.output;
    // Starts at 1 to leave out the program's own name.
    for (std::size_t i = 1; i < run.arguments.size(); ++i) {
        EXPECT_EQ(items[i], run.arguments[i]);
    }
    const std::size_t input = run.arguments.size() + 1;
    EXPECT_EQ(items[input], run.input);
    EXPECT_EQ(items[input + 1], message);
    EXPECT_EQ(items[input + 2], "");
    EXPECT_NE(items[input + 3], "-");  // the station's own environment goes on
}

TEST_F(Command, SaysHowItEnded)
{
    CommandResult result = runCommand(runOf({"--exit", "3"}));
    EXPECT_EQ(result.end, CommandEnd::kExited);
    EXPECT_EQ(result.status, 3);
    // The probe prints two lines to its error output; only the first becomes part of the outcome.
    EXPECT_EQ(commandOutcome(result, 30000), "exit status 3: probe says no");

    result = runCommand(CommandRun{{"no-such-program-here"}, {}, "", 1000});
    EXPECT_EQ(result.end, CommandEnd::kNotStarted);
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(commandOutcome(result, 1000).rfind("could not start: ", 0), 0u);
}

TEST_F(Command, EndsAHangAtItsTime)
{
    const auto start = std::chrono::steady_clock::now();
    const CommandResult result = runCommand(runOf({"--sleep", "60000"}, 500));
    EXPECT_EQ(result.end, CommandEnd::kTimedOut);
    // The lower bound leaves 50 ms of slack below the 500 ms limit, while the upper one is far
    // below the probe's 60 s sleep, so only a stopped program can meet it.
    EXPECT_GE(msSince(start), 450);
    EXPECT_LT(msSince(start), 5000);
    // The seconds in the text come from the limit passed here, not from the 500 ms the run really
    // had.
    EXPECT_EQ(commandOutcome(result, 30000), "no end after 30 s, stopped");
}

TEST_F(Command, NeverWaitsOnAProgramThatDoesNotRead)
{
    // A large input to a program that never reads it, then exits or hangs.
    const std::string large(1 << 20, 'j');
    for (const char* sleepMs : {"0", "60000"}) {
        SCOPED_TRACE(sleepMs);
        CommandRun run = runOf({"--no-input", "--sleep", sleepMs}, 1000);
        // One MiB is more than a pipe holds by default, so a runner that wrote it all before
        // watching the clock would block here.
        run.input = large;
        const auto start = std::chrono::steady_clock::now();
        const CommandResult result = runCommand(run);
        EXPECT_LT(msSince(start), 5000);
        EXPECT_EQ(result.end, sleepMs[0] == '0' ? CommandEnd::kExited : CommandEnd::kTimedOut);
    }
}

TEST_F(Command, KeepsOnlyTheStartOfALargeOutput)
{
    const CommandResult result = runCommand(runOf({"--flood", "1000000"}));
    // A normal exit shows that the program could write all of its 1000000 bytes although only the
    // first part was kept.
    EXPECT_EQ(result.end, CommandEnd::kExited);
    EXPECT_EQ(result.output.size(), kCommandOutputLimit);
}

TEST_F(Command, HookRunsEachResultInOrderWithoutHoldingTheCaller)
{
    std::vector<std::string> words = {
        probe, out_, "--env", "WINGLOAD_LOCATION", "--env", "WINGLOAD_PORTS", "--sleep", "300"};
    ResultHook hook(words);
    const auto start = std::chrono::steady_clock::now();
    hook.add("{\"location\":\"1-1\",\"ports\":[\"/dev/a\",\"/dev/b\"],\"result\":\"updated\"}",
             "1-1");
    hook.add("{\"location\":\"1-2\",\"ports\":[],\"result\":\"failed\"}", "1-2");
    // Less than one 300 ms run, so add cannot have waited for the command. After finish at least
    // 600 ms must have passed, which two runs side by side would not need.
    EXPECT_LT(msSince(start), 200);
    hook.finish();
    EXPECT_GE(msSince(start), 600);
    std::vector<std::string> items = probeItems(out_);
    std::vector<std::string> seen;
    // Each run leaves 12 items: 8 arguments, the marker, the input and two variables. The markers
    // are therefore at 8 and 20, with location and ports two and three places further on.
    for (std::size_t i = 0; i + 3 < items.size(); ++i) {
        if (items[i] == "input") {
            seen.push_back(items[i + 2] + " " + items[i + 3]);
        }
    }
    // The ports arrive joined by commas; an empty list is a variable set to nothing, hence the
    // blank at the end of "1-2 ".
    EXPECT_EQ(seen, (std::vector<std::string>{"1-1 /dev/a,/dev/b", "1-2 "}));
    EXPECT_TRUE(hook.takeReports().empty());
    EXPECT_EQ(hook.failures(), 0);
}

TEST_F(Command, HookReportsAFailure)
{
    ResultHook hook({probe, out_, "--exit", "2"});
    hook.add("{\"location\":\"1-3\"}", "1-3");
    hook.finish();
    EXPECT_EQ(hook.takeReports(),
              std::vector<std::string>{"on-result for 1-3: exit status 2: probe says no"});
    EXPECT_EQ(hook.failures(), 1);
    // Taking the reports empties the list, while the failure count stays.
    EXPECT_TRUE(hook.takeReports().empty());
}

}  // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::string self = argv[0];
    const std::size_t slash = self.find_last_of("/\\");
    // "build/command_test" gives "build/hook_probe", and a name without a folder gives
    // "./hook_probe". This has to happen before the tests run, since they read the path.
    probe = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) +
            (self.find('\\') != std::string::npos ? "\\" : "/") + "hook_probe";
    return RUN_ALL_TESTS();
}
