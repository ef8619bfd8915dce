/*
 * Turns the simulator's command line into a SimOptions, including the list of faults the device
 * will act out. parseSimOptions ties each option to a small reader that checks its text, writes
 * the field and leaves in why the words for what was wanted. A --fault goes to parseFault, which
 * finds its name in kFaultNames and has that row's function fill a Fault. The list is kept in the
 * table's order, not the command line's, because the device goes through it in order and the
 * position decides which fault wins.
 */
#include "sim/options.h"

#include <algorithm>

#include "platform/command_line.h"
#include "sim/device.h"
#include "wingload_config.h"

namespace sim {

// Written out by hand rather than built from kFaultNames or from the options in parseSimOptions,
// so a new fault or option has to be added here as well.
const char kSimUsage[] =
    "usage: voltwing-sim [--start main|boot] [--version TEXT] [--version-after TEXT]\n"
    "                    [--sysfs DIR] [--usb-port PATH] [--boot-usb-port PATH] [--serial TEXT]\n"
    "                    [--main-link PATH] [--boot-link PATH] [--main-pid HEX] [--boot-pid HEX]\n"
    "                    [--erase-ms N] [--record-ms N] [--reenum-ms N] [--flash-size N]\n"
    "                    [--image FILE] [--log FILE] [--stay] [--linger-ms N] [--hook PROGRAM]\n"
    "                    [--fault NAME[=VALUE]]...\n"
    "faults: erase-code=HEX record-code=K[:HEX] no-reply=K garbage-reply=K tbi-silent=N\n"
    "        ati-no-marker ati-short slow-erase=N unplug-at=K unplug-in-erase\n"
    "        never-boot forged-reply=WHAT:HEX\n";

namespace {

// The code that record-code answers with when only K is given: "record-code=3" means 3:10 in hex.
constexpr unsigned kDefaultFaultCode = 0x10;

// Into an int or unsigned field; the limit keeps the value within its type.
template <typename Number>
bool parseNumber(const std::string& text, int base, unsigned long long limit, Number& out)
{
    unsigned long long value = 0;
    // On failure out keeps what it held, which lets record-code rely on its default. The cast
    // below checks nothing itself, so each caller's limit must fit the type of its field.
    if (!platform::readUnsigned(text, base, limit, value)) {
        return false;
    }
    out = static_cast<Number>(value);
    return true;
}

// Pairs of hex digits, either case, as the bytes they stand for.
bool parseHexBytes(const std::string& text, std::string& bytes)
{
    // Empty text is refused too, so a forged reply has at least one byte; silence is what no-reply
    // is for. As an example, "0D0a" gives the two bytes 0x0D and 0x0A.
    if (text.empty() || text.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned long long value = 0;
        if (!platform::readUnsigned(text.substr(i, 2), 16, 0xFF, value)) {
            return false;
        }
        bytes += static_cast<char>(value);
    }
    return true;
}

// K, the number of a data record, for a fault that acts on that record.
bool onDataRecord(const std::string& text, Fault& fault)
{
    fault.point = FaultPoint::kData;
    // Zero is refused because Fault::record uses 0 for every data record, so "no-reply=0" would
    // otherwise silence them all.
    if (!parseNumber(text, 10, 0xFFFFFFFFu, fault.record) || fault.record == 0) {
        return false;
    }
    fault.detail = std::to_string(fault.record);
    return true;
}

// A fault's value (after "=", when hasValue) into what the fault does; false
// when the value is bad.
using MakeFault = bool (*)(const std::string& value, bool hasValue, Fault& fault);

// A row of the fault table. Its place matters as much as its content: parseFault compares row
// addresses to order the device's list, so moving a row changes which fault wins when two act at
// the same point.
struct FaultName {
    const char* name;
    // One fault for each record or WHAT named; otherwise the last one given counts.
    bool perRecord;
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer. They may leave the Fault half filled when they return false, since
    // parseFault then drops it.
    MakeFault make;
};

// The faults --fault takes, in the order they act in where several meet.
const FaultName kFaultNames[] = {
    {"tbi-silent", false,
     [](const std::string& value, bool, Fault& fault) {
         fault.point = FaultPoint::kTbi;
         fault.numbered = true;
         fault.reply = FaultReply::kNone;
         // The value is a count here, not a record number: the first N "tbi" go unanswered and
         // later ones get the usual reply. The limit stays well below kEveryTime, so no count can
         // turn into "without end".
         return parseNumber(value, 10, 1000000, fault.times);
     }},
    {"unplug-at", false,
     [](const std::string& value, bool, Fault& fault) {
         fault.times = 1;
         // The record that triggers the unplug is not written, and with times at 1 the same record
         // goes through when the update is tried again after the re-plug.
         fault.handled = false;
         fault.unplug = FaultUnplug::kAtOnce;
         return onDataRecord(value, fault);
     }},
    {"slow-erase", false,
     [](const std::string& value, bool, Fault& fault) {
         int reads = 0;
         fault.point = FaultPoint::kErase;
         // At the limit of 100000 reads the delay comes to 10000050 ms, which still fits an int.
         if (!parseNumber(value, 10, 100000, reads)) {
             return false;
         }
         // N silent reads of 100 ms before the reply, in the middle of the next one.
         fault.delayMs = reads * 100 + 50;
         // Changes nothing but the delay, so it combines with a later erase fault instead of
         // replacing it. For N = 3 the reply comes after 350 ms, halfway through the fourth read.
         fault.detail = std::to_string(reads);
         return true;
     }},
    {"unplug-in-erase", false,
     [](const std::string&, bool hasValue, Fault& fault) {
         fault.point = FaultPoint::kErase;
         fault.times = 1;
         fault.handled = false;
         fault.unplug = FaultUnplug::kAtReply;
         // This fault takes no value, so even a bare "=" after the name is refused; hasValue is
         // what tells that from no "=" at all.
         return !hasValue;
     }},
    {"erase-code", false,
     [](const std::string& value, bool, Fault& fault) {
         unsigned code = 0;
         fault.point = FaultPoint::kErase;
         fault.handled = false;
         fault.reply = FaultReply::kBytes;
         // Code 0 is refused because this fault stands for a failure, and handled is false to
         // match: the erase is reported as failed and does not take effect.
         if (!parseNumber(value, 16, 0xFFFFFFFFu, code) || code == 0) {
             return false;
         }
         fault.bytes = statusReply(code);
         return true;
     }},
    {"record-code", true,
     [](const std::string& value, bool, Fault& fault) {
         std::size_t colon = value.find(':');
         unsigned code = kDefaultFaultCode;
         fault.handled = false;
         fault.reply = FaultReply::kBytes;
         // Without a colon, substr(0, npos) is the whole value and code keeps its default. "4:1F"
         // makes data record 4 fail with 0x1F, while "4" makes it fail with 0x10.
         bool ok = onDataRecord(value.substr(0, colon), fault) &&
                   (colon == std::string::npos ||
                    (parseNumber(value.substr(colon + 1), 16, 0xFFFFFFFFu, code) && code != 0));
         fault.bytes = statusReply(code);
         return ok;
     }},
    {"no-reply", true,
     [](const std::string& value, bool, Fault& fault) {
         // handled keeps its default of true, so the record still takes effect and only its answer
         // is lost.
         fault.reply = FaultReply::kNone;
         return onDataRecord(value, fault);
     }},
    {"garbage-reply", true,
     [](const std::string& value, bool, Fault& fault) {
         fault.reply = FaultReply::kBytes;
         fault.bytes = kGarbageReply;
         return onDataRecord(value, fault);
     }},
    // "WHAT:HEX": WHAT is ati, tbi or a data record's number K.
    {"forged-reply", true,
     [](const std::string& value, bool, Fault& fault) {
         std::size_t colon = value.find(':');
         if (colon == std::string::npos) {
             return false;
         }
         std::string what = value.substr(0, colon);
         fault.reply = FaultReply::kBytes;
         // These two leave record at 0, so it is the point that keeps a forged "ati" and a forged
         // "tbi" apart when parseFault looks for a duplicate.
         if (what == "ati" || what == "tbi") {
             fault.point = what == "ati" ? FaultPoint::kAti : FaultPoint::kTbi;
             fault.detail = what;
         } else if (!onDataRecord(what, fault)) {
             return false;
         }
         return parseHexBytes(value.substr(colon + 1), fault.bytes);
     }},
    {"ati-short", false,
     [](const std::string&, bool hasValue, Fault& fault) {
         fault.point = FaultPoint::kAti;
         fault.reply = FaultReply::kWithVersion;
         fault.bytes = "VW ";
         // Only the first nine characters of the version are sent, so a longer one arrives cut
         // off.
         fault.versionChars = 9;
         return !hasValue;
     }},
    {"ati-no-marker", false,
     [](const std::string&, bool hasValue, Fault& fault) {
         fault.point = FaultPoint::kAti;
         fault.reply = FaultReply::kWithVersion;
         // versionChars stays at npos, so the version follows in full. The std::string is needed
         // because an array and a literal cannot be added.
         fault.bytes = std::string(kMainBanner) + "firmware ";
         return !hasValue;
     }},
    {"never-boot", false,
     [](const std::string&, bool hasValue, Fault& fault) {
         fault.point = FaultPoint::kAtx;
         // The restart still takes the device away, but it does not come back as the bootloader.
         fault.replug = false;
         return !hasValue;
     }},
};

const FaultName* findFault(const std::string& name)
{
    for (const FaultName& row : kFaultNames) {
        if (name == row.name) {
            return &row;
        }
    }
    return nullptr;
}

// Adds the fault of "NAME[=VALUE]" to faults, kept in the table's order; false
// when there is no such fault (why says so) or its value is bad.
bool parseFault(const std::string& text, std::vector<Fault>& faults, std::string& why)
{
    std::size_t eq = text.find('=');
    std::string name = text.substr(0, eq);
    // The split is at the first "=", so the value itself may contain more of them.
    std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
    const FaultName* row = findFault(name);
    if (!row) {
        why = "no such fault";
        return false;
    }
    Fault fault;
    fault.name = row->name;
    // The fault is built in a local, so a bad value leaves the list as it was. why is not set in
    // this case.
    if (!row->make(value, eq != std::string::npos, fault)) {
        return false;
    }
    // Decides whether the new fault replaces an earlier one. "no-reply=2" and "no-reply=5" both
    // stay, but a second "unplug-at" takes the place of the first even for another record.
    auto same = [&](const Fault& other) {
        return other.name == fault.name &&
               (!row->perRecord || (other.point == fault.point && other.record == fault.record));
    };
    auto given = std::find_if(faults.begin(), faults.end(), same);
    if (given != faults.end()) {
        *given = fault;
        return true;
    }
    // Inserts before the first fault whose row comes later in the table. With "no-reply=4" given
    // before "record-code=4", record-code still ends up first and is the one that acts on record
    // 4. Faults of the same name keep the order they were given in. findFault cannot return null
    // here, as the names in the list came from the table.
    auto later = std::find_if(faults.begin(), faults.end(),
                              [&](const Fault& other) { return findFault(other.name) > row; });
    faults.insert(later, fault);
    return true;
}

bool isDecimal(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

// Accepts a decimal number, a dash, then one or more decimal numbers joined by dots, such as "1-2"
// or "1-4.3".
bool isUsbPortPath(const std::string& text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || !isDecimal(text.substr(0, dash))) {
        return false;
    }
    for (std::size_t start = dash + 1;;) {
        const std::size_t dot = text.find('.', start);
        // A trailing dash or dot leaves start at the end of the text, where substr gives an empty
        // string and isDecimal refuses it: "1-" and "1-2." both fail. A second dash fails as a
        // character that is no digit.
        if (!isDecimal(text.substr(start, dot == std::string::npos ? dot : dot - start))) {
            return false;
        }
        if (dot == std::string::npos) {
            return true;
        }
        start = dot + 1;
    }
}

namespace {

// A number option's value into field: in base, up to limit.
template <typename Number>
platform::TakeValue numberInto(Number& field, int base, unsigned long long limit, const char* wants)
{
    // Holds a reference to the field, so the field must outlive the command line object that keeps
    // this reader.
    return [&field, base, limit, wants](const std::string& value, std::string& why) {
        why = wants;
        return parseNumber(value, base, limit, field);
    };
}

// A text option's value into field, when good says it is.
platform::TakeValue checkedInto(std::string& field, bool (*good)(const std::string&),
                                const char* wants)
{
    return [&field, good, wants](const std::string& value, std::string& why) {
        why = wants;
        // Stored before it is checked, so after a failure the field holds the refused text and the
        // options are not to be used.
        field = value;
        return good(value);
    };
}

bool isOneLine(const std::string& text)
{
    return !text.empty() && text.find_first_of("\r\n") == std::string::npos;
}

// As the kernel's serial attribute shows it: one line of printable text.
bool isPrintable(const std::string& text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would
        // otherwise be negative and fail the comparison.
        return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
    });
}

}  // namespace

