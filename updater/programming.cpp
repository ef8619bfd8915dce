// Programming through the bootloader: erase, every record, finish.
#include <cstdio>

#include "updater/commands.h"
#include "updater/programming.h"
#include "updater/say.h"

namespace updater {

constexpr int kSettleMs = 1000;

// Reads the next record line and writes its decoded bytes; false at the end of the file.
static bool sendNextRecord(UpdateRun& run)
{
    if (!readLine(run.flashFile, run.recordText, kRecordTextSize))
        return false;
    std::uint32_t count = decodeRecord(run.recordText, run.recordBytes);
    run.port.write(run.recordBytes, count);
    return true;
}

// Judges the reply to the erase or a data record (what: "erase" or "flash");
// false, with the reason printed, when the device did not accept it.
static bool accepted(const ReplyBuffer& reply, const char* what)
{
    StatusReply status = parseStatusReply(reply.text());
    if (!status.valid) {
        say("invalid %s response [%s]\n", what, reply.text());
        return false;
    }
    if (status.code != 0) {
        say("%s failed with code %d\n", what, static_cast<int>(status.code));
        return false;
    }
    return true;
}

void programDevice(UpdateRun& run)
{
    run.wait(kSettleMs);
    say("erasing.\n");
    if (!sendNextRecord(run))
        return;

    // The erase may take long: read again while nothing has come.
    readReply(run.port, run.reply, kEraseIdleMs);
    for (int retry = 0; run.reply.length == 0 && retry < kEraseRetries; ++retry) {
        say(".");
        readReply(run.port, run.reply, kEraseIdleMs);
    }

    if (!accepted(run.reply, "erase"))
        return;

    say("\nwriting.\n");
    while (sendNextRecord(run)) {
        readReply(run.port, run.reply, kRecordIdleMs);
        if (!accepted(run.reply, "flash"))
            return;
        say(".");
    }

    // A read error is not the end of the file: records are left unwritten, so
    // the update is not complete and the bootloader is not told to finish.
    if (std::ferror(run.flashFile)) {
        say("unable to read flash file.\n");
        return;
    }
    say("\nflash complete!!!\n");
    writeText(run.port, "tbx\n");
    run.port.drain();
    run.port.close();
}

}  // namespace updater
