// The simulator's pseudo-terminal: the device's end (master) and one slave
// descriptor kept open so that the updater's opens and closes cause no hang-up.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

struct Pty {
    int master = -1;
    int slave = -1;
    std::string name;  // "/dev/pts/N"
};

bool openPty(Pty& pty, std::string& error);
void closePty(Pty& pty);

// True when the slave is set to 115200 baud, 8N1, raw; else why says what is off.
bool lineSettingsOk(const Pty& pty, std::string& why);

// Reads what is waiting on the master without blocking: byte count, 0 when nothing, -1 on error.
long readPty(const Pty& pty, char* buffer, std::size_t size);

// Writes the bytes in one call; false when they did not all go.
bool writePty(const Pty& pty, const std::string& bytes);

}  // namespace sim
