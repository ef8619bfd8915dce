/*
 * Handles the text around a command run: splits a typed line into words, quotes arguments for
 * Windows, merges environments and puts a result into one line. The functions work on their
 * arguments alone and share no state. Both runCommand() backends build the program's environment
 * with mergedEnvironment().
 */
#include "station/command.h"

#include <algorithm>
#include <cctype>

namespace station {

namespace {

bool sameName(const std::string& a, const std::string& b, bool ignoreCase)
{
    if (!ignoreCase) {
        return a == b;
    }
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // toupper() is undefined for negative values other than EOF, hence the casts for
               // bytes above 127.
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// The first line of a command's output, for a report of one line.
std::string firstLine(const std::string& output)
{
    // Without a line break find_first_of() gives npos, and substr() takes the whole text.
    std::string line = output.substr(0, output.find_first_of("\r\n"));
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line.size() > 200 ? line.substr(0, 200) + "..." : line;
}

}  // namespace

bool splitCommand(const std::string& line, std::vector<std::string>& words, std::string& error)
{
    words.clear();
    std::string word;
    // Kept apart from word so that an empty pair of quotes still counts: a "" b gives three words,
    // the middle one empty.
    bool inWord = false;
    char quote = 0;
    for (char c : line) {
        // Inside one kind of quote the other is plain text. Quotes do not split words: a"b c"d is
        // the single word ab cd.
        if (quote != 0) {
            if (c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != 0) {
        error = std::string("a quote (") + quote + ") not closed";
        return false;
    }
    if (inWord) {
        words.push_back(word);
    }
    if (words.empty()) {
        error = "no command";
        return false;
    }
    return true;
}

std::string windowsCommandLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty()) {
            line += ' ';
        }
        // An empty argument has to be quoted, or it would vanish from the program's argv.
        if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
            line += argument;
            continue;
        }
        // Backslashes are literal unless they come before a quote: there
        // each is doubled, and the quote escaped.
        line += '"';
        std::size_t backslashes = 0;
        for (char c : argument) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"') {
                // One backslash before a quote becomes three: two stand for the backslash itself,
                // the third escapes the quote.
                line.append(2 * backslashes + 1, '\\');
            } else {
                line.append(backslashes, '\\');
            }
            backslashes = 0;
            line += c;
        }
        line.append(2 * backslashes, '\\');
        line += '"';
    }
    return line;
}

Environment mergedEnvironment(const Environment& current, const Environment& overrides,
                              bool ignoreCase)
{
    Environment merged;
    for (const auto& variable : current) {
        const bool replaced =
            std::any_of(overrides.begin(), overrides.end(), [&](const auto& override) {
                return sameName(variable.first, override.first, ignoreCase);
            });
        if (!replaced) {
            merged.push_back(variable);
        }
    }
    // A replaced variable loses its place: the overrides follow the rest, in their own order.
    merged.insert(merged.end(), overrides.begin(), overrides.end());
    return merged;
}

std::string commandOutcome(const CommandResult& result, int timeoutMs)
{
    std::string words;
    switch (result.end) {
    case CommandEnd::kExited: words = "exit status " + std::to_string(result.status); break;
    case CommandEnd::kSignalled: words = "ended by signal " + std::to_string(result.status); break;
    case CommandEnd::kTimedOut:
        // Whole seconds, rounded down: 1500 ms reads as 1 s.
        words = "no end after " + std::to_string(timeoutMs / 1000) + " s, stopped";
        break;
    case CommandEnd::kNotStarted: return "could not start: " + result.error;
    }
    const std::string said = firstLine(result.output);
    return said.empty() ? words : words + ": " + said;
}

}  // namespace station
