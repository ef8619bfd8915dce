// Which USB locations get an update: once per plug-in, one run at a time each.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace station {

// A location whose update ended is armed again once no port has been listed
// there for this long: longer than a device's re-enumeration after its update
// (bootloader gone, main firmware not there yet), which is no unplug.
constexpr std::int64_t kUnpluggedAfterMs = 3000;

class Arming {
public:
    // Takes in one search: present holds every location with a port listed now.
    // Returns the armed locations among them, in order, now taken as running;
    // none while starting is false.
    std::vector<std::string> poll(const std::set<std::string>& present, std::int64_t now,
                                  bool starting, std::size_t most);

    // The update at location ended. unplugged: its device went away during it,
    // so the location is armed again as soon as a search has not listed it.
    void ended(const std::string& location, bool unplugged, std::int64_t now);

    bool running(const std::string& location) const;

    // The update at location ended with its device there (no unplug), and the
    // location is not armed again yet.
    bool finished(const std::string& location) const;

private:
    enum class State { kRunning, kEnded, kUnplugged };
    struct Slot {
        State state = State::kRunning;
        std::int64_t absentSince = -1;  // -1: listed at the last search
    };
    std::map<std::string, Slot> slots_;  // an armed location has no slot
};

}  // namespace station
