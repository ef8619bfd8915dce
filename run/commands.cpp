/*
 * Sends text commands over a serial port and reads each reply into the caller's buffer, setting
 * its length anew every time.
 */
#include "run/commands.h"

#include <cstring>

namespace run {

using serial::SerialPort;

serial::ReadResult readReply(SerialPort& port, ReplyBuffer& reply, std::int32_t idleMs,
                             std::int32_t maxMs)
{
    serial::ReadResult why = serial::ReadResult::kRead;
    reply.length = port.read(reply.bytes, idleMs, &why, maxMs);
    // After a read of 5 bytes the zero goes to bytes[5], so the buffer needs room for one byte
    // beyond the longest read.
    reply.bytes[reply.length] = 0;
    return why;
}

void writeText(SerialPort& port, const char* command)
{
    port.write(reinterpret_cast<const std::uint8_t*>(command),
               static_cast<std::uint32_t>(std::strlen(command)));
}

serial::ReadResult exchange(SerialPort& port, ReplyBuffer& reply, const char* command,
                            std::int32_t idleMs)
{
    writeText(port, command);
    return readReply(port, reply, idleMs);
}

}  // namespace run
