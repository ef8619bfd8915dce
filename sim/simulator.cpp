#include "sim/simulator.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "wingload_config.h"

namespace sim {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// An incomplete command or record is given up after this much silence.
constexpr milliseconds kIncompleteIdle(100);
// After a byte that starts nothing, input is dropped until the line is this quiet.
constexpr milliseconds kResyncIdle(10);
constexpr std::size_t kMainLineMax = 256;

const char kBlankReply[] = "OK\r\n";
const char kErrorReply[] = "ERROR\r\n";
const char kMainBanner[] = "Voltwing 2.0 main firmware\r\n";
const char kVersionMarker[] = "main code version : ";
const char kBootBanner[] = "Voltwing 2.0 bootloader\r\n";
const char kGarbageReply[] = "#?%garbage%?#\r\n";

std::string statusReply(unsigned code)
{
    if (code == 0) {
        return "tro\r\n";
    }
    char text[24];
    std::snprintf(text, sizeof text, "tre %02X\r\n", code);
    return text;
}

// Bytes as a quoted C-style literal, for the transcript.
std::string quote(const std::string& bytes, std::size_t limit = 64)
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

std::string stamp(SimClock::time_point when)
{
    long long us = std::chrono::duration_cast<microseconds>(when.time_since_epoch()).count();
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%06lld", us / 1000000, us % 1000000);
    return text;
}

std::string hex8(std::uint32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

const char* modeName(SimMode mode)
{
    return mode == SimMode::kMain ? "main" : mode == SimMode::kBoot ? "boot" : "unplugged";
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
    for (auto it = found + markerLength; it != flash.end() && version.size() < 32; ++it) {
        if (*it < 0x20 || *it > 0x7E) {
            break;
        }
        version.push_back(static_cast<char>(*it));
    }
    return version;
}

bool writeImage(const std::string& path, const std::vector<std::uint8_t>& flash)
{
    std::string temp = path + ".tmp" + std::to_string(getpid());
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) {
        return false;
    }
    bool ok = std::fwrite(flash.data(), 1, flash.size(), file) == flash.size();
    ok = std::fclose(file) == 0 && ok;
    ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        std::remove(temp.c_str());
    }
    return ok;
}

}  // namespace

Simulator::Simulator(const SimOptions& options)
    : options_(options),
      flash_(options.flashSize, 0xFF),
      version_(options.version),
      usbPort_(options.usbPort.empty() ? defaultUsbPort() : options.usbPort),
      bootUsbPort_(options.bootUsbPort.empty() ? usbPort_ : options.bootUsbPort)
{
    if (!options_.logPath.empty()) {
        logFile_ = std::fopen(options_.logPath.c_str(), "w");
        if (logFile_) {
            setvbuf(logFile_, nullptr, _IOLBF, 0);
        }
    }
}

Simulator::~Simulator()
{
    unplug();
    if (logFile_) {
        std::fclose(logFile_);
    }
}

