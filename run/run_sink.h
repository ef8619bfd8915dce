// Where a run's output goes, and how far it has come.
#pragma once

#include <cstddef>
#include <string>

namespace run {

// The steps of a run, in the order a run from the main firmware goes through them.
enum class RunPhase {
    kLocating,              // searching for the device's ports
    kCheckingVersion,       // asking the main firmware for its version
    kWaitingForBootloader,  // restarted, polling for the bootloader's port
    kIdentifying,           // asking the bootloader to identify itself
    kErasing,
    kWriting,
    kFinished,   // the bootloader told to finish
    kVerifying,  // waiting for the new main firmware, then asking its version
};

// Takes what a run says and reports of its progress. Every call comes from the
// run's own thread.
class RunSink {
public:
    virtual ~RunSink() = default;
    // A piece of the run's messages, as wingload prints them.
    virtual void text(const std::string& text) = 0;
    virtual void phase(RunPhase) {}
    // written of total data records (the erase record not counted) accepted so far.
    virtual void recordsAccepted(std::size_t /*written*/, std::size_t /*total*/) {}
    // Comes right before each command that changes the device: the restart into
    // its bootloader and the erase. The command is sent when it returns, so a
    // record of it kept here comes first.
    virtual void changingDevice() {}
};

}  // namespace run
