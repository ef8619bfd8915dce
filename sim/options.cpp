#include "sim/options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "sim/device.h"
#include "wingload_config.h"

namespace sim {

const char kSimUsage[] =
    "usage: voltwing-sim [--start main|boot] [--version TEXT] [--sysfs DIR] [--usb-port PATH]\n"
    "                    [--boot-usb-port PATH] [--serial TEXT] [--main-link PATH]\n"
    "                    [--boot-link PATH] [--main-pid HEX] [--boot-pid HEX] [--erase-ms N]\n"
    "                    [--record-ms N] [--reenum-ms N] [--flash-size N] [--image FILE]\n"
    "                    [--log FILE] [--stay] [--linger-ms N] [--hook PROGRAM]\n"
    "                    [--fault NAME[=VALUE]]...\n"
    "faults: erase-code=HEX record-code=K[:HEX] no-reply=K garbage-reply=K tbi-silent=N\n"
    "        ati-no-marker ati-short slow-erase=N unplug-at=K unplug-in-erase\n"
    "        never-boot forged-reply=WHAT:HEX\n";

namespace {

constexpr unsigned kDefaultFaultCode = 0x10;

bool parseUnsigned(const std::string& text, int base, unsigned long long limit,
                   unsigned long long& value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, base);
    return *end == '\0' && errno == 0 && value <= limit;
}

// Into an int or unsigned field; the limit keeps the value within its type.
template <typename Number>
bool parseNumber(const std::string& text, int base, unsigned long long limit, Number& out)
{
    unsigned long long value = 0;
    if (!parseUnsigned(text, base, limit, value)) {
        return false;
    }
    out = static_cast<Number>(value);
    return true;
}

// Pairs of hex digits, either case, as the bytes they stand for.
bool parseHexBytes(const std::string& text, std::string& bytes)
{
    if (text.empty() || text.size() % 2 != 0) {
        return false;
    }
    bytes.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned long long value = 0;
        if (!parseUnsigned(text.substr(i, 2), 16, 0xFF, value)) {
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
    if (!parseNumber(text, 10, 0xFFFFFFFFu, fault.record) || fault.record == 0) {
        return false;
    }
    fault.detail = std::to_string(fault.record);
    return true;
}

// A fault's value (after "=", when hasValue) into what the fault does; false
// when the value is bad.
using MakeFault = bool (*)(const std::string& value, bool hasValue, Fault& fault);

struct FaultName {
    const char* name;
    // One fault for each record or WHAT named; otherwise the last one given counts.
    bool perRecord;
    MakeFault make;
};

// The faults --fault takes, in the order they act in where several meet.
const FaultName kFaultNames[] = {
    {"tbi-silent", false,
     [](const std::string& value, bool, Fault& fault) {
         fault.point = FaultPoint::kTbi;
         fault.numbered = true;
         fault.reply = FaultReply::kNone;
         return parseNumber(value, 10, 1000000, fault.times);
     }},
    {"unplug-at", false,
     [](const std::string& value, bool, Fault& fault) {
         fault.times = 1;
         fault.handled = false;
         fault.unplug = FaultUnplug::kAtOnce;
         return onDataRecord(value, fault);
     }},
    {"slow-erase", false,
     [](const std::string& value, bool, Fault& fault) {
         int reads = 0;
         fault.point = FaultPoint::kErase;
         if (!parseNumber(value, 10, 100000, reads)) {
             return false;
         }
         // N silent reads of 100 ms before the reply, in the middle of the next one.
         fault.delayMs = reads * 100 + 50;
         fault.detail = std::to_string(reads);
         return true;
     }},
    {"unplug-in-erase", false,
     [](const std::string&, bool hasValue, Fault& fault) {
         fault.point = FaultPoint::kErase;
         fault.times = 1;
         fault.handled = false;
         fault.unplug = FaultUnplug::kAtReply;
         return !hasValue;
     }},
    {"erase-code", false,
     [](const std::string& value, bool, Fault& fault) {
         unsigned code = 0;
         fault.point = FaultPoint::kErase;
         fault.handled = false;
         fault.reply = FaultReply::kBytes;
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
         bool ok = onDataRecord(value.substr(0, colon), fault) &&
                   (colon == std::string::npos ||
                    (parseNumber(value.substr(colon + 1), 16, 0xFFFFFFFFu, code) && code != 0));
         fault.bytes = statusReply(code);
         return ok;
     }},
    {"no-reply", true,
     [](const std::string& value, bool, Fault& fault) {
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
         fault.versionChars = 9;
         return !hasValue;
     }},
    {"ati-no-marker", false,
     [](const std::string&, bool hasValue, Fault& fault) {
         fault.point = FaultPoint::kAti;
         fault.reply = FaultReply::kWithVersion;
         fault.bytes = std::string(kMainBanner) + "firmware ";
         return !hasValue;
     }},
    {"never-boot", false,
     [](const std::string&, bool hasValue, Fault& fault) {
         fault.point = FaultPoint::kAtx;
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

// Adds the fault of "NAME[=VALUE]" to faults, kept in the table's order.
bool parseFault(const std::string& text, std::vector<Fault>& faults, std::string& error)
{
    std::size_t eq = text.find('=');
    std::string name = text.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
    const FaultName* row = findFault(name);
    if (!row) {
        error = "unknown fault: " + name;
        return false;
    }
    Fault fault;
    fault.name = row->name;
    if (!row->make(value, eq != std::string::npos, fault)) {
        error = "bad value for fault " + name + ": '" + value + "'";
        return false;
    }
    auto same = [&](const Fault& other) {
        return other.name == fault.name &&
               (!row->perRecord || (other.point == fault.point && other.record == fault.record));
    };
    auto given = std::find_if(faults.begin(), faults.end(), same);
    if (given != faults.end()) {
        *given = fault;
        return true;
    }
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

bool isUsbPortPath(const std::string& text)
{
    const std::size_t dash = text.find('-');
    if (dash == std::string::npos || !isDecimal(text.substr(0, dash))) {
        return false;
    }
    for (std::size_t start = dash + 1;;) {
        const std::size_t dot = text.find('.', start);
        if (!isDecimal(text.substr(start, dot == std::string::npos ? dot : dot - start))) {
            return false;
        }
        if (dot == std::string::npos) {
            return true;
        }
        start = dot + 1;
    }
}

bool parseSimOptions(int argc, char** argv, SimOptions& options, std::string& error)
{
    options.mainPid = kMainProductId;
    options.bootPid = kBootloaderProductId;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--stay" || arg == "--help") {
            (arg == "--stay" ? options.stay : options.help) = true;
            continue;
        }
        if (arg.rfind("--", 0) != 0) {
            error = "unexpected argument: " + arg;
            return false;
        }
        if (i + 1 >= argc) {
            error = "missing value for " + arg;
            return false;
        }
        std::string value = argv[++i];
        bool ok = true;
        unsigned long long size = 0;
        if (arg == "--start") {
            ok = value == "main" || value == "boot";
            options.startBoot = value == "boot";
        } else if (arg == "--version") {
            ok = !value.empty() && value.find_first_of("\r\n") == std::string::npos;
            options.version = value;
        } else if (arg == "--sysfs") {
            options.sysfsDir = value;
        } else if (arg == "--usb-port") {
            ok = isUsbPortPath(value);
            options.usbPort = value;
        } else if (arg == "--boot-usb-port") {
            ok = isUsbPortPath(value);
            options.bootUsbPort = value;
        } else if (arg == "--serial") {
            // As the kernel's serial attribute shows it: one line of printable text.
            ok = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
            });
            options.serial = value;
        } else if (arg == "--main-link") {
            options.mainLink = value;
        } else if (arg == "--boot-link") {
            options.bootLink = value;
        } else if (arg == "--hook") {
            ok = !value.empty();
            options.hook = value;
        } else if (arg == "--image") {
            options.imagePath = value;
        } else if (arg == "--log") {
            options.logPath = value;
        } else if (arg == "--main-pid" || arg == "--boot-pid") {
            ok = parseNumber(value, 16, 0xFFFF,
                             arg == "--main-pid" ? options.mainPid : options.bootPid);
        } else if (arg == "--erase-ms") {
            ok = parseNumber(value, 10, 600000, options.eraseMs);
        } else if (arg == "--record-ms") {
            ok = parseNumber(value, 10, 600000, options.recordMs);
        } else if (arg == "--reenum-ms") {
            ok = parseNumber(value, 10, 600000, options.reenumMs);
        } else if (arg == "--linger-ms") {
            ok = parseNumber(value, 10, 600000, options.lingerMs);
        } else if (arg == "--flash-size") {
            ok = parseUnsigned(value, 0, 0x10000000ull, size) && size > 0;
            options.flashSize = size;
        } else if (arg == "--fault") {
            if (!parseFault(value, options.faults, error)) {
                return false;
            }
        } else {
            error = "unknown option: " + arg;
            return false;
        }
        if (!ok) {
            error = "bad value for " + arg + ": '" + value + "'";
            return false;
        }
    }
    if (options.mainPid == options.bootPid) {
        error = "--main-pid and --boot-pid must differ";
        return false;
    }
    return true;
}

}  // namespace sim
