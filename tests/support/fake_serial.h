// A SerialBackend for tests: scripted reads, answers to writes, chosen results
// for the open and the settings, and a log of every call.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "serial/pause_grid.h"
#include "serial/serial_port.h"

namespace support {

// What the fake saw; it outlives the port so the destructor's calls can be checked.
struct FakeSerialLog {
    std::vector<std::string> calls;  // "open", "settings", "read", "write", "flush", "close"
    // The opens, settings and closes with their arguments: "open COM7",
    // "settings 38400 0", "close COM7".
    std::vector<std::string> portCalls;
    std::vector<std::uint32_t> readSizes;
    std::vector<std::string> dumps;
    std::string opened;   // the last name opened
    std::string written;  // every byte written, in order
    std::uint32_t baudRate = 0;
    serial::Parity parity = serial::Parity::kSpace;
    int pauses = 0;
    int pausedMs = 0;
};

class FakeSerialBackend : public serial::SerialBackend {
public:
    explicit FakeSerialBackend(FakeSerialLog& log) : log_(log) {}

    // A read takes the first of replies whole (cut to the buffer) while there
    // are any; then the script: that many bytes (numbered on from the last), 0
    // for none, kFails or kHangsUp; past the script, floodChunk bytes.
    static constexpr long kFails = -1;
    static constexpr long kHangsUp = -2;
    std::deque<std::string> replies;
    std::deque<long> script;
    long floodChunk = 0;
    // When not empty, each write that succeeds queues this reply.
    std::string answerToWrites;
    // When set, pauses keep to this grid on a simulated clock: each read takes
    // readUs and each wake-up comes lateUs after the pause's due time.
    serial::PauseGrid* grid = nullptr;
    std::int64_t clockUs = 0;
    std::int64_t readUs = 0;
    std::int64_t lateUs = 0;

    serial::OpenResult openResult = serial::OpenResult::kOpened;  // for names not listed below
    std::map<std::string, serial::OpenResult> openResults;        // by port name
    bool settingsSucceed = true;
    std::set<std::string> refuseSettings;  // port names whose settings are refused
    bool writeSucceeds = true;
    bool closeSucceeds = true;

    serial::OpenResult openPort(const std::string& name) override;
    bool applySettings(std::uint32_t baudRate, serial::Parity parity) override;
    serial::ReadResult readAvailable(std::uint8_t* buffer, std::uint32_t size,
                                     std::uint32_t& got) override;
    bool writeBytes(const std::uint8_t* bytes, std::uint32_t count) override;
    bool flush() override;
    bool closePort() override;
    bool isOpen() const override { return open_; }
    void pause(int ms) override;
    void dump(const char* text) override;

private:
    FakeSerialLog& log_;
    bool open_ = false;
    std::string name_;
    unsigned next_ = 0;
};

}  // namespace support
