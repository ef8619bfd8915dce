#include "sim/transcript.h"

namespace sim {

std::string quote(const std::string& bytes, std::size_t limit)
{
    std::string text = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    if (bytes.size() > limit) {
        text += "...";
    }
    return text + "\"";
}

std::string stamp(std::chrono::steady_clock::time_point when)
{
    using std::chrono::microseconds;
    long long us = std::chrono::duration_cast<microseconds>(when.time_since_epoch()).count();
    char text[32];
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
