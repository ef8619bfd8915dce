// Turns a binary image into a flash file: version line, erase record, data records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The updater reads the version line into 20 bytes and a record line into 8800,
// so a record's text (hex digits and line end) must stay within 8799 characters.
constexpr std::size_t kPackMaxRecordSize = 4390;
constexpr std::size_t kPackDefaultRecordSize = 1024;

struct PackOptions {
    std::string version;
    std::size_t recordSize = kPackDefaultRecordSize;
    bool crlf = false;
    std::uint32_t address = 0;
};

// The flash file's text, or empty with error set when the options do not fit.
std::string packImage(const std::vector<std::uint8_t>& image, const PackOptions& options,
                      std::string& error);

}  // namespace sim
