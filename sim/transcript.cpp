/*
 * Turns steady-clock times into text and puts one in front of each line written to the file, which
 * the object holds from a successful open() until its destructor.
 */
#include "sim/transcript.h"

namespace sim {

std::string stamp(std::chrono::steady_clock::time_point when)
{
    using std::chrono::microseconds;
    long long us = std::chrono::duration_cast<microseconds>(when.time_since_epoch()).count();
    char text[32];
    // Zero-padding keeps the fraction at six digits: 5000042 us gives "5.000042", not "5.42".
    std::snprintf(text, sizeof text, "%lld.%06lld", us / 1000000, us % 1000000);
    return text;
}

Transcript::~Transcript()
{
    if (file_) {
        std::fclose(file_);
    }
}

bool Transcript::open(const std::string& path)
{
    file_ = std::fopen(path.c_str(), "w");
    if (file_) {
        setvbuf(file_, nullptr, _IOLBF, 0);
    }
    return file_ != nullptr;
}

void Transcript::write(const std::string& line, std::chrono::steady_clock::time_point when)
{
    if (file_) {
        std::fprintf(file_, "%s %s\n", stamp(when).c_str(), line.c_str());
    }
}

}  // namespace sim
