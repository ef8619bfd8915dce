#include "sim/simulator.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "wingload_config.h"

namespace sim {

namespace {

// Writes the whole flash to path through a temporary file, so a reader sees
// the old image or the new one.
bool saveImage(const std::string& path, const std::vector<std::uint8_t>& flash)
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

Simulator::Simulator(const SimOptions& options, Clock clock)
    : options_(options),
      clock_(clock),
      device_(options),
      usbPort_(options.usbPort.empty() ? defaultUsbPort() : options.usbPort),
      bootUsbPort_(options.bootUsbPort.empty() ? usbPort_ : options.bootUsbPort)
{
    if (!options_.logPath.empty() && !transcript_.open(options_.logPath)) {
        transcriptErrno_ = errno;
    }
}

Simulator::~Simulator()
{
    unplug();
}

int Simulator::run(int stopFd)
{
    if (!options_.logPath.empty() && transcriptErrno_ != 0) {
        std::fprintf(stderr, "voltwing-sim: cannot write %s: %s\n", options_.logPath.c_str(),
                     std::strerror(transcriptErrno_));
        return 1;
    }
    if (!start()) {
        return 1;
    }
    while (!done()) {
        pollfd fds[3] = {{stopFd, POLLIN, 0}, {pty_.master, POLLIN, 0}, {pty_.watch, POLLIN, 0}};
        nfds_t count = mode_ == SimMode::kUnplugged ? 1 : 3;
        if (poll(fds, count, timeoutMs(clock_())) < 0 && errno != EINTR) {
            std::fprintf(stderr, "voltwing-sim: poll: %s\n", std::strerror(errno));
            failed_ = true;
            break;
        }
        if (fds[0].revents != 0) {
            transcript_.write("stop", clock_());
            break;
        }
        step(clock_());
    }
    unplug();
    return failed_ ? 1 : 0;
}

bool Simulator::start()
{
    carry(device_.start(), clock_());
    return !failed_;
}

void Simulator::step(SimTime now)
{
    if (mode_ != SimMode::kUnplugged) {
        noteOpens(now);
        receive(now);
    }
    carry(device_.advance(now), now);
}

// Poll timeout: until the next thing that is due, rounded up to a whole millisecond.
int Simulator::timeoutMs(SimTime now) const
{
    SimTime due = device_.due();
    if (due == SimTime::max()) {
        return -1;
    }
    if (due <= now) {
        return 0;
    }
    auto wait = std::chrono::duration_cast<std::chrono::microseconds>(due - now).count();
    return static_cast<int>((wait + 999) / 1000);
}

void Simulator::carry(const DeviceActions& actions, SimTime now)
{
    for (const DeviceAction& action : actions) {
        if (failed_) {
            return;
        }
        switch (action.kind) {
        case DeviceAction::Kind::kSend: send(action.text); break;
        case DeviceAction::Kind::kNote:
            transcript_.write(
                action.first ? action.text + " first=" + stamp(*action.first) : action.text, now);
            break;
        case DeviceAction::Kind::kUnplug: unplug(); break;
        case DeviceAction::Kind::kPlug: plug(action.mode); break;
        case DeviceAction::Kind::kFinish: writeImage(now); break;
        }
    }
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
    bool ok =
        (options_.sysfsDir.empty() || publishSysfs(options_.sysfsDir, usbPort, kVendorId, productId,
                                                   options_.serial, pty_.name, sysfs_, error)) &&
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
    lineWasOk_ = false;
    std::printf("%s %s\n", modeName(mode), pty_.name.c_str());
    std::fflush(stdout);
    transcript_.write(std::string("plug ") + modeName(mode) + " " + pty_.name, clock_());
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
    std::printf("unplugged\n");
    std::fflush(stdout);
    transcript_.write("unplug", clock_());
}

void Simulator::noteOpens(SimTime now)
{
    for (int opens = followCloses(pty_); opens > 0; --opens) {
        transcript_.write("open", now);
    }
}

void Simulator::receive(SimTime now)
{
    char buffer[65536];
    long got;
    while ((got = readPty(pty_, buffer, sizeof buffer)) > 0) {
        if (takes(got, now)) {
            carry(device_.receive(std::string(buffer, static_cast<std::size_t>(got)), now), now);
        }
    }
    if (got < 0) {
        transcript_.write(std::string("rx error: ") + std::strerror(errno), now);
    }
}

// Whether bytes just read count: like a UART at the wrong settings, nothing
// usable arrives. A UART judges bytes as they are sent; the port's settings
// are looked at when they are read, which on a busy machine may be after
// another process opened the port and changed them (a probe after the updater
// that wrote them closed it). Bytes written before any such open count at the
// settings of the last read.
bool Simulator::takes(long got, SimTime now)
{
    std::string why;
    const bool ok = lineSettingsOk(pty_, why);
    // Then every open and write up to the read, and up to the settings looked at.
    noteOpens(now);
    const bool before = pty_.opened && !pty_.writtenAfterOpen && lineWasOk_;
    lineWasOk_ = ok;
    pty_.opened = pty_.writtenAfterOpen = false;
    if (!ok && !before) {
        transcript_.write("rx ignored " + std::to_string(got) + " bytes (" + why + ")", now);
    }
    return ok || before;
}

void Simulator::send(const std::string& bytes)
{
    if (mode_ == SimMode::kUnplugged) {
        return;
    }
    bool sent = writePty(pty_, bytes);
    transcript_.write(std::string(sent ? "tx " : "tx failed ") + quote(bytes), clock_());
}

void Simulator::writeImage(SimTime now)
{
    if (options_.imagePath.empty()) {
        return;
    }
    if (saveImage(options_.imagePath, device_.flash())) {
        transcript_.write("image " + options_.imagePath, now);
    } else {
        std::fprintf(stderr, "voltwing-sim: cannot write %s: %s\n", options_.imagePath.c_str(),
                     std::strerror(errno));
        failed_ = true;
    }
}

}  // namespace sim
