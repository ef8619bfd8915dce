// The station's log: JSON lines appended and each on disk before the next
// step, from any thread; and, read back at the start, the updates that an
// earlier station began and never ended.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace station {

// A log line's fields as read back: each name with its value's JSON text, in order.
class LogFields {
public:
    // False when line is no flat JSON object (arrays of plain values allowed).
    bool parse(const std::string& line);
    const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }
    // A field's JSON text; nullptr when the line has none.
    const std::string* json(const std::string& name) const;
    // A string field's text, decoded; empty when it is missing or no string.
    std::string text(const std::string& name) const;
    // The strings of an array field, decoded; empty when it is missing or no array.
    std::vector<std::string> texts(const std::string& name) const;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// The updates that path's lines begin ("event":"begun") and that no later line
// ends (one with a "result", at the same location), in the order they began.
// None when the file cannot be read.
std::vector<LogFields> unendedUpdates(const std::string& path);

class LogFile {
public:
    LogFile() = default;
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Appends to path, never truncating it; "-" is standard output. A last line
    // that a power cut left without its line end gets one. False, with the
    // reason in error, when the file cannot be opened.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return file_ != nullptr; }
    // Appends line and its line end; returns once it is on disk.
    void write(const std::string& line);
    // The same for the line that make returns, made while no other line is
    // written: what it reads cannot change before its line is in. An empty
    // line is not written.
    void writeMade(const std::function<std::string()>& make);

private:
    std::mutex lock_;
    std::FILE* file_ = nullptr;
    bool own_ = false;
};

}  // namespace station
