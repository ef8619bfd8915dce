// The state of one update run; it lives until the process ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/claim.h"
#include "serial/serial_port.h"
#include "updater/console.h"
#include "updater/flash_file.h"
#include "updater/reply_buffer.h"

namespace updater {

// Milliseconds on a clock that never goes back.
std::int64_t monotonicMs();

struct UpdateRun {
    UpdateRun() = default;
    // A run over another serial backend (tests).
    explicit UpdateRun(std::unique_ptr<serial::SerialBackend> backend) : port(std::move(backend)) {}

    std::string flashFilePath;
    std::FILE* flashFile = nullptr;
    char versionLine[kVersionLineSize] = {};
    int versionLineLength = 0;  // its characters as read, zero bytes included

    std::string bootloaderPortName;
    std::string mainPortName;
    // Where the main port's device is plugged in, remembered before the restart:
    // its bootloader comes back there. Empty when unknown.
    std::string mainPortLocation;
    // The run's claims on the USB locations of its device, made before the
    // device's first port is opened (and before a bootloader that came back at
    // another location is): other runs leave those ports alone until this run
    // ends. None when the location is unknown.
    std::vector<std::unique_ptr<discovery::LocationClaim>> claims;
    serial::SerialPort port;
    ReplyBuffer reply;

    // Waits ms milliseconds (the device's settling time); tests give a wait
    // that takes no time.
    std::function<void(int ms)> wait = sleepMs;
    // The clock that bounds the programming phase's waits; tests give one that
    // the fake port's pauses move.
    std::function<std::int64_t()> nowMs = monotonicMs;

    // Every record of the file, read and checked before the device is touched:
    // what happens to the file during the update cannot cut it short.
    // Each record as the bytes to send.
    std::vector<std::string> records;
    std::size_t nextRecord = 0;
};

// Closes the port (after what was written to it has gone out) and the flash
// file, and ends the process with status 1: the one way a run ends once the
// file is open, a completed update included. Nothing is left to destructors,
// which exit() runs only for static objects, so the run may live anywhere.
[[noreturn]] void endRun(UpdateRun& run);

}  // namespace updater
