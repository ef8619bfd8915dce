// The exchanges with the device on its port: a command written, its reply read.
#pragma once

#include <cstdint>

#include "run/protocol.h"
#include "run/reply_buffer.h"
#include "serial/serial_port.h"

namespace run {

// Reads one reply into the buffer with the idle time (and at most maxMs, when
// given) and terminates it; says how the read ended (a failed one leaves the
// reply empty).
serial::ReadResult readReply(serial::SerialPort& port, ReplyBuffer& reply, std::int32_t idleMs,
                             std::int32_t maxMs = serial::SerialPort::kNoReadLimit);

// Writes a text command, without its terminating zero.
void writeText(serial::SerialPort& port, const char* command);

// Writes a text command and reads the reply; says how the read ended.
serial::ReadResult exchange(serial::SerialPort& port, ReplyBuffer& reply, const char* command,
                            std::int32_t idleMs);

}  // namespace run
