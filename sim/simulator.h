// One simulated device: main firmware and bootloader on a pseudo-terminal.
#pragma once

#include "sim/options.h"
#include "sim/pty.h"
#include "sim/publish.h"
#include "sim/record.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {

using SimClock = std::chrono::steady_clock;

enum class SimMode {
    Unplugged,
    Main,
    Boot,
};

class Simulator {
public:
    explicit Simulator(const SimOptions& options);
    ~Simulator();

    // Runs until "tbx\n" (without --stay) or until stopFd becomes readable.
    // Returns the exit status.
    int run(int stopFd);

private:
    bool plug(SimMode mode);
    void unplug();
    void scheduleReplug(SimMode mode);
    void receive(SimClock::time_point now);
    void process(SimClock::time_point now);
    bool processMain(SimClock::time_point now);
    bool processBoot(SimClock::time_point now);
    void handleRecord(const Record& record, bool checksumOk, SimClock::time_point now);
    void finishUpdate();
    void reply(const std::string& bytes, int delayMs, SimClock::time_point now);
    void sendNow(const std::string& bytes);
    void log(const std::string& line, SimClock::time_point when);
    int timeoutMs(SimClock::time_point now) const;

    SimOptions options_;
    std::FILE* logFile_ = nullptr;
    std::vector<std::uint8_t> flash_;
    std::string version_;
    SimMode mode_ = SimMode::Unplugged;
    Pty pty_;
    std::string usbPort_;  // where the device is plugged in, at every plug-in
    SysfsEntry sysfs_;
    std::string link_;

    std::string input_;
    SimClock::time_point firstRx_;
    SimClock::time_point lastRx_;
    bool resyncing_ = false;
    bool replyPending_ = false;
    std::string pendingReply_;
    SimClock::time_point replyDue_;
    bool replugPending_ = false;
    SimMode replugMode_ = SimMode::Boot;
    SimClock::time_point replugDue_;

    // Bootloader session, reset at each plug-in.
    bool erased_ = false;
    unsigned dataRecords_ = 0;
    // Whole process.
    unsigned tbiCount_ = 0;
    bool unplugFaultDone_ = false;
    bool finished_ = false;
    bool failed_ = false;
};

}  // namespace sim
