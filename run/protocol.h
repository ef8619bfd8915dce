// What the device speaks: the link's rate, the commands' idle times, the
// markers its replies carry and the grammar of its status replies.
#pragma once

#include <cstdint>
#include <string>

#include "run/reply_buffer.h"

namespace run {

// Idle times (ms) after which a reply is taken as complete.
constexpr std::int32_t kCommandIdleMs = 300;
constexpr std::int32_t kEraseIdleMs = 100;
constexpr std::int32_t kRecordIdleMs = 50;
constexpr int kEraseRetries = 500;

constexpr std::uint32_t kUpdateBaudRate = 115200;
constexpr char kVersionMarker[] = "main code version : ";
constexpr std::uint32_t kVersionMarkerLength = sizeof(kVersionMarker) - 1;
constexpr std::uint32_t kVersionLength = 9;
constexpr char kBootloaderMarker[] = "bootloader";
constexpr std::uint32_t kBootloaderMarkerLength = sizeof(kBootloaderMarker) - 1;

struct StatusReply {
    bool valid = false;
    std::uint32_t code = 0;  // 0 is success
};

// "tro..." is success; "tre <hex>" carries a code; anything else is invalid.
StatusReply parseStatusReply(const char* text);

// The smallest index where pattern (m bytes) stands in data (n bytes), or -1.
long findBytes(const std::uint8_t* data, std::uint32_t n, const char* pattern, std::uint32_t m);

// The version reply's marker, or -1 when the reply is too short or has none.
long findVersionMarker(const ReplyBuffer& reply);

// True when the file's version line is newer than the device's version, which
// starts right after the marker at markerAt. Bytes past the end of either
// buffer compare as zero.
bool fileVersionIsNewer(const char* versionLine, const ReplyBuffer& reply, long markerAt);

// The device's version after the marker at markerAt: up to kVersionLength
// bytes, ending at the reply's line end.
std::string deviceVersionText(const ReplyBuffer& reply, long markerAt);

// True when the device runs the file's version: deviceVersionText is the
// version line's first kVersionLength bytes, up to its line end.
bool deviceRunsFileVersion(const char* versionLine, const ReplyBuffer& reply, long markerAt);

// True when a reply to "tbi\n" identifies the bootloader.
bool isBootloaderReply(const ReplyBuffer& reply);

}  // namespace run
