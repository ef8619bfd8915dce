// The simulated Voltwing 2.0 itself: the main firmware's and the bootloader's
// dialogues and their faults, as a state machine on the bytes and the times its
// caller gives it. It touches no port and reads no clock: what it does comes
// back as actions for the caller to carry out, in order, at the time it gave.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/options.h"
#include "sim/record.h"

namespace sim {

using SimClock = std::chrono::steady_clock;
using SimTime = SimClock::time_point;

enum class SimMode {
    kUnplugged,
    kMain,
    kBoot,
};

const char* modeName(SimMode mode);

// The device's own texts that its faults alter.
extern const char kMainBanner[];
extern const char kGarbageReply[];
// The bootloader's answer to a record: "tro\r\n", or "tre XX\r\n" for a failure code.
std::string statusReply(unsigned code);
// Bytes as a quoted C-style literal, cut after limit bytes ("..."): the input
// and the replies in the transcript's notes.
std::string quote(const std::string& bytes, std::size_t limit = 64);

struct DeviceAction {
    enum class Kind {
        kSend,    // text: the bytes of a reply
        kNote,    // text: a line for the transcript
        kUnplug,  // the device goes away
        kPlug,    // the device comes in, as mode
        kFinish,  // "tbx\n": the flash holds the update
    };
    Kind kind = Kind::kNote;
    std::string text;
    SimMode mode = SimMode::kUnplugged;
    // kNote of a record: when its first byte arrived.
    std::optional<SimTime> first;
};

using DeviceActions = std::vector<DeviceAction>;

class Device {
public:
    explicit Device(const SimOptions& options);

    // The first plug-in, in the firmware the options start it in.
    DeviceActions start();
    // Bytes that arrived at now, at the device's line settings.
    DeviceActions receive(const std::string& bytes, SimTime now);
    // What has come due by now: a delayed reply, the end of a resync, an
    // incomplete input given up, a re-plug; and the input it can take.
    DeviceActions advance(SimTime now);
    // When advance() next has something to do; SimTime::max() when nothing is due.
    SimTime due() const;

    SimMode mode() const { return mode_; }
    // After "tbx\n" without --stay: the device stays away.
    bool finished() const { return finished_; }
    const std::vector<std::uint8_t>& flash() const { return flash_; }

private:
    void plug(SimMode mode, DeviceActions& out);
    void unplug(DeviceActions& out);
    void scheduleReplug(SimMode mode, SimTime now);
    bool takeMain(SimTime now, DeviceActions& out);
    bool takeBoot(SimTime now, DeviceActions& out);
    void takeRecord(const Record& record, bool checksumOk, SimTime now, DeviceActions& out);
    unsigned write(const Record& record, bool checksumOk);
    void finishUpdate(SimTime now, DeviceActions& out);
    void leave(SimTime now, DeviceActions& out);
    void ignore(const std::string& bytes, SimTime now, DeviceActions& out);
    const Fault* faultAt(FaultPoint point, unsigned record, int& delayMs, DeviceActions& out);
    void answer(const Fault* fault, const std::string& usual, int delayMs, SimTime now,
                DeviceActions& out);
    void reply(const std::string& bytes, int delayMs, SimTime now, DeviceActions& out);

    SimOptions options_;
    std::vector<std::uint8_t> flash_;
    std::string version_;
    SimMode mode_ = SimMode::kUnplugged;

    std::string input_;
    SimTime firstRx_;
    SimTime lastRx_;
    bool resyncing_ = false;
    bool replyPending_ = false;
    std::string pendingReply_;
    SimTime replyDue_;
    bool unplugWhenDue_ = false;  // the pending reply is an unplug
    bool replugWhenDue_ = false;  // and a re-plug after it
    bool replugPending_ = false;
    SimMode replugMode_ = SimMode::kBoot;
    SimTime replugDue_;

    // Bootloader session, reset at each plug-in.
    bool erased_ = false;
    unsigned dataRecords_ = 0;
    // Whole process: how often each of options_.faults has acted.
    std::vector<unsigned> faultsActed_;
    bool finished_ = false;
    // After "tbx\n" with --linger-ms: the port is still there, deaf, and goes
    // once lingerDue_ (set by the next bytes) has come.
    bool lingering_ = false;
    bool lingerDueSet_ = false;
    SimTime lingerDue_;
};

}  // namespace sim
