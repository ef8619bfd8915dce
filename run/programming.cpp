// Programming through the bootloader: erase, every record, finish.
#include "run/programming.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

#include "run/commands.h"
#include "run/say.h"

namespace run {

constexpr int kSettleMs = 1000;
// The recovery step's patience, from its first identification: the erase's, so
// that an erase an earlier run left running has the time it would have had.
constexpr std::int64_t kRecoveryMs = (kEraseRetries + 1) * kEraseIdleMs;
// After this long without the answer, the wait is shown.
constexpr std::int64_t kRecoveryShownMs = 1000;
// The identification is asked again after this long without a byte: the first
// may have been lost.
constexpr std::int64_t kAskAgainQuietMs = 500;
// A recovery read lasts at most this long, so the clock is looked at that often
// also on a line that is never quiet.
constexpr std::int32_t kRecoveryReadMs = 500;

namespace {

// A read that failed is no silent line: the port has hung up (the device was
// unplugged) or broken, nothing more will come, and reading again would return
// at once. A wait for a reply ends there.
bool linkUp(serial::ReadResult read)
{
    return read == serial::ReadResult::kRead;
}

// Writes the next record's bytes; false after the last record.
bool sendNextRecord(UpdateRun& run)
{
    if (run.nextRecord == run.records->size()) {
        return false;
    }
    const std::string& record = (*run.records)[run.nextRecord++];
    run.port.write(reinterpret_cast<const std::uint8_t*>(record.data()),
                   static_cast<std::uint32_t>(record.size()));
    return true;
}

// Judges the reply to the erase or a data record (what: "erase" or "flash");
// false, with the reason said and kept, when the device did not accept it.
bool accepted(UpdateRun& run, const char* what)
{
    const ReplyBuffer& reply = run.reply;
    StatusReply status = parseStatusReply(reply.text());
    if (!status.valid) {
        endWith(run, RunEnd::kFailed,
                formattedMessage("invalid %s response [%s]\n", what,
                                 shownInBrackets(reply.text()).c_str()));
        return false;
    }
    if (status.code != 0) {
        endWith(run, RunEnd::kFailed,
                formattedMessage("%s failed with code %d\n", what, static_cast<int>(status.code)),
                static_cast<long>(status.code));
        return false;
    }
    return true;
}

// Notes a read that found the port hung up: the device was unplugged.
serial::ReadResult noted(UpdateRun& run, serial::ReadResult read)
{
    if (read == serial::ReadResult::kHungUp) {
        run.result.hungUp = true;
    }
    return read;
}

}  // namespace

bool settleEarlierRun(UpdateRun& run, Clock& clock)
{
    const std::int64_t start = clock.nowMs();
    writeText(run.port, "tbi\n");
    std::int64_t askedAt = start;
    // The end of the last read is kept, so a marker split between two reads is found.
    std::string seen;
    bool answered = false;
    bool shown = false;
    for (std::int64_t now = start; now - start < kRecoveryMs; now = clock.nowMs()) {
        if (shown) {
            say(*run.sink, ".");
        } else if (now - start >= kRecoveryShownMs) {
            say(*run.sink, "waiting for the bootloader to finish an earlier command.\n");
            shown = true;
        }
        std::int64_t limit = std::min<std::int64_t>(kRecoveryReadMs, kRecoveryMs - (now - start));
        if (!shown) {
            limit = std::min(limit, kRecoveryShownMs - (now - start));
        }
        if (!linkUp(
                readReply(run.port, run.reply, kEraseIdleMs, static_cast<std::int32_t>(limit)))) {
            break;  // hung up (unplugged): it will not answer
        }
        seen.append(run.reply.text(), run.reply.length);
        if (findBytes(reinterpret_cast<const std::uint8_t*>(seen.data()),
                      static_cast<std::uint32_t>(seen.size()), kBootloaderMarker,
                      kBootloaderMarkerLength) >= 0) {
            answered = true;
            break;
        }
        if (seen.size() >= kBootloaderMarkerLength) {
            seen.erase(0, seen.size() - (kBootloaderMarkerLength - 1));
        }
        // Something came, but no answer: the earlier run's reply, or one to a
        // record that took the identification in as its own bytes. Or nothing
        // came for a while: the identification may have been lost. Ask again.
        const std::int64_t readAt = clock.nowMs();
        if (run.reply.length > 0 || readAt - askedAt >= kAskAgainQuietMs) {
            writeText(run.port, "tbi\n");
            askedAt = readAt;
        }
    }
    if (shown) {
        say(*run.sink, "\n");
    }
    run.port.drain();
    return answered;
}

void programDevice(UpdateRun& run, Clock& clock)
{
    const std::size_t total = run.records->empty() ? 0 : run.records->size() - 1;
    run.result.recordsTotal = total;
    clock.pause(kSettleMs);
    // What waits on the link now is no answer to this run's erase: a device
    // answers a record that an earlier run cut short after that run has ended.
    run.port.drain();
    run.sink->phase(RunPhase::kErasing);
    run.sink->changingDevice();
    say(*run.sink, "erasing.\n");
    if (!sendNextRecord(run)) {
        endWith(run, RunEnd::kFailed, std::string());
        return;
    }

    // The erase may take long: read again while nothing has come.
    bool up = linkUp(noted(run, readReply(run.port, run.reply, kEraseIdleMs)));
    for (int retry = 0; up && run.reply.length == 0 && retry < kEraseRetries; ++retry) {
        say(*run.sink, ".");
        up = linkUp(noted(run, readReply(run.port, run.reply, kEraseIdleMs)));
    }

    if (!accepted(run, "erase")) {
        return;
    }

    say(*run.sink, "\nwriting.\n");
    run.sink->phase(RunPhase::kWriting);
    run.sink->recordsAccepted(0, total);
    while (sendNextRecord(run)) {
        noted(run, readReply(run.port, run.reply, kRecordIdleMs));
        if (!accepted(run, "flash")) {
            return;
        }
        say(*run.sink, ".");
        run.result.recordsWritten = run.nextRecord - 1;
        run.sink->recordsAccepted(run.result.recordsWritten, total);
    }

    say(*run.sink, "\nflash complete!!!\n");
    writeText(run.port, "tbx\n");
    run.port.drain();
    run.port.close();
    run.sink->phase(RunPhase::kFinished);
    endWith(run, RunEnd::kCompleted);
}

}  // namespace run
