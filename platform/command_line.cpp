/*
 * Matches arguments against a table of options that the add calls fill before read walks it.
 * Switches and values reach the caller's variables and callbacks as read meets them, so a later
 * mistake leaves the earlier ones applied; operands are handed over only once everything has
 * passed. The table keeps references to the caller's variables, which must outlive every read.
 */
#include "platform/command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace platform {

CommandLine::CommandLine(std::vector<std::string> helpNames) : helpNames_(std::move(helpNames))
{
}

void CommandLine::addSwitch(std::vector<std::string> names, bool& set)
{
    Option option;
    option.names = std::move(names);
    option.set = &set;
    options_.push_back(std::move(option));
}

void CommandLine::addOption(std::vector<std::string> names, TakeValue take, bool required)
{
    Option option;
    option.names = std::move(names);
    option.take = std::move(take);
    option.required = required;
    options_.push_back(std::move(option));
}

void CommandLine::addText(std::vector<std::string> names, std::string& text, bool required)
{
    addOption(
        std::move(names),
        [&text](const std::string& value, std::string&) {
            text = value;
            return true;
        },
        required);
}

void CommandLine::addList(std::vector<std::string> names, TakeValue take)
{
    addOption(std::move(names), std::move(take));
    // addOption has just appended this option, so back() is the one to mark.
    options_.back().list = true;
}

void CommandLine::addOperands(std::vector<std::string> names, std::vector<std::string>& operands)
{
    operandNames_ = std::move(names);
    operands_ = &operands;
}

const CommandLine::Option* CommandLine::find(const std::string& name) const
{
    for (const Option& option : options_) {
        if (std::find(option.names.begin(), option.names.end(), name) != option.names.end()) {
            return &option;
        }
    }
    return nullptr;
}

bool CommandLine::isHelp(const std::string& arg) const
{
    return std::find(helpNames_.begin(), helpNames_.end(), arg) != helpNames_.end();
}

bool CommandLine::isOption(const std::string& arg) const
{
    // A lone "-" is too short to count as an option, so it can be a list value or an operand.
    return (arg.size() > 1 && arg[0] == '-') || find(arg) != nullptr || isHelp(arg);
}

bool CommandLine::takeValues(const Option& option, const std::vector<std::string>& args,
                             std::size_t& i, std::string& error) const
{
    const std::string& name = args[i];
    const std::size_t first = i + 1;
    // A plain option takes exactly one argument, even one like "-x"; a list goes on until an
    // option or the end. With "-l a b -x" and i at "-l", it takes a and b and leaves i on b, so
    // the caller's ++i lands on "-x".
    while (i + 1 < args.size() && (i + 1 == first || option.list) &&
           !(option.list && isOption(args[i + 1]))) {
        const std::string& value = args[++i];
        std::string why;
        if (!option.take(value, why)) {
            error = "bad value for " + name + ": '" + value + "'" +
                    (why.empty() ? "" : " (" + why + ")");
            return false;
        }
    }
    if (i + 1 == first) {
        error = name + " needs a value";
        return false;
    }
    return true;
}

CommandLine::Read CommandLine::read(const std::vector<std::string>& args, std::string& error) const
{
    // Pointers into options_ serve as keys, so any of an option's names satisfies required; they
    // hold because read never changes the table.
    std::set<const Option*> given;
    std::vector<std::string> operands;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help ends the reading before the required checks, but a help name that follows a plain
        // option is consumed as its value and never gets here.
        if (isHelp(arg)) {
            return Read::kHelp;
        }
        const Option* option = find(arg);
        if (option == nullptr) {
            const bool optionLike = arg.size() > 1 && arg[0] == '-';
            if (optionLike || operands.size() >= operandNames_.size()) {
                error = (optionLike ? "unknown option: " : "unexpected argument: ") + arg;
                return Read::kBad;
            }
            operands.push_back(arg);
            continue;
        }
        given.insert(option);
        if (option->set != nullptr) {
            *option->set = true;
            continue;
        }
        if (!takeValues(*option, args, i, error)) {
            return Read::kBad;
        }
    }
    for (const Option& option : options_) {
        if (option.required && given.count(&option) == 0) {
            error = option.names.front() + " is required";
            return Read::kBad;
        }
    }
    if (operands.size() < operandNames_.size()) {
        // The count given is the index of the first one missing: with IMAGE and OUT declared and
        // one operand given, index 1 names OUT.
        error = operandNames_[operands.size()] + " is required";
        return Read::kBad;
    }
    if (operands_ != nullptr) {
        *operands_ = operands;
    }
    return Read::kDone;
}

bool readUnsigned(const std::string& text, int base, unsigned long long limit,
                  unsigned long long& value)
{
    // strtoull would skip blanks and take a sign.
    if (text.empty() || !std::isalnum(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    char* end = nullptr;
    // strtoull sets errno to ERANGE on overflow but never clears it, so an old error would reject
    // a good number.
    errno = 0;
    value = std::strtoull(text.c_str(), &end, base);
    // The end check refuses trailing text such as "12x"; value has been overwritten even when this
    // returns false.
    return *end == '\0' && errno == 0 && value <= limit;
}

int badUsage(const char* program, const std::string& error, const std::string& usage)
{
    std::fprintf(stderr, "%s: %s\n%s", program, error.c_str(), usage.c_str());
    return kBadUsageStatus;
}

}  // namespace platform
