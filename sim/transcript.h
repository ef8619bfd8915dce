// The simulator's transcript (--log): one line per event, after the time it
// happened at.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>

namespace sim {

// A steady clock's time in seconds with microseconds: "1274.044558".
std::string stamp(std::chrono::steady_clock::time_point when);

class Transcript {
public:
    Transcript() = default;
    Transcript(const Transcript&) = delete;
    Transcript& operator=(const Transcript&) = delete;
    ~Transcript();

    // Starts the file at path, line-buffered; false when it cannot be written.
    bool open(const std::string& path);
    // Nothing when not open.
    void write(const std::string& line, std::chrono::steady_clock::time_point when);

private:
    std::FILE* file_ = nullptr;
};

}  // namespace sim
