// Device location and the main-firmware phase: from the port search to a
// bootloader that has identified itself.
#include <cstring>

#include "discovery/discovery.h"
#include "discovery/probe.h"
#include "updater/commands.h"
#include "updater/console.h"
#include "updater/device_phase.h"
#include "updater/programming.h"
#include "updater/say.h"
#include "wingload_config.h"

namespace updater {

using discovery::PortList;
using serial::SerialPort;

constexpr int kIdentifyAttempts = 3;
constexpr int kWaitPassMs = 3000;

static std::string firstPort(std::uint16_t productId)
{
    PortList denied;
    PortList ports = discovery::probePorts(discovery::findDevicePorts(productId), &denied);
    if (!ports.empty())
        return ports.front();
    warnInaccessiblePorts(denied);
    return std::string();
}

static bool openAtUpdateRate(SerialPort& port, const std::string& name)
{
    port.setPortName(name);
    port.setBaudRate(kUpdateBaudRate);
    return port.open();
}

// Asks the main firmware for its version; false when the file is not newer.
static bool versionCheckPasses(UpdateRun& run)
{
    exchange(run.port, run.reply, "\r\n", kCommandIdleMs);
    exchange(run.port, run.reply, "ati\n", kCommandIdleMs);
    long markerAt = findVersionMarker(run.reply);
    if (markerAt < 0)
        return true;  // no version to compare: the update goes on
    say("%s", shownText(run.reply.text() + markerAt).c_str());
    if (fileVersionIsNewer(run.versionLine, run.reply, markerAt))
        return true;
    say("flash file is older or the same version as the device.\n");
    return false;
}

// Polls for the bootloader's port until it opens or a key is pressed.
static bool waitForBootloader(UpdateRun& run)
{
    discardTypedKeys();
    say("waiting for bootloader (may be installing drivers)... press any key to abort\n");
    for (;;) {
        sleepMs(kWaitPassMs);
        run.bootloaderPortName = firstPort(kBootloaderProductId);
        // The key test follows the search: a key pressed during a pass that
        // finds the bootloader still ends the run.
        if (keyWaiting()) {
            say("No bootloader found.\n");
            return false;
        }
        if (run.bootloaderPortName.empty())
            continue;
        if (!openAtUpdateRate(run.port, run.bootloaderPortName)) {
            say("unable to open bootloader.\n");
            return false;
        }
        return true;
    }
}

static bool identifyBootloader(UpdateRun& run)
{
    for (int attempt = 0; attempt < kIdentifyAttempts; ++attempt) {
        exchange(run.port, run.reply, "tbi\n", kCommandIdleMs);
        if (isBootloaderReply(run.reply)) {
            say("%s", shownText(run.reply.text()).c_str());
            return true;
        }
        say("no bootloader response [%s]\n", shownInBrackets(run.reply.text()).c_str());
    }
    return false;
}

bool enterBootloader(UpdateRun& run)
{
    // Both searches come before the first open.
    run.bootloaderPortName = firstPort(kBootloaderProductId);
    run.mainPortName = firstPort(kMainProductId);
    if (run.mainPortName.empty())
        run.mainPortName = firstPort(kAltMainProductId);

    // A device already in its bootloader is programmed at once, when what an
    // earlier run left coming has come.
    if (openAtUpdateRate(run.port, run.bootloaderPortName)) {
        settleEarlierRun(run);
        return true;
    }
    run.port.close();

    if (run.mainPortName.empty()) {
        say("No device found.\n");
        return false;
    }
    if (!openAtUpdateRate(run.port, run.mainPortName)) {
        say("unable to open main device.\n");
        return false;
    }
    if (!versionCheckPasses(run))
        return false;

    // Restart into the bootloader.
    writeText(run.port, "atx\n");
    run.port.drain();
    run.port.close();

    if (!waitForBootloader(run))
        return false;
    run.port.drain();
    return identifyBootloader(run);
}

}  // namespace updater
