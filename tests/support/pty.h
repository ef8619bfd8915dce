// Pseudo-terminals and port holders for tests on real terminals (POSIX).
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>

namespace support {

// A pseudo-terminal pair: the test holds the master, the port opens the slave by name.
struct Pty {
    int master = -1;
    std::string slave;  // "/dev/pts/N"

    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void closeMaster();
    // The line settings as the master sees them.
    termios settings() const;
    void send(const std::string& bytes) const;
    // Reads from the master until want bytes came or a second passed.
    std::string receive(std::size_t want) const;
};

// Another process that takes a port and holds it until the holder is destroyed.
class PortHolder {
public:
    // Opens the terminal and takes an exclusive lock on it, as another program would.
    explicit PortHolder(const std::string& path);
    // Runs hold in the child; the port is held while what it opened stays open
    // (the child ends without clean-up), held() tells what hold returned.
    explicit PortHolder(const std::function<bool()>& hold);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;

    bool held() const { return held_; }
    // Lets go and waits for the child; true when it ended as it should.
    bool release();

private:
    pid_t pid_ = -1;
    int release_ = -1;  // the write end of the pipe the child waits on
    bool held_ = false;
};

// True when no one holds an exclusive lock on the terminal.
bool isFree(const std::string& path);

}  // namespace support
