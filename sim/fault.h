// A misbehaviour of the simulated device, as data: where in the dialogue it
// acts and what differs from the usual when it does. The device has one way of
// carrying out each field; the command line's fault names fill them (options.cpp).
#pragma once

#include <cstddef>
#include <string>

namespace sim {

// Where a fault acts.
enum class FaultPoint {
    kAti,    // "ati\n" to the main firmware
    kAtx,    // "atx\n": the restart into the bootloader
    kTbi,    // "tbi\n" to the bootloader
    kErase,  // a well-formed erase record (a bad one gets its failure code)
    kData,   // a data record, good or bad
};

enum class FaultReply {
    kUsual,
    kNone,         // nothing is sent
    kBytes,        // bytes is sent instead
    kWithVersion,  // bytes, the first versionChars of the version, "\r\n"
};

enum class FaultUnplug {
    kNo,
    kAtOnce,   // the device unplugs instead of answering
    kAtReply,  // the device unplugs when its reply would be due
};

constexpr unsigned kEveryTime = ~0u;

// At each point the faults act in the order of the device's list: every one
// that only changes the reply's delay, and the first one that changes more.
struct Fault {
    // The transcript's "fault <name>[ <detail>][ <times acted>]".
    std::string name;
    std::string detail;
    bool numbered = false;
    FaultPoint point = FaultPoint::kData;
    unsigned record = 0;          // kData: only data record K of a session; 0: every one
    unsigned times = kEveryTime;  // acts at most N times in the process

    // What differs when it acts.
    int delayMs = -1;  // the reply's delay; -1: the usual one
    FaultReply reply = FaultReply::kUsual;
    std::string bytes;
    std::size_t versionChars = std::string::npos;
    bool handled = true;  // the erase or record still takes effect
    FaultUnplug unplug = FaultUnplug::kNo;
    bool replug = true;  // after an unplug the device comes back after --reenum-ms
};

}  // namespace sim
