// One simulated device on a pseudo-terminal: the device (device.h) plugged in
// and out as it says, published in the sysfs tree, links, hook and standard
// output, with its transcript.
#pragma once

#include <string>

#include "sim/device.h"
#include "sim/options.h"
#include "sim/pty.h"
#include "sim/publish.h"
#include "sim/transcript.h"

namespace sim {

// The shell around the device: the only place that touches the port and the
// files, and that reads the time, from its one clock. The device runs on the
// times step() is given; the transcript stamps a plug-in, an unplug and a reply
// sent when the shell has done them (after the hook, after the write), which is
// what the timings taken from it measure. run() steps on the clock too; a test
// steps on times of its own.
class Simulator {
public:
    using Clock = SimTime (*)();

    explicit Simulator(const SimOptions& options, Clock clock = SimClock::now);
    ~Simulator();

    // Runs until "tbx\n" (without --stay) or until stopFd becomes readable.
    // Returns the exit status.
    int run(int stopFd);

    // Plugs the device in, in the firmware the options start it in; false
    // (with the reason on standard error) when it could not be.
    bool start();
    // One turn of run()'s loop at now: takes what arrived on the port, and
    // does what the device does with it and what has come due.
    void step(SimTime now);
    // How long run() may wait for input before the next step is due, in whole
    // milliseconds; -1 when nothing is due.
    int timeoutMs(SimTime now) const;

    // What is plugged in.
    SimMode mode() const { return mode_; }
    // The port's name ("/dev/pts/N") while plugged in.
    const std::string& portName() const { return pty_.name; }
    // The run is over: the update finished (without --stay) or something failed.
    bool done() const { return device_.finished() || failed_; }

private:
    void carry(const DeviceActions& actions, SimTime now);
    bool plug(SimMode mode);
    void unplug();
    void noteOpens(SimTime now);
    void receive(SimTime now);
    bool takes(long got, SimTime now);
    void send(const std::string& bytes);
    void writeImage(SimTime now);

    SimOptions options_;
    Clock clock_;
    Device device_;
    Transcript transcript_;
    int transcriptErrno_ = 0;  // why --log could not be written
    SimMode mode_ = SimMode::kUnplugged;
    Pty pty_;
    bool lineWasOk_ = false;   // the line's settings at the last read of bytes
    std::string usbPort_;      // where the device is plugged in, at every plug-in
    std::string bootUsbPort_;  // where its bootloader is
    SysfsEntry sysfs_;
    std::string link_;
    bool failed_ = false;
};

}  // namespace sim