bool parseSimOptions(int argc, char** argv, SimOptions& options, std::string& error)
{
    // The defaults go in before the options are read, so that --main-pid and --boot-pid can
    // override them.
    options.mainPid = kMainProductId;
    options.bootPid = kBootloaderProductId;
    const char* const upTo600000 = "a number up to 600000";
    platform::CommandLine line;
    line.addOption({"--start"}, [&options](const std::string& value, std::string& why) {
        why = "main or boot";
        options.startBoot = value == "boot";
        return value == "main" || value == "boot";
    });
    line.addOption({"--version"}, checkedInto(options.version, isOneLine, "one line of text"));
    line.addOption({"--version-after"},
                   checkedInto(options.versionAfter, isOneLine, "one line of text"));
    line.addText({"--sysfs"}, options.sysfsDir);
    line.addOption({"--usb-port"}, checkedInto(options.usbPort, isUsbPortPath, "a USB port path"));
    line.addOption({"--boot-usb-port"},
                   checkedInto(options.bootUsbPort, isUsbPortPath, "a USB port path"));
    line.addOption({"--serial"}, checkedInto(options.serial, isPrintable, "printable text"));
    line.addText({"--main-link"}, options.mainLink);
    line.addText({"--boot-link"}, options.bootLink);
    line.addOption({"--main-pid"}, numberInto(options.mainPid, 16, 0xFFFF, "hex up to FFFF"));
    line.addOption({"--boot-pid"}, numberInto(options.bootPid, 16, 0xFFFF, "hex up to FFFF"));
    line.addOption({"--erase-ms"}, numberInto(options.eraseMs, 10, 600000, upTo600000));
    line.addOption({"--record-ms"}, numberInto(options.recordMs, 10, 600000, upTo600000));
    line.addOption({"--reenum-ms"}, numberInto(options.reenumMs, 10, 600000, upTo600000));
    line.addOption({"--flash-size"}, [&options](const std::string& value, std::string& why) {
        unsigned long long size = 0;
        why = "a number from 1 to 0x10000000";
        // Zero gets its own test because readUnsigned is given only an upper limit.
        if (!platform::readUnsigned(value, 0, 0x10000000ull, size) || size == 0) {
            return false;
        }
        options.flashSize = size;
        return true;
    });
    line.addText({"--image"}, options.imagePath);
    line.addText({"--log"}, options.logPath);
    line.addSwitch({"--stay"}, options.stay);
    line.addOption({"--linger-ms"}, numberInto(options.lingerMs, 10, 600000, upTo600000));
    line.addOption(
        {"--hook"},
        checkedInto(
            options.hook, [](const std::string& value) { return !value.empty(); }, "a program"));
    line.addOption({"--fault"}, [&options](const std::string& value, std::string& why) {
        return parseFault(value, options.faults, why);
    });
    const platform::CommandLine::Read read =
        line.read(std::vector<std::string>(argv, argv + argc), error);
    options.help = read == platform::CommandLine::Read::kHelp;
    if (read == platform::CommandLine::Read::kBad) {
        return false;
    }
    // Compared only after everything is read, which also catches one option set to the other's
    // default. A request for help skips this and returns true with options.help set, so the caller
    // has to look at help first.
    if (!options.help && options.mainPid == options.bootPid) {
        error = "--main-pid and --boot-pid must differ";
        return false;
    }
    return true;
}

}  // namespace sim
