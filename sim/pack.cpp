#include "sim/pack.h"

#include <algorithm>

#include "run/flash_file.h"
#include "sim/record.h"

namespace sim {

// The updater reads a record line into kRecordTextSize bytes with its terminating
// zero: the longest record (header, payload and checksum in hex digits, and
// "\r\n") must fit, and one byte more of payload must not.
constexpr std::size_t longestRecordLine(std::size_t payload)
{
    return (kRecordHeaderSize + payload + 1) * 2 + 2;
}
static_assert(longestRecordLine(kPackMaxRecordSize) < std::size_t(run::kRecordTextSize),
              "the largest record size gives lines the updater would cut");
static_assert(longestRecordLine(kPackMaxRecordSize + 1) >= std::size_t(run::kRecordTextSize),
              "the largest record size could be larger");

namespace {

// Longest version text the updater reads whole: its line, line end included,
// with the terminating zero.
std::size_t maxVersionLength(bool crlf)
{
    return std::size_t(run::kVersionLineSize) - 1 - (crlf ? 2 : 1);
}

}  // namespace

std::string packImage(const std::vector<std::uint8_t>& image, const PackOptions& options,
                      std::string& error)
{
    if (options.version.empty() || options.version.find_first_of("\r\n") != std::string::npos) {
        error = "the version must be one non-empty line";
        return "";
    }
    if (options.version.size() > maxVersionLength(options.crlf)) {
        error = "the version is longer than " + std::to_string(maxVersionLength(options.crlf)) +
                " characters; the updater would cut its line";
        return "";
    }
    if (options.recordSize < 1 || options.recordSize > kPackMaxRecordSize) {
        error = "the record size must be 1 to " + std::to_string(kPackMaxRecordSize);
        return "";
    }
    if (std::uint64_t(options.address) + image.size() > 0x100000000ull) {
        error = "the image does not fit below 4 GiB at that address";
        return "";
    }
    const char* lineEnd = options.crlf ? "\r\n" : "\n";
    std::string text = options.version + lineEnd;

    // The erase record clears the flash from its address to the end.
    Record erase;
    erase.type = kRecordErase;
    erase.address = options.address;
    text += toHex(encodeRecord(erase)) + lineEnd;

    for (std::size_t offset = 0; offset < image.size(); offset += options.recordSize) {
        std::size_t count = std::min(options.recordSize, image.size() - offset);
        Record data;
        data.type = kRecordData;
        data.address = options.address + static_cast<std::uint32_t>(offset);
        data.payload.assign(image.begin() + offset, image.begin() + offset + count);
        text += toHex(encodeRecord(data)) + lineEnd;
    }
    return text;
}

}  // namespace sim
