/*
 * Simulates the device as a state machine that does no input or output itself: its calls return
 * the actions to carry out, and time comes in as a parameter. start() plugs it in, receive()
 * stores bytes, and advance() does the work that is due, taking text lines in main mode and
 * commands or records in boot mode. due() tells when advance() next has something to do. Replies,
 * replugs and the linger time are kept as pending flags with due times, and faults from the
 * options can alter replies, delays and unplugging on the way.
 */
#include "sim/device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sim {

const char kMainBanner[] = "Voltwing 2.0 main firmware\r\n";
const char kGarbageReply[] = "#?%garbage%?#\r\n";

namespace {

using std::chrono::milliseconds;

// An incomplete command or record is given up after this much silence.
constexpr milliseconds kIncompleteIdle(100);
// After a byte that starts nothing, input is dropped until the line is this quiet.
constexpr milliseconds kResyncIdle(10);
// Tested only while no line feed has arrived; a longer line that comes with its end is taken as a
// command.
constexpr std::size_t kMainLineMax = 256;

const char kBlankReply[] = "OK\r\n";
const char kErrorReply[] = "ERROR\r\n";
// Used twice: sent in the "ati" reply, and searched for in the flash to learn a new image's
// version.
const char kVersionMarker[] = "main code version : ";
const char kBootBanner[] = "Voltwing 2.0 bootloader\r\n";

std::string hex8(std::uint32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

// The version text that follows the marker in a firmware image, if it holds one.
std::string versionInImage(const std::vector<std::uint8_t>& flash)
{
    const std::size_t markerLength = std::strlen(kVersionMarker);
    auto found =
        std::search(flash.begin(), flash.end(), kVersionMarker, kVersionMarker + markerLength);
    if (found == flash.end()) {
        return "";
    }
    std::string version;
    // The text ends at 32 characters, at the first unprintable byte or at the end of the flash, so
    // a zero or an erased 0xFF closes it.
    for (auto it = found + markerLength; it != flash.end() && version.size() < 32; ++it) {
        if (*it < 0x20 || *it > 0x7E) {
            break;
        }
        version.push_back(static_cast<char>(*it));
    }
    return version;
}

// A fault that changes only when the reply comes combines with the others.
bool onlyDelays(const Fault& fault)
{
    return fault.reply == FaultReply::kUsual && fault.handled && fault.unplug == FaultUnplug::kNo &&
           fault.replug;
}

// Returns the action just added so that the caller can set its mode or first; do that before
// adding another.
DeviceAction& act(DeviceActions& out, DeviceAction::Kind kind, const std::string& text = "")
{
    out.emplace_back();
    out.back().kind = kind;
    out.back().text = text;
    return out.back();
}

void send(DeviceActions& out, const std::string& bytes)
{
    act(out, DeviceAction::Kind::kSend, bytes);
}

void note(DeviceActions& out, const std::string& line)
{
    act(out, DeviceAction::Kind::kNote, line);
}

}  // namespace

const char* modeName(SimMode mode)
{
    return mode == SimMode::kMain ? "main" : mode == SimMode::kBoot ? "boot" : "unplugged";
}

// Makes bytes printable for the transcript: an "a", a carriage return and a zero byte become
// "a\r\x00", quotes included. The limit counts input bytes, not the characters they turn into.
std::string quote(const std::string& bytes, std::size_t limit)
{
    std::string text = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            text += "\\r";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '"' || c == '\\') {
            text += '\\';
            text += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    if (bytes.size() > limit) {
        text += "...";
    }
    return text + "\"";
}

// Code 0 is success; 10, for example, gives "tre 0A".
std::string statusReply(unsigned code)
{
    if (code == 0) {
        return "tro\r\n";
    }
    char text[24];
    std::snprintf(text, sizeof text, "tre %02X\r\n", code);
    return text;
}

// The flash begins as all 0xFF, and faultsActed_ has one counter for each fault, at the same index
// as in the options.
Device::Device(const SimOptions& options)
    : options_(options),
      flash_(options.flashSize, 0xFF),
      version_(options.version),
      faultsActed_(options.faults.size(), 0)
{
}

DeviceActions Device::start()
{
    DeviceActions out;
    plug(options_.startBoot ? SimMode::kBoot : SimMode::kMain, out);
    return out;
}

// Only stores the bytes; commands are carried out by advance(), which has to be called afterwards.
// Bytes for an unplugged device are lost.
DeviceActions Device::receive(const std::string& bytes, SimTime now)
{
    DeviceActions out;
    if (mode_ == SimMode::kUnplugged || bytes.empty()) {
        return out;
    }
    if (lingering_) {
        ignore(bytes, now, out);
        return out;
    }
    // Set also while resyncing, so every further byte restarts the quiet time: bad bytes at 0 and
    // 8 ms put the framing reply at 18 ms.
    lastRx_ = now;
    if (resyncing_) {
        note(out, "rx bad " + std::to_string(bytes.size()) + " bytes " + quote(bytes));
        return out;
    }
    if (input_.empty()) {
        firstRx_ = now;
    }
    input_ += bytes;
    return out;
}

// The order of the steps matters: a reply that is due goes out first, which lets waiting input be
// taken in the same call, and complete input is taken before the rest is judged incomplete.
DeviceActions Device::advance(SimTime now)
{
    DeviceActions out;
    if (replyPending_ && now >= replyDue_) {
        replyPending_ = false;
        if (unplugWhenDue_) {
            bool replug = replugWhenDue_;
            unplug(out);
            if (replug) {
                scheduleReplug(SimMode::kBoot, now);
            }
        } else {
            send(out, pendingReply_);
        }
    }
    if (resyncing_ && now - lastRx_ >= kResyncIdle) {
        resyncing_ = false;
        send(out, statusReply(kCodeFraming));
    }
    // One thing at a time: input waits while a reply is due.
    while (mode_ != SimMode::kUnplugged && !finished_ && !lingering_ && !replyPending_ &&
           !resyncing_ && !input_.empty()) {
        bool took = mode_ == SimMode::kMain ? takeMain(now, out) : takeBoot(now, out);
        if (!took) {
            break;
        }
    }
    // Input held back by a pending reply is waiting, not incomplete, whatever its age. The
    // bootloader answers the timeout with a framing error; the main firmware drops the bytes
    // without a reply.
    if (!replyPending_ && !resyncing_ && !input_.empty() && now - lastRx_ >= kIncompleteIdle) {
        note(out, "rx incomplete " + std::to_string(input_.size()) + " bytes " + quote(input_));
        input_.clear();
        if (mode_ == SimMode::kBoot) {
            send(out, statusReply(kCodeFraming));
        }
    }
    if (replugPending_ && now >= replugDue_) {
        replugPending_ = false;
        plug(replugMode_, out);
    }
    if (lingering_ && lingerDueSet_ && now >= lingerDue_) {
        leave(now, out);
    }
    return out;
}

// Mirrors the timed conditions in advance(): a timer added there needs its line here too, or its
// time will not be announced. SimTime::max() means that nothing is pending, as for a lingering
// device that has received no bytes yet.
SimTime Device::due() const
{
    SimTime due = SimTime::max();
    if (replyPending_) {
        due = std::min(due, replyDue_);
    }
    if (resyncing_) {
        due = std::min(due, lastRx_ + kResyncIdle);
    } else if (!input_.empty() && !replyPending_) {
        due = std::min(due, lastRx_ + kIncompleteIdle);
    }
    if (replugPending_) {
        due = std::min(due, replugDue_);
    }
    if (lingering_ && lingerDueSet_) {
        due = std::min(due, lingerDue_);
    }
    return due;
}

// Entering the bootloader demands a fresh erase before data and restarts the record numbers at 1.
// The flash contents and the fault counters carry over.
void Device::plug(SimMode mode, DeviceActions& out)
{
    mode_ = mode;
    if (mode == SimMode::kBoot) {
        erased_ = false;
        dataRecords_ = 0;
    }
    act(out, DeviceAction::Kind::kPlug).mode = mode;
}

// Drops unread input and a reply not yet sent, so nothing from before shows up after a replug. A
// second call adds no action. Coming back is separate: callers use scheduleReplug() when the
// device should return.
void Device::unplug(DeviceActions& out)
{
    if (mode_ == SimMode::kUnplugged) {
        return;
    }
    mode_ = SimMode::kUnplugged;
    input_.clear();
    resyncing_ = false;
    replyPending_ = false;
    unplugWhenDue_ = false;
    act(out, DeviceAction::Kind::kUnplug);
}

void Device::scheduleReplug(SimMode mode, SimTime now)
{
    replugPending_ = true;
    replugMode_ = mode;
    replugDue_ = now + milliseconds(options_.reenumMs);
}

// Takes one line ending in a line feed, with or without a carriage return before it, so "ati\r\n"
// and "ati\n" are the same command. False means that no complete line is there.
bool Device::takeMain(SimTime now, DeviceActions& out)
{
    std::size_t end = input_.find('\n');
    if (end == std::string::npos) {
        // At 257 bytes without a line feed the buffer is thrown away and answered with an error,
        // without waiting for the idle timeout.
        if (input_.size() > kMainLineMax) {
            note(out, "rx bad " + std::to_string(input_.size()) + " bytes " + quote(input_));
            input_.clear();
            send(out, kErrorReply);
        }
        return false;
    }
    std::string raw = input_.substr(0, end + 1);
    input_.erase(0, end + 1);
    note(out, "rx cmd " + quote(raw));
    std::string line = raw.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    int delay = 0;
    if (line.empty()) {
        reply(kBlankReply, 0, now, out);
    } else if (line == "ati") {
        const Fault* fault = faultAt(FaultPoint::kAti, 0, delay, out);
        answer(fault, std::string(kMainBanner) + kVersionMarker + version_ + "\r\n", delay, now,
               out);
    } else if (line == "atx") {
        // The device goes at once and without a reply, so the only part of a returned fault that
        // counts here is whether it comes back.
        unplug(out);
        const Fault* fault = faultAt(FaultPoint::kAtx, 0, delay, out);
        if (!fault || fault->replug) {
            scheduleReplug(SimMode::kBoot, now);
        }
    } else {
        reply(kErrorReply, 0, now, out);
    }
    return true;
}

// The first byte decides between record and command. False leaves the input in place to wait for
// more; true means that something was consumed, if only as bad bytes.
bool Device::takeBoot(SimTime now, DeviceActions& out)
{
    auto first = static_cast<std::uint8_t>(input_[0]);
    if (first == kRecordErase || first == kRecordData) {
        // The length is worked out from the header, so the header has to be complete before
        // recordLength() may read it.
        if (input_.size() < kRecordHeaderSize) {
            return false;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(input_.data());
        std::size_t length = recordLength(bytes);
        if (input_.size() < length) {
            return false;
        }
        bool checksumOk = false;
        // Split before the erase, because bytes points into input_ and is no longer valid
        // afterwards.
        Record record = splitRecord(bytes, length, checksumOk);
        input_.erase(0, length);
        takeRecord(record, checksumOk, now, out);
        return true;
    }
    if (first == 't') {
        std::string head = input_.substr(0, 4);
        // The rfind at position 0 asks whether the command begins with what has arrived: "tb"
        // waits for more, while "tba" matches neither command and falls through to the resync.
        bool partial = head.size() < 4 && (std::string("tbi\n").rfind(head, 0) == 0 ||
                                           std::string("tbx\n").rfind(head, 0) == 0);
        if (partial) {
            return false;
        }
        if (head == "tbi\n" || head == "tbx\n") {
            input_.erase(0, 4);
            note(out, "rx cmd " + quote(head));
            if (head == "tbx\n") {
                finishUpdate(now, out);
            } else {
                int delay = 0;
                const Fault* fault = faultAt(FaultPoint::kTbi, 0, delay, out);
                answer(fault, kBootBanner, delay, now, out);
            }
            return true;
        }
    }
    // Neither a command nor a record: drop input until the line is quiet, then say so.
    note(out, "rx bad " + std::to_string(input_.size()) + " bytes " + quote(input_));
    // Good commands behind the bad byte are dropped with it. The true return does not keep the
    // loop running, since resyncing_ ends it.
    input_.clear();
    resyncing_ = true;
    return true;
}

// An erase is validated before any fault is looked up, so a refused one uses up no fault. A data
// record looks up its fault first and is checked only if the fault lets it be handled.
void Device::takeRecord(const Record& record, bool checksumOk, SimTime now, DeviceActions& out)
{
    std::size_t length = record.payload.size();
    std::string line = std::string("rx record ") + char(record.type) +
                       " addr=" + hex8(record.address) + " len=" + std::to_string(length);
    if (record.type == kRecordErase) {
        act(out, DeviceAction::Kind::kNote, line).first = firstRx_;
        // The first failed check gives the code: checksum, then a payload that should not be
        // there, then the address.
        unsigned code = 0;
        if (!checksumOk) {
            code = kCodeChecksum;
        } else if (length != 0) {
            code = kCodeFraming;
        } else if (record.address >= flash_.size()) {
            code = kCodeAddress;
        }
        if (code != 0) {
            reply(statusReply(code), options_.recordMs, now, out);
            return;
        }
        int delay = options_.eraseMs;
        const Fault* fault = faultAt(FaultPoint::kErase, 0, delay, out);
        // With a fault that leaves the erase unhandled, erased_ stays as it was while the reply
        // may still report success; without an earlier erase, the data records that follow then
        // fail with kCodeNotErased.
        if (!fault || fault->handled) {
            // Clears from the record's address to the end of the flash: an erase at 0x1000 leaves
            // the bytes below it alone.
            std::fill(flash_.begin() + record.address, flash_.end(), 0xFF);
            erased_ = true;
        }
        answer(fault, statusReply(0), delay, now, out);
        return;
    }

    // Counts repeated and rejected data records too, from 1. Faults are matched against this
    // number, not against the address.
    unsigned index = ++dataRecords_;
    act(out, DeviceAction::Kind::kNote, line + " k=" + std::to_string(index)).first = firstRx_;
    int delay = options_.recordMs;
    const Fault* fault = faultAt(FaultPoint::kData, index, delay, out);
    // An unhandled record is not written, yet its code is 0, so the usual reply claims success.
    unsigned code = !fault || fault->handled ? write(record, checksumOk) : 0;
    answer(fault, statusReply(code), delay, now, out);
}

// Checks a data record and writes it to the flash; its failure code, or 0.
unsigned Device::write(const Record& record, bool checksumOk)
{
    if (!checksumOk) {
        return kCodeChecksum;
    }
    if (!erased_) {
        return kCodeNotErased;
    }
    // The 64-bit sum cannot wrap: 0xFFFFFFF0 plus 32 bytes is 0x100000010, not 0x10. A record that
    // ends exactly at the end of the flash is accepted.
    if (std::uint64_t(record.address) + record.payload.size() > flash_.size()) {
        return kCodeAddress;
    }
    std::copy(record.payload.begin(), record.payload.end(), flash_.begin() + record.address);
    return 0;
}

// Reports the finish first, then either leaves at once or, with a linger time, stays plugged in.
// Lingering by itself starts no clock; ignore() does that when bytes arrive.
void Device::finishUpdate(SimTime now, DeviceActions& out)
{
    act(out, DeviceAction::Kind::kFinish);
    if (options_.lingerMs > 0) {
        // Still listed as the bootloader, as a device busy finishing is. What
        // came with "tbx" came after it: from the next host, when it is slow to read.
        lingering_ = true;
        if (!input_.empty()) {
            ignore(input_, now, out);
            input_.clear();
        }
        return;
    }
    leave(now, out);
}

// Bytes that reach the port while it lingers: the first start its last moments.
void Device::ignore(const std::string& bytes, SimTime now, DeviceActions& out)
{
    // Later bytes do not extend the time: with a linger of 200 ms, bytes at 50 and 150 ms still
    // mean leaving at 250 ms.
    if (!lingerDueSet_) {
        lingerDueSet_ = true;
        lingerDue_ = now + milliseconds(options_.lingerMs);
    }
    note(out, "rx ignored " + std::to_string(bytes.size()) + " bytes (finishing the update)");
}

// The device goes after its update: away for good, or (--stay) back in its main firmware.
void Device::leave(SimTime now, DeviceActions& out)
{
    lingering_ = false;
    unplug(out);
    if (options_.stay) {
        std::string version =
            options_.versionAfter.empty() ? versionInImage(flash_) : options_.versionAfter;
        // A version given in the options goes before the one found in the flash; when neither
        // exists, the old version stays.
        if (!version.empty()) {
            version_ = version;
        }
        scheduleReplug(SimMode::kMain, now);
    } else {
        finished_ = true;
    }
}

// The faults that act here now, each noted in the transcript: delayMs becomes
// the reply's delay, and the one that changes more than that is returned.
const Fault* Device::faultAt(FaultPoint point, unsigned record, int& delayMs, DeviceActions& out)
{
    const Fault* outcome = nullptr;
    for (std::size_t i = 0; i < options_.faults.size(); ++i) {
        const Fault& fault = options_.faults[i];
        bool here = fault.point == point && (fault.record == 0 || fault.record == record);
        // Once a fault has settled the outcome, others that do more than delay are passed over
        // uncounted and remain available for a later call. A record of 0 matches every record, so
        // with times at 2 such a fault acts on the first two.
        if (!here || faultsActed_[i] >= fault.times || (outcome && !onlyDelays(fault))) {
            continue;
        }
        ++faultsActed_[i];
        std::string line = "fault " + fault.name;
        if (!fault.detail.empty()) {
            line += " " + fault.detail;
        }
        if (fault.numbered) {
            line += " " + std::to_string(faultsActed_[i]);
        }
        note(out, line);
        // A negative delay keeps the caller's value; among several faults with a delay, the last
        // one wins.
        if (fault.delayMs >= 0) {
            delayMs = fault.delayMs;
        }
        if (!onlyDelays(fault)) {
            outcome = &fault;
        }
    }
    return outcome;
}

// The usual reply after delayMs, or what the fault makes of it.
void Device::answer(const Fault* fault, const std::string& usual, int delayMs, SimTime now,
                    DeviceActions& out)
{
    if (!fault) {
        reply(usual, delayMs, now, out);
        return;
    }
    // Unplugging at once comes before everything else: the usual reply, the fault's own reply and
    // the delay are all ignored.
    if (fault->unplug == FaultUnplug::kAtOnce) {
        unplug(out);
        if (fault->replug) {
            scheduleReplug(SimMode::kBoot, now);
        }
        return;
    }
    if (fault->unplug == FaultUnplug::kAtReply) {
        // Borrows the reply timer: advance() unplugs when it runs out instead of sending, and
        // until then input is held back as for a real reply.
        replyPending_ = true;
        unplugWhenDue_ = true;
        replugWhenDue_ = fault->replug;
        replyDue_ = now + milliseconds(delayMs);
        return;
    }
    switch (fault->reply) {
    case FaultReply::kUsual: reply(usual, delayMs, now, out); break;
    // No timer is started, so the next command can be taken straight away.
    case FaultReply::kNone: break;
    case FaultReply::kBytes: reply(fault->bytes, delayMs, now, out); break;
    case FaultReply::kWithVersion:
        // With version "2.1.3" and versionChars 3 the reply carries "2.1"; a larger number than
        // the version has characters gives all of it.
        reply(fault->bytes + version_.substr(0, fault->versionChars) + "\r\n", delayMs, now, out);
        break;
    }
}

// There is room for one pending reply. It is not overwritten, because advance() takes no further
// input until it has gone out. Without a delay the bytes join the current actions directly.
void Device::reply(const std::string& bytes, int delayMs, SimTime now, DeviceActions& out)
{
    if (delayMs <= 0) {
        send(out, bytes);
        return;
    }
    replyPending_ = true;
    pendingReply_ = bytes;
    replyDue_ = now + milliseconds(delayMs);
}

}  // namespace sim
