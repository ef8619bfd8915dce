// Command line of voltwing-sim: the device's settings and faults, and where
// the shell plugs it in and what it writes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim/fault.h"

namespace sim {

struct SimOptions {
    bool startBoot = false;
    std::string version = "2.00.0000";
    // With stay: the version reported after an update; empty: the one the
    // written image names, or version when it names none.
    std::string versionAfter;
    std::string sysfsDir;
    // The USB port the device is plugged into (1-1.3), which names its directory
    // in the sysfs tree across its re-plugs; empty: one of this process's own.
    std::string usbPort;
    // Where the bootloader is plugged in instead, as when a virtual machine's
    // pass-through hands it in at another port; empty: usbPort.
    std::string bootUsbPort;
    // The USB serial number the device reports, in its main firmware and its
    // bootloader alike (the sysfs serial attribute); empty: none.
    std::string serial;
    std::string mainLink;
    std::string bootLink;
    std::string imagePath;
    std::string logPath;
    std::string hook;  // run at each plug-in and before each unplug (publish.h)
    unsigned mainPid = 0;
    unsigned bootPid = 0;
    int eraseMs = 800;
    int recordMs = 1;
    int reenumMs = 1500;
    // After "tbx\n": the bootloader's port stays, taking nothing in, until this
    // long after the next bytes that reach it (a host that still finds it
    // listed); 0: the device goes at once.
    int lingerMs = 0;
    std::size_t flashSize = 1 << 20;
    bool stay = false;
    bool help = false;  // --help: print the usage and exit
    // --fault, in the order they act in at a point of the dialogue (fault.h).
    std::vector<Fault> faults;
};

extern const char kSimUsage[];

// Fills options from the command line; false with error set on a bad option.
bool parseSimOptions(int argc, char** argv, SimOptions& options, std::string& error);

// True for a USB port path as the kernel names a device by it: the bus number,
// "-", and the port numbers from the root hub down joined by "." (1-1.3).
bool isUsbPortPath(const std::string& text);

}  // namespace sim
