#include "sim/options.h"

#include <cerrno>
#include <cstdlib>

#include "wingload_config.h"

namespace sim {

const char kSimUsage[] =
    "usage: voltwing-sim [--start main|boot] [--version TEXT] [--sysfs DIR] [--usb-port PATH]\n"
    "                    [--boot-usb-port PATH] [--main-link PATH] [--boot-link PATH]\n"
    "                    [--main-pid HEX] [--boot-pid HEX] [--erase-ms N] [--record-ms N]\n"
    "                    [--reenum-ms N] [--flash-size N] [--image FILE] [--log FILE] [--stay]\n"
    "                    [--hook PROGRAM] [--fault NAME[=VALUE]]...\n"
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

// "WHAT:HEX": WHAT is ati, tbi or a data record's number K.
bool parseForgedReply(const std::string& value, SimFaults& faults)
{
    std::size_t colon = value.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string what = value.substr(0, colon);
    unsigned record = 0;
    if (what != "ati" && what != "tbi") {
        if (!parseNumber(what, 10, 0xFFFFFFFFu, record) || record == 0) {
            return false;
        }
        what = std::to_string(record);
    }
    return parseHexBytes(value.substr(colon + 1), faults.forgedReplies[what]);
}

bool parseFault(const std::string& text, SimFaults& faults, std::string& error)
{
    std::size_t eq = text.find('=');
    std::string name = text.substr(0, eq);
    std::string value = eq == std::string::npos ? "" : text.substr(eq + 1);
    bool hasValue = eq != std::string::npos;
    bool ok = true;
    unsigned record = 0;
    if (name == "ati-no-marker" || name == "ati-short" || name == "never-boot" ||
        name == "unplug-in-erase") {
        ok = !hasValue;
        (name == "ati-no-marker" ? faults.atiNoMarker
         : name == "ati-short"   ? faults.atiShort
         : name == "never-boot"  ? faults.neverBoot
                                 : faults.unplugInErase) = true;
    } else if (name == "erase-code") {
        ok = parseNumber(value, 16, 0xFFFFFFFFu, faults.eraseCode) && faults.eraseCode != 0;
        faults.eraseFails = true;
    } else if (name == "record-code") {
        std::size_t colon = value.find(':');
        unsigned code = kDefaultFaultCode;
        ok = parseNumber(value.substr(0, colon), 10, 0xFFFFFFFFu, record) && record > 0 &&
             (colon == std::string::npos ||
              (parseNumber(value.substr(colon + 1), 16, 0xFFFFFFFFu, code) && code != 0));
        faults.recordCodes[record] = code;
    } else if (name == "no-reply" || name == "garbage-reply") {
        ok = parseNumber(value, 10, 0xFFFFFFFFu, record) && record > 0;
        (name == "no-reply" ? faults.noReply : faults.garbageReply).insert(record);
    } else if (name == "tbi-silent") {
        ok = parseNumber(value, 10, 1000000, faults.tbiSilent);
    } else if (name == "slow-erase") {
        ok = parseNumber(value, 10, 100000, faults.slowErase);
    } else if (name == "forged-reply") {
        ok = parseForgedReply(value, faults);
    } else if (name == "unplug-at") {
        ok = parseNumber(value, 10, 0xFFFFFFFFu, faults.unplugAt) && faults.unplugAt > 0;
    } else {
        error = "unknown fault: " + name;
        return false;
    }
    if (!ok) {
        error = "bad value for fault " + name + ": '" + value + "'";
    }
    return ok;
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
