// The receive area for the device's replies.
#pragma once

#include <cstdint>

#include "serial/serial_port.h"

namespace run {

// The most one read returns, and a terminating zero.
struct ReplyBuffer {
    std::uint8_t bytes[serial::SerialPort::kReadBufferSize + 1] = {};
    std::uint32_t length = 0;  // bytes of the last reply
    const char* text() const { return reinterpret_cast<const char*>(bytes); }
};

}  // namespace run
