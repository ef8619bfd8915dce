// The traffic dump: one text per read or write, 16 bytes a line as hexadecimal
// and as characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace serial {

enum class Traffic { kRead, kWritten };

// The dump's text, with its terminating zero, never needs more than this.
constexpr std::size_t kTrafficDumpArea = 20480;

// Formats count bytes. A dump that would not fit in kTrafficDumpArea keeps as
// many whole lines as fit and ends with a line telling how many bytes were left out.
std::string formatTrafficDump(Traffic direction, const std::uint8_t* bytes, std::uint32_t count);

}  // namespace serial
