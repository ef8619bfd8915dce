// The simulator's pseudo-terminal: the device's end (master) and one slave
// descriptor kept open so that the updater's opens and closes cause no hang-up.
#pragma once

#include <cstddef>
#include <string>

namespace sim {

struct Pty {
    int master = -1;
    int slave = -1;
    // The opens and closes of the slave by others (the updaters), as inotify
    // sees them: -1 when they cannot be watched.
    int watch = -1;
    int openers = 0;   // the slave's open files besides the simulator's own
    std::string name;  // "/dev/pts/N"
    // Since clearWrites: another process opened the slave, and one wrote to it
    // after such an open. Bytes read while only the first holds were written
    // before any of those opens.
    bool opened = false;
    bool writtenAfterOpen = false;
};

// Makes the pair; a slave whose closes cannot be watched is said on stderr.
bool openPty(Pty& pty, std::string& error);
void closePty(Pty& pty);

// Takes in the closes of the slave seen since the last call. After one, when no
// updater holds the port any more (none has it locked: the updater takes flock
// on the port it holds), clears the exclusive mode (TIOCEXCL) that an updater
// killed before its own close leaves, as a real tty forgets it at its last
// close. The simulator's own descriptor keeps the terminal, and what waits in
// it, for the next opener. Returns the opens of the slave by others seen since
// the last call (two in a row that were not read in between count as one), and
// notes them, and the writes after them, in pty.
int followCloses(Pty& pty);

// True when the slave is set to 115200 baud, 8N1, raw; else why says what is off.
bool lineSettingsOk(const Pty& pty, std::string& why);

// Reads what is waiting on the master without blocking: byte count, 0 when nothing, -1 on error.
long readPty(const Pty& pty, char* buffer, std::size_t size);

// Writes the bytes in one call; false when they did not all go.
bool writePty(const Pty& pty, const std::string& bytes);

}  // namespace sim
