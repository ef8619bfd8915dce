// One simulated device: main firmware and bootloader on a pseudo-terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/options.h"
#include "sim/pty.h"
#include "sim/publish.h"
#include "sim/record.h"

namespace sim {

using SimClock = std::chrono::steady_clock;

enum class SimMode {
    kUnplugged,
    kMain,
    kBoot,
};

// The device's dialogue runs on the times its caller gives: run() takes them
// from SimClock, a test from a clock of its own.
class Simulator {
public:
    explicit Simulator(const SimOptions& options);
    ~Simulator();

    // Runs until "tbx\n" (without --stay) or until stopFd becomes readable.
    // Returns the exit status.
    int run(int stopFd);

    // Plugs the device in, in the firmware the options start it in; false
    // (with the reason on standard error) when it could not be.
    bool start();
    // One turn of run()'s loop at now: takes what arrived on the port, answers
    // it, and does what has come due (a delayed reply, the end of a resync, an
    // incomplete input given up, the next plug-in).
    void step(SimClock::time_point now);
    // How long run() may wait for input before the next step is due, in whole
    // milliseconds; -1 when nothing is due.
    int timeoutMs(SimClock::time_point now) const;

    SimMode mode() const { return mode_; }
    // The port's name ("/dev/pts/N") while plugged in.
    const std::string& portName() const { return pty_.name; }
    // The run is over: the update finished (without --stay) or something failed.
    bool done() const { return finished_ || failed_; }

private:
    bool plug(SimMode mode);
    void unplug();
    void scheduleReplug(SimMode mode, SimClock::time_point now);
    void receive(SimClock::time_point now);
    void process(SimClock::time_point now);
    bool processMain(SimClock::time_point now);
    bool processBoot(SimClock::time_point now);
    void handleRecord(const Record& record, bool checksumOk, SimClock::time_point now);
    void finishUpdate(SimClock::time_point now);
    void reply(const std::string& bytes, int delayMs, SimClock::time_point now);
    void sendNow(const std::string& bytes);
    void log(const std::string& line, SimClock::time_point when);

    SimOptions options_;
    std::FILE* logFile_ = nullptr;
    std::vector<std::uint8_t> flash_;
    std::string version_;
    SimMode mode_ = SimMode::kUnplugged;
    Pty pty_;
    std::string usbPort_;      // where the device is plugged in, at every plug-in
    std::string bootUsbPort_;  // where its bootloader is
    SysfsEntry sysfs_;
    std::string link_;

    std::string input_;
    SimClock::time_point firstRx_;
    SimClock::time_point lastRx_;
    bool resyncing_ = false;
    bool replyPending_ = false;
    std::string pendingReply_;
    SimClock::time_point replyDue_;
    bool unplugWhenDue_ = false;  // the pending reply is an unplug (unplug-in-erase)
    bool replugPending_ = false;
    SimMode replugMode_ = SimMode::kBoot;
    SimClock::time_point replugDue_;

    // Bootloader session, reset at each plug-in.
    bool erased_ = false;
    unsigned dataRecords_ = 0;
    // Whole process.
    unsigned tbiCount_ = 0;
    bool unplugFaultDone_ = false;
    bool eraseUnplugDone_ = false;
    bool finished_ = false;
    bool failed_ = false;
};

}  // namespace sim
