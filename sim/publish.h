// Makes the simulated device visible: a USB device in a fake sysfs tree and
// symlinks to the pseudo-terminal (for Wine's dosdevices).
#pragma once

#include <string>
#include <vector>

namespace sim {

struct SysfsEntry {
    std::string classLink;  // <root>/class/tty/<tty name>, the entry a search finds
    std::string deviceDir;  // <root>/devices/<USB port>, such as <root>/devices/1-1.3
};

// The USB port of a simulator that names none: 1-<process id>, its own among
// the simulators sharing a tree.
std::string defaultUsbPort();

// Builds the device tree first and renames the class/tty link into place last,
// so a search sees either the whole entry or none of it. The USB device's
// directory is named by its port, as the kernel names it: the same at every
// plug-in at that port, whatever the product id. A port whose directory exists
// already (another device plugged in there) fails. A serial number, when not
// empty, goes in the device directory's serial attribute.
bool publishSysfs(const std::string& root, const std::string& usbPort, unsigned vendorId,
                  unsigned productId, const std::string& serial, const std::string& ptsName,
                  SysfsEntry& entry, std::string& error);

// Removes the class/tty link first, then the device tree.
void withdrawSysfs(SysfsEntry& entry);

// Points path at target, atomically (temporary name, then rename).
bool publishLink(const std::string& path, const std::string& target, std::string& error);
void withdrawLink(const std::string& path);

// Runs program with args and waits for it: the simulator's plug-in and unplug
// hook, which lets a harness attach or detach an emulated USB device while the
// pseudo-terminal is still open. False, with error, unless it exits with 0.
bool runHook(const std::string& program, const std::vector<std::string>& args, std::string& error);

}  // namespace sim
