// The permission hint on POSIX systems: the udev rule, and the port's group
// when joining it would help.
#include "wingload/hints.h"

#include <grp.h>
#include <sys/stat.h>

#include <cstdio>

namespace wingload {

void warnInaccessiblePorts(const std::vector<std::string>& ports, std::set<std::string>& warned)
{
    for (const std::string& port : ports) {
        if (!warned.insert(port).second) {
            continue;
        }
        std::fprintf(stderr, "wingload: %s: permission denied.\n", port.c_str());
        std::fprintf(stderr,
                     "  Install the udev rule (60-voltwing.rules) and plug the device in again");
        // Joining the port's group helps only when that group may read and write
        // it, and root's group is not one to join.
        struct stat info;
        const group* owner = nullptr;
        if (stat(port.c_str(), &info) == 0 && info.st_gid != 0 &&
            (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
            owner = getgrgid(info.st_gid);
        }
        if (owner) {
            std::fprintf(
                stderr,
                ",\n  or join the port's group: sudo usermod -aG %s $USER (then log in again)",
                owner->gr_name);
        }
        std::fprintf(stderr, ".\n");
    }
}

}  // namespace wingload
