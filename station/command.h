// A program started without a shell, given its input and kept to a time.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace station {

using Environment = std::vector<std::pair<std::string, std::string>>;

struct CommandRun {
    std::vector<std::string> arguments;  // the program first: a path, or a name found on PATH
    Environment environment;  // added to the station's own, each replacing one of its name
    std::string input;        // its standard input, then the end of it
    int timeoutMs = 30000;    // then it and what it started are ended
};

enum class CommandEnd {
    kExited,      // status holds its exit status
    kSignalled,   // ended by signal `status` (POSIX)
    kTimedOut,    // ended by the station after timeoutMs
    kNotStarted,  // error says why
};

struct CommandResult {
    CommandEnd end = CommandEnd::kNotStarted;
    int status = -1;
    std::string output;  // the start of what it wrote to its standard output and error
    std::string error;
};

// At most this much of a command's output is kept; the rest is read and dropped.
constexpr std::size_t kCommandOutputLimit = 4096;

// Runs the command and waits for it, at most run.timeoutMs (one backend per system).
CommandResult runCommand(const CommandRun& run);

// The words of a command line: split at blanks; a word in "double" or
// 'single' quotes keeps its blanks; nothing else is special (no variables,
// no globs, no pipes). False when a quote is not closed or there is no word.
bool splitCommand(const std::string& line, std::vector<std::string>& words, std::string& error);

// The command line that gives a Windows program these arguments as its argv
// (the quoting of the C runtime's parser).
std::string windowsCommandLine(const std::vector<std::string>& arguments);

// current, with each of overrides in place of a variable of its name or
// added; names compared without case where ignoreCase (Windows).
Environment mergedEnvironment(const Environment& current, const Environment& overrides,
                              bool ignoreCase);

// What a result says in words: "exit status 2", "timed out after 30 s", ...
std::string commandOutcome(const CommandResult& result, int timeoutMs);

}  // namespace station
