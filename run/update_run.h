// The state of one update run, and how it ended.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "discovery/claim.h"
#include "run/flash_file.h"
#include "run/reply_buffer.h"
#include "run/run_sink.h"
#include "serial/serial_port.h"

namespace run {

// How a run ended.
enum class RunEnd {
    kCompleted,  // every record accepted and the bootloader told to finish
    kNotNewer,   // the device runs the file's version or a newer one
    kFailed,     // message says why; failureCode when the device gave one
    kNoDevice,   // no port of the device opened
    kAborted,    // a key ended the wait for the bootloader (its time running out is kFailed)
};

// What the new main firmware said after the update, when it was asked.
enum class Verification {
    kNotAsked,
    kFileVersion,   // it runs the file's version
    kOtherVersion,  // it runs versionAfter, not the file's
    kNoVersion,     // it came back but gave no version
    kNotBack,       // it was not back in time (kNewFirmwareWaitMs)
};

struct RunResult {
    RunEnd end = RunEnd::kFailed;
    std::string message;    // the message that ended a failed run, without its line end
    long failureCode = -1;  // the erase's or a record's failure code; -1 when none
    bool hungUp = false;    // the port hung up (the device was unplugged) during the dialogue
    std::size_t recordsWritten = 0;  // data records accepted
    std::size_t recordsTotal = 0;
    std::string deviceVersion;  // the main firmware's version as shown; empty when not asked
    std::string mainPort;       // the ports the run opened; empty when none
    std::string bootloaderPort;
    Verification verification = Verification::kNotAsked;
    std::string versionAfter;  // the new main firmware's version as shown; empty when none
};

// A flash file's records, each as the bytes to send.
using Records = std::vector<std::string>;

struct UpdateRun {
    // sink: where everything the run says goes.
    explicit UpdateRun(RunSink& runSink) : sink(&runSink) {}
    // A run over another serial backend (tests).
    UpdateRun(RunSink& runSink, std::unique_ptr<serial::SerialBackend> backend)
        : port(std::move(backend)), sink(&runSink)
    {
    }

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
    // Where the bootloader that the run programs is plugged in; empty when unknown.
    std::string bootloaderPortLocation;
    // After "tbx" the run waits for the new main firmware and asks its version.
    bool verify = false;
    serial::SerialPort port;
    ReplyBuffer reply;

    // Where everything the run says goes.
    RunSink* sink;
    RunResult result;

    // Every record of the file, read and checked before the device is touched:
    // what happens to the file during the update cannot cut it short.
    // Each record as the bytes to send; read only, so that the station's runs
    // share one copy.
    std::shared_ptr<const Records> records = std::make_shared<const Records>();
    std::size_t nextRecord = 0;
};

// Records how the run ended; message, when given, is said first and kept
// (without its line end) as the reason.
void endWith(UpdateRun& run, RunEnd end, const std::string& message = std::string(),
             long failureCode = -1);

// Closes the port (after what was written to it has gone out) and the flash
// file: the end of every run once the file is open, a completed update included.
void closeRun(UpdateRun& run);

}  // namespace run