int Simulator::run(int stopFd)
{
    if (!options_.logPath.empty() && !logFile_) {
        std::fprintf(stderr, "voltwing-sim: cannot write %s: %s\n", options_.logPath.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (!start()) {
        return 1;
    }
    while (!done()) {
        pollfd fds[3] = {{stopFd, POLLIN, 0}, {pty_.master, POLLIN, 0}, {pty_.watch, POLLIN, 0}};
        nfds_t count = mode_ == SimMode::kUnplugged ? 1 : 3;
        if (poll(fds, count, timeoutMs(SimClock::now())) < 0 && errno != EINTR) {
            std::fprintf(stderr, "voltwing-sim: poll: %s\n", std::strerror(errno));
            failed_ = true;
            break;
        }
        if (fds[0].revents != 0) {
            log("stop", SimClock::now());
            break;
        }
        step(SimClock::now());
    }
    unplug();
    return failed_ ? 1 : 0;
}

bool Simulator::start()
{
    return plug(options_.startBoot ? SimMode::kBoot : SimMode::kMain);
}

void Simulator::step(SimClock::time_point now)
{
    if (mode_ != SimMode::kUnplugged) {
        followCloses(pty_);
        receive(now);
    }
    if (replyPending_ && now >= replyDue_) {
        replyPending_ = false;
        if (unplugWhenDue_) {
            unplugWhenDue_ = false;
            unplug();
            scheduleReplug(SimMode::kBoot, now);
        } else {
            sendNow(pendingReply_);
        }
    }
    if (resyncing_ && now - lastRx_ >= kResyncIdle) {
        resyncing_ = false;
        sendNow(statusReply(kCodeFraming));
    }
    process(now);
    if (!replyPending_ && !resyncing_ && !input_.empty() && now - lastRx_ >= kIncompleteIdle) {
        log("rx incomplete " + std::to_string(input_.size()) + " bytes " + quote(input_), now);
        input_.clear();
        if (mode_ == SimMode::kBoot) {
            sendNow(statusReply(kCodeFraming));
        }
    }
    if (replugPending_ && now >= replugDue_) {
        replugPending_ = false;
        plug(replugMode_);
    }
}

// Poll timeout: until the next thing that is due, rounded up to a whole millisecond.
int Simulator::timeoutMs(SimClock::time_point now) const
{
    SimClock::time_point due = SimClock::time_point::max();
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
    if (due == SimClock::time_point::max()) {
        return -1;
    }
    if (due <= now) {
        return 0;
    }
    auto wait = std::chrono::duration_cast<microseconds>(due - now).count();
    return static_cast<int>((wait + 999) / 1000);
}

bool Simulator::plug(SimMode mode)
{
    std::string error;
    if (!openPty(pty_, error)) {
        std::fprintf(stderr, "voltwing-sim: %s\n", error.c_str());
        failed_ = true;
        return false;
    }
    unsigned productId = mode == SimMode::kMain ? options_.mainPid : options_.bootPid;
    const std::string& link = mode == SimMode::kMain ? options_.mainLink : options_.bootLink;
    const std::string& usbPort = mode == SimMode::kMain ? usbPort_ : bootUsbPort_;
    bool ok = (options_.sysfsDir.empty() || publishSysfs(options_.sysfsDir, usbPort, kVendorId,
                                                         productId, pty_.name, sysfs_, error)) &&
              (link.empty() || publishLink(link, pty_.name, error)) &&
              (options_.hook.empty() ||
               runHook(options_.hook, {"plug", modeName(mode), pty_.name}, error));
    if (!ok) {
        std::fprintf(stderr, "voltwing-sim: %s\n", error.c_str());
        withdrawSysfs(sysfs_);
        if (!link.empty()) {
            withdrawLink(link);
        }
        closePty(pty_);
        failed_ = true;
        return false;
    }
    link_ = link;
    mode_ = mode;
    if (mode == SimMode::kBoot) {
        erased_ = false;
        dataRecords_ = 0;
    }
    std::printf("%s %s\n", modeName(mode), pty_.name.c_str());
    std::fflush(stdout);
    log(std::string("plug ") + modeName(mode) + " " + pty_.name, SimClock::now());
    return true;
}

void Simulator::unplug()
{
    if (mode_ == SimMode::kUnplugged) {
        return;
    }
    // Withdraw first, so nobody finds a port that is about to vanish.
    withdrawSysfs(sysfs_);
    if (!link_.empty()) {
        withdrawLink(link_);
        link_.clear();
    }
    std::string error;
    if (!options_.hook.empty() && !runHook(options_.hook, {"unplug", pty_.name}, error)) {
        std::fprintf(stderr, "voltwing-sim: %s\n", error.c_str());
    }
    closePty(pty_);
    mode_ = SimMode::kUnplugged;
    input_.clear();
    resyncing_ = false;
    replyPending_ = false;
    unplugWhenDue_ = false;
    std::printf("unplugged\n");
    std::fflush(stdout);
    log("unplug", SimClock::now());
}

void Simulator::scheduleReplug(SimMode mode, SimClock::time_point now)
{
    replugPending_ = true;
    replugMode_ = mode;
    replugDue_ = now + milliseconds(options_.reenumMs);
}

void Simulator::receive(SimClock::time_point now)
{
    char buffer[65536];
    long got;
    while ((got = readPty(pty_, buffer, sizeof buffer)) > 0) {
        std::string bytes(buffer, static_cast<std::size_t>(got));
        std::string why;
        if (!lineSettingsOk(pty_, why)) {
            // Like a UART at the wrong settings: nothing usable arrives.
            log("rx ignored " + std::to_string(got) + " bytes (" + why + ")", now);
            continue;
        }
        lastRx_ = now;
        if (resyncing_) {
            log("rx bad " + std::to_string(got) + " bytes " + quote(bytes), now);
            continue;
        }
        if (input_.empty()) {
            firstRx_ = now;
        }
        input_ += bytes;
    }
    if (got < 0) {
        log(std::string("rx error: ") + std::strerror(errno), now);
    }
}

void Simulator::process(SimClock::time_point now)
{
    while (mode_ != SimMode::kUnplugged && !finished_ && !replyPending_ && !resyncing_ &&
           !input_.empty()) {
        bool progressed = mode_ == SimMode::kMain ? processMain(now) : processBoot(now);
        if (!progressed) {
            break;
        }
    }
}

bool Simulator::processMain(SimClock::time_point now)
{
    std::size_t end = input_.find('\n');
    if (end == std::string::npos) {
        if (input_.size() > kMainLineMax) {
            log("rx bad " + std::to_string(input_.size()) + " bytes " + quote(input_), now);
            input_.clear();
            sendNow(kErrorReply);
        }
        return false;
    }
    std::string raw = input_.substr(0, end + 1);
    input_.erase(0, end + 1);
    log("rx cmd " + quote(raw), now);
    std::string line = raw.substr(0, end);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    const SimFaults& faults = options_.faults;
    if (line.empty()) {
        reply(kBlankReply, 0, now);
    } else if (line == "ati") {
        if (faults.forgedReplies.count("ati") != 0) {
            log("fault forged-reply ati", now);
            reply(faults.forgedReplies.at("ati"), 0, now);
        } else if (faults.atiShort) {
            log("fault ati-short", now);
            reply("VW " + version_.substr(0, 9) + "\r\n", 0, now);
        } else if (faults.atiNoMarker) {
            log("fault ati-no-marker", now);
            reply(std::string(kMainBanner) + "firmware " + version_ + "\r\n", 0, now);
        } else {
            reply(std::string(kMainBanner) + kVersionMarker + version_ + "\r\n", 0, now);
        }
    } else if (line == "atx") {
        unplug();
        if (faults.neverBoot) {
            log("fault never-boot", now);
        } else {
            scheduleReplug(SimMode::kBoot, now);
        }
    } else {
        reply(kErrorReply, 0, now);
    }
    return true;
}

bool Simulator::processBoot(SimClock::time_point now)
{
    auto first = static_cast<std::uint8_t>(input_[0]);
    if (first == kRecordErase || first == kRecordData) {
        if (input_.size() < kRecordHeaderSize) {
            return false;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(input_.data());
        std::size_t length = recordLength(bytes);
        if (input_.size() < length) {
            return false;
        }
        bool checksumOk = false;
        Record record = decodeRecord(bytes, length, checksumOk);
        input_.erase(0, length);
        handleRecord(record, checksumOk, now);
        return true;
    }
    if (first == 't') {
        std::string head = input_.substr(0, 4);
        bool partial = head.size() < 4 && (std::string("tbi\n").rfind(head, 0) == 0 ||
                                           std::string("tbx\n").rfind(head, 0) == 0);
        if (partial) {
            return false;
        }
        if (head == "tbi\n" || head == "tbx\n") {
            input_.erase(0, 4);
            log("rx cmd " + quote(head), now);
            if (head == "tbx\n") {
                finishUpdate(now);
            } else if (++tbiCount_ <= options_.faults.tbiSilent) {
                log("fault tbi-silent " + std::to_string(tbiCount_), now);
            } else if (options_.faults.forgedReplies.count("tbi") != 0) {
                log("fault forged-reply tbi", now);
                reply(options_.faults.forgedReplies.at("tbi"), 0, now);
            } else {
                reply(kBootBanner, 0, now);
            }
            return true;
        }
    }
    // Neither a command nor a record: drop input until the line is quiet, then say so.
    log("rx bad " + std::to_string(input_.size()) + " bytes " + quote(input_), now);
    input_.clear();
    resyncing_ = true;
    return true;
}

void Simulator::handleRecord(const Record& record, bool checksumOk, SimClock::time_point now)
{
    const SimFaults& faults = options_.faults;
    std::size_t length = record.payload.size();
    std::string line = std::string("rx record ") + char(record.type) +
                       " addr=" + hex8(record.address) + " len=" + std::to_string(length);
    if (record.type == kRecordErase) {
        log(line + " first=" + stamp(firstRx_), now);
        unsigned code = 0;
        if (!checksumOk) {
            code = kCodeChecksum;
        } else if (length != 0) {
            code = kCodeFraming;
        } else if (record.address >= flash_.size()) {
            code = kCodeAddress;
        }
        if (code != 0) {
            reply(statusReply(code), options_.recordMs, now);
            return;
        }
        int delay = options_.eraseMs;
        if (faults.slowErase >= 0) {
            log("fault slow-erase " + std::to_string(faults.slowErase), now);
            delay = faults.slowErase * 100 + 50;
        }
        if (faults.unplugInErase && !eraseUnplugDone_) {
            // Unplugged while erasing: at the time of the reply, none; the flash
            // stays as it was.
            eraseUnplugDone_ = true;
            log("fault unplug-in-erase", now);
            replyPending_ = true;
            unplugWhenDue_ = true;
            replyDue_ = now + milliseconds(delay);
            return;
        }
        if (faults.eraseFails) {
            log("fault erase-code", now);
            reply(statusReply(faults.eraseCode), delay, now);
            return;
        }
        std::fill(flash_.begin() + record.address, flash_.end(), 0xFF);
        erased_ = true;
        reply(statusReply(0), delay, now);
        return;
    }

    unsigned index = ++dataRecords_;
    log(line + " k=" + std::to_string(index) + " first=" + stamp(firstRx_), now);
    if (faults.unplugAt == index && !unplugFaultDone_) {
        // Cut off mid-update: the flash keeps what it got, the bootloader comes back.
        unplugFaultDone_ = true;
        log("fault unplug-at " + std::to_string(index), now);
        unplug();
        scheduleReplug(SimMode::kBoot, now);
        return;
    }
    auto forced = faults.recordCodes.find(index);
    if (forced != faults.recordCodes.end()) {
        log("fault record-code " + std::to_string(index), now);
        reply(statusReply(forced->second), options_.recordMs, now);
        return;
    }
    unsigned code = 0;
    if (!checksumOk) {
        code = kCodeChecksum;
    } else if (!erased_) {
        code = kCodeNotErased;
    } else if (std::uint64_t(record.address) + length > flash_.size()) {
        code = kCodeAddress;
    } else {
        std::copy(record.payload.begin(), record.payload.end(), flash_.begin() + record.address);
    }
    if (faults.noReply.count(index) != 0) {
        log("fault no-reply " + std::to_string(index), now);
    } else if (faults.garbageReply.count(index) != 0) {
        log("fault garbage-reply " + std::to_string(index), now);
        reply(kGarbageReply, options_.recordMs, now);
    } else if (faults.forgedReplies.count(std::to_string(index)) != 0) {
        log("fault forged-reply " + std::to_string(index), now);
        reply(faults.forgedReplies.at(std::to_string(index)), options_.recordMs, now);
    } else {
        reply(statusReply(code), options_.recordMs, now);
    }
}

void Simulator::finishUpdate(SimClock::time_point now)
{
    if (!options_.imagePath.empty()) {
        if (writeImage(options_.imagePath, flash_)) {
            log("image " + options_.imagePath, now);
        } else {
            std::fprintf(stderr, "voltwing-sim: cannot write %s: %s\n", options_.imagePath.c_str(),
                         std::strerror(errno));
            failed_ = true;
        }
    }
    unplug();
    if (options_.stay && !failed_) {
        std::string version = versionInImage(flash_);
        if (!version.empty()) {
            version_ = version;
        }
        scheduleReplug(SimMode::kMain, now);
    } else {
        finished_ = true;
    }
}

void Simulator::reply(const std::string& bytes, int delayMs, SimClock::time_point now)
{
    if (delayMs <= 0) {
        sendNow(bytes);
        return;
    }
    replyPending_ = true;
    pendingReply_ = bytes;
    replyDue_ = now + milliseconds(delayMs);
}

void Simulator::sendNow(const std::string& bytes)
{
    if (mode_ == SimMode::kUnplugged) {
        return;
    }
    bool sent = writePty(pty_, bytes);
    log(std::string(sent ? "tx " : "tx failed ") + quote(bytes), SimClock::now());
}

void Simulator::log(const std::string& line, SimClock::time_point when)
{
    if (logFile_) {
        std::fprintf(logFile_, "%s %s\n", stamp(when).c_str(), line.c_str());
    }
}

}  // namespace sim
