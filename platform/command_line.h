// One way to read a command line for every program of the tree: its options
// in a table, read in order, the same error for the same mistake.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform {

// The exit status of a mistake on the command line.
constexpr int kBadUsageStatus = 2;

// Takes an option's value; false when it is bad, with why (when set) saying
// what a good value is ("a number above 0").
using TakeValue = std::function<bool(const std::string& value, std::string& why)>;

class CommandLine {
public:
    // helpNames: the arguments that ask for the usage; none for a program
    // that shows it for every mistake.
    explicit CommandLine(std::vector<std::string> helpNames = {"--help", "-h"});

    // A switch, which takes no value: set becomes true when it is given.
    void addSwitch(std::vector<std::string> names, bool& set);
    // An option whose value is the next argument, whatever it is. required:
    // a mistake when it is not given.
    void addOption(std::vector<std::string> names, TakeValue take, bool required = false);
    // An option whose value is text as it is given.
    void addText(std::vector<std::string> names, std::string& text, bool required = false);
    // An option whose values are the arguments after it up to the next
    // option (an argument that starts with "-" or is a name of this line),
    // each given to take; at least one.
    void addList(std::vector<std::string> names, TakeValue take);
    // The arguments that are no option, in order, by their names in the usage
    // (IMAGE, OUT): each is required, and no more are taken. Without them,
    // every such argument is a mistake.
    void addOperands(std::vector<std::string> names, std::vector<std::string>& operands);

    enum class Read {
        kDone,
        kHelp,  // a help name, where the reading stopped
        kBad,   // error says the first mistake
    };

    // Reads the arguments, the program's name first, in order; the last of an
    // option given twice counts. The mistakes: "unknown option: -x" (an
    // argument that starts with "-" and is no option), "unexpected argument:
    // word", "-x needs a value", "bad value for -x: 'v'" (and why, in
    // brackets), "-x is required" (an option's first name, or an operand's).
    Read read(const std::vector<std::string>& args, std::string& error) const;

private:
    struct Option {
        std::vector<std::string> names;
        TakeValue take;       // empty for a switch
        bool* set = nullptr;  // a switch's
        bool list = false;
        bool required = false;
    };
    const Option* find(const std::string& name) const;
    bool isHelp(const std::string& arg) const;
    bool isOption(const std::string& arg) const;
    // Takes the value or values of option (named name) after args[i]; i ends
    // on the last one taken.
    bool takeValues(const Option& option, const std::vector<std::string>& args, std::size_t& i,
                    std::string& error) const;

    std::vector<std::string> helpNames_;
    std::vector<Option> options_;
    std::vector<std::string> operandNames_;
    std::vector<std::string>* operands_ = nullptr;
};

// A number of digits alone (no sign, no blank) in base, up to limit; base 0
// reads "0x" as hex and a leading 0 as octal, as C does.
bool readUnsigned(const std::string& text, int base, unsigned long long limit,
                  unsigned long long& value);

// Says a mistake on the command line as every program of the tree does:
// "program: error", then the usage, on standard error; kBadUsageStatus.
int badUsage(const char* program, const std::string& error, const std::string& usage);

}  // namespace platform
