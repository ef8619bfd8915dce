// The times at which a run of read-loop pauses end. Pauses that follow one
// another keep to a grid from the first one's start, so the time the system
// adds to each wake-up is paid once per run instead of once per pause.
#pragma once

#include <cstdint>

namespace serial {

class PauseGrid {
public:
    // How far a pause may start from the last one's due time and still follow it:
    // late by the system's wake-up delay, or early by a sleep rounded to whole
    // milliseconds (Win32) or a wait that a signal cut short (POSIX). Either way
    // the next pause keeps the grid, so the run's pauses add up to what they asked.
    static constexpr std::int64_t kChainSlackUs = 2000;

    // When the pause that starts at nowUs and asks for ms is due to end (microseconds
    // on the caller's steady clock).
    std::int64_t due(std::int64_t nowUs, int ms);

    // The last pause was ended by input: the next one starts a grid of its own.
    void restart();

private:
    bool chained_ = false;
    std::int64_t dueUs_ = 0;
};

}  // namespace serial
