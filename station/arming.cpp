/*
 * Keeps a slot for each location that was given an update and is not armed again; one without a
 * slot may start. poll() creates slots as running, ended() marks them ended or unplugged, and a
 * later poll() erases them once the port is gone.
 */
#include "station/arming.h"

namespace station {

std::vector<std::string> Arming::poll(const std::set<std::string>& present, std::int64_t now,
                                      bool starting, std::size_t most)
{
    // Runs even when starting is false, so that absences are still timed.
    for (auto slot = slots_.begin(); slot != slots_.end();) {
        Slot& s = slot->second;
        const bool listed = present.count(slot->first) > 0;
        if (s.state == State::kRunning) {
            ++slot;
            continue;
        }
        if (listed) {
            s.absentSince = -1;
            ++slot;
            continue;
        }
        if (s.absentSince < 0) {
            s.absentSince = now;
        }
        // First missed at 10000, an ended slot goes at the first poll from 13000 on; an unplugged
        // one goes at once.
        if (s.state == State::kUnplugged || now - s.absentSince >= kUnpluggedAfterMs) {
            slot = slots_.erase(slot);
        } else {
            ++slot;
        }
    }
    std::vector<std::string> start;
    if (!starting) {
        return start;
    }
    for (const std::string& location : present) {
        // Locations past the limit get no slot, so a later poll can still start them.
        if (start.size() >= most) {
            break;
        }
        if (slots_.count(location) == 0) {
            slots_[location] = Slot();
            start.push_back(location);
        }
    }
    return start;
}

void Arming::ended(const std::string& location, bool unplugged, std::int64_t)
{
    auto slot = slots_.find(location);
    if (slot == slots_.end()) {
        return;
    }
    slot->second.state = unplugged ? State::kUnplugged : State::kEnded;
    slot->second.absentSince = -1;
}

bool Arming::running(const std::string& location) const
{
    auto slot = slots_.find(location);
    return slot != slots_.end() && slot->second.state == State::kRunning;
}

bool Arming::finished(const std::string& location) const
{
    auto slot = slots_.find(location);
    return slot != slots_.end() && slot->second.state == State::kEnded;
}

}  // namespace station
