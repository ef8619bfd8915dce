// Programming through the bootloader: erase, every record, finish.
#include <cstdio>

#include "updater/commands.h"
#include "updater/console.h"
#include "updater/phases.h"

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

void programDevice(UpdateRun& run)
{
    sleepMs(kSettleMs);
    say("erasing.\n");
    if (!sendNextRecord(run))
        return;

    // The erase may take long: read again while nothing has come.
    run.reply.length = run.port.read(run.reply.bytes, kEraseIdleMs);
    for (int retry = 0; run.reply.length == 0 && retry < kEraseRetries; ++retry) {
        say(".");
        run.reply.length = run.port.read(run.reply.bytes, kEraseIdleMs);
    }
    run.reply.bytes[run.reply.length] = 0;

    StatusReply status = parseStatusReply(run.reply.text());
    if (!status.valid) {
        say("invalid erase response [%s]\n", run.reply.text());
        return;
    }
    if (status.code != 0) {
        say("erase failed with code %d\n", static_cast<int>(status.code));
        return;
    }

    say("\nwriting.\n");
    while (sendNextRecord(run)) {
        readReply(run.port, run.reply, kRecordIdleMs);
        status = parseStatusReply(run.reply.text());
        if (!status.valid) {
            say("invalid flash response [%s]\n", run.reply.text());
            return;
        }
        if (status.code != 0) {
            say("flash failed with code %d\n", static_cast<int>(status.code));
            return;
        }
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
