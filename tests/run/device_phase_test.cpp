// The device phase over a table of searches in fake time: a host whose ports
// appear and go at given moments, whose USB locations other runs claim at given
// moments, and a device on a fake serial backend that answers as the main
// firmware and the bootloader do.
#include "run/device_phase.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/fake_serial.h"
#include "wingload_config.h"

using namespace run;
using discovery::PortEntry;
using discovery::PortList;

namespace {

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
// A wait that nothing would end is ended by a key at this moment, so that a
// fault shows as a failed case rather than a test that never ends.
constexpr std::int64_t kGiveUpMs = 3600 * 1000;

// A port the searches list from one moment until another; before deniedUntil
// the probe finds it refused to this user, before busyUntil held by another
// process.
struct Appearance {
    std::uint16_t productId;
    PortEntry port;
    std::int64_t from = 0;
    std::int64_t until = kNever;
    std::int64_t deniedUntil = 0;
    std::int64_t busyUntil = 0;
};

// A location that another run claims over a span of time.
struct OtherClaim {
    std::int64_t from = 0;
    std::int64_t until = kNever;
};

// What a run says, kept.
class SaidSink : public RunSink {
public:
    std::string said;
    void text(const std::string& text) override { said += text; }
};

class FakeHost : public Ports, public Keys, public Clock, public Hints {
public:
    RunHost runHost() { return {*this, *this, *this, *this}; }
    std::vector<Appearance> ports;
    std::int64_t keyAt = kNever;
    bool keyboard = true;
    std::int64_t now = 0;
    const int* portPausedMs = nullptr;              // the port's pauses, when they count
    std::map<std::string, OtherClaim> otherClaims;  // by location
    // Locations that another run claims between this run's search and its claim.
    std::set<std::string> lostRaces;
    std::set<std::string> held;              // the locations of this run's claims
    std::vector<std::string> searches;       // "e7b1@0"
    std::vector<std::string> hints;          // "/dev/boot@3800"
    std::vector<std::string> busyHints;      // the same for the hint on busy ports
    std::vector<std::string> claimedHints;   // and for the one on other runs' ports
    std::vector<std::string> silentHints;    // and on ports that did not answer
    std::vector<std::string> undecided;      // "/dev/a,/dev/b@3000"
    std::vector<std::string> probedClaimed;  // ports probed while another run claimed them
    std::set<int> pauses;                    // the lengths asked for

    PortList findPorts(std::uint16_t productId) override
    {
        searches.push_back(hex(productId) + "@" + std::to_string(now));
        PortList listed;
        for (const Appearance& a : ports) {
            if (a.productId == productId && now >= a.from && now < a.until) {
                listed.push_back(a.port);
            }
        }
        return listed;
    }

    PortList probePorts(const PortList& candidates, PortList* denied, PortList* busy) override
    {
        PortList opened;
        for (const PortEntry& port : candidates) {
            if (claimedByOther(port.location)) {
                probedClaimed.push_back(port.name + "@" + std::to_string(now));
            }
            const Appearance* a = present(port);
            if (a == nullptr) {
                continue;
            }
            if (now < a->deniedUntil) {
                denied->push_back(port);
            } else if (now < a->busyUntil) {
                busy->push_back(port);
            } else {
                opened.push_back(port);
            }
        }
        return opened;
    }

    std::unique_ptr<discovery::LocationClaim> claim(const std::string& location) override
    {
        if (lostRaces.count(location) != 0) {
            otherClaims[location] = {now, kNever};
            lostRaces.erase(location);
        }
        if (location.empty() || claimedByOther(location) || !held.insert(location).second) {
            return nullptr;
        }
        return std::make_unique<Claim>(held, location);
    }

    bool claimed(const std::string& location) override
    {
        return held.count(location) != 0 || claimedByOther(location);
    }

    bool keyWaiting() override { return now >= keyAt || now >= kGiveUpMs; }
    bool keyboardPresent() override { return keyboard; }
    void discardTypedKeys() override {}
    // The host's clock: its own pauses and the port's (the dialogue's reads,
    // which the recovery step's patience is measured by).
    std::int64_t nowMs() override { return now + (portPausedMs ? *portPausedMs : 0); }
    void pause(int ms) override
    {
        pauses.insert(ms);
        now += ms;
    }
    void warnDenied(const PortList& denied) override
    {
        for (const PortEntry& port : denied) {
            hints.push_back(port.name + "@" + std::to_string(now));
        }
    }
    void warnBusy(const PortList& busy) override
    {
        for (const PortEntry& port : busy) {
            busyHints.push_back(port.name + "@" + std::to_string(now));
        }
    }
    void warnClaimed(const PortList& claimed) override
    {
        for (const PortEntry& port : claimed) {
            claimedHints.push_back(port.name + "@" + std::to_string(now));
        }
    }
    void warnSilent(const PortEntry& port) override
    {
        silentHints.push_back(port.name + "@" + std::to_string(now));
    }
    void warnUndecided(const PortList& ports) override
    {
        std::string names;
        for (const PortEntry& port : ports) {
            names += (names.empty() ? "" : ",") + port.name;
        }
        undecided.push_back(names + "@" + std::to_string(now));
    }

    static std::string hex(std::uint16_t id)
    {
        char text[8];
        std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id));
        return text;
    }

private:
    class Claim : public discovery::LocationClaim {
    public:
        Claim(std::set<std::string>& held, const std::string& location)
            : held_(held), location_(location)
        {
        }
        ~Claim() override { held_.erase(location_); }
        const std::string& location() const override { return location_; }

    private:
        std::set<std::string>& held_;
        std::string location_;
    };

    bool claimedByOther(const std::string& location) const
    {
        auto other = otherClaims.find(location);
        return other != otherClaims.end() && now >= other->second.from && now < other->second.until;
    }

    const Appearance* present(const PortEntry& port) const
    {
        for (const Appearance& a : ports) {
            if (a.port == port && now >= a.from && now < a.until) {
                return &a;
            }
        }
        return nullptr;
    }
};

// The device's side of the link: each command answered as the firmware would,
// except on silent ports, ports held by another process until given moments,
// and the moment of every open that succeeded.
class FakeDevice : public support::FakeSerialBackend {
public:
    FakeDevice(support::FakeSerialLog& log, const std::int64_t& clock)
        : FakeSerialBackend(log), log_(log), clock_(clock)
    {
    }

    std::map<std::string, std::int64_t> heldUntil;
    std::set<std::string> silent;
    // Ports whose reads find them hung up until then: a device gone from its old
    // port, which is still listed for a moment.
    std::map<std::string, std::int64_t> hungUpUntil;
    std::int64_t openedAt = -1;

    serial::OpenResult openPort(const std::string& name) override
    {
        auto held = heldUntil.find(name);
        openResults[name] = held != heldUntil.end() && clock_ < held->second
                                ? serial::OpenResult::kBusy
                                : serial::OpenResult::kOpened;
        serial::OpenResult result = FakeSerialBackend::openPort(name);
        if (result == serial::OpenResult::kOpened) {
            openedAt = clock_;
        }
        return result;
    }

    bool writeBytes(const std::uint8_t* bytes, std::uint32_t count) override
    {
        const std::string command(reinterpret_cast<const char*>(bytes), count);
        static const std::map<std::string, std::string> answers = {
            {"\r\n", "OK\r\n"},
            {"ati\n", "Voltwing 2.0 main firmware\r\nmain code version : 2.00.0000\r\n"},
            {"tbi\n", "Voltwing 2.0 bootloader\r\n"},
        };
        auto answer = answers.find(command);
        if (answer != answers.end() && silent.count(log_.opened) == 0) {
            replies.push_back(answer->second);
        }
        return FakeSerialBackend::writeBytes(bytes, count);
    }

    serial::ReadResult readAvailable(std::uint8_t* buffer, std::uint32_t size,
                                     std::uint32_t& got) override
    {
        auto hungUp = hungUpUntil.find(log_.opened);
        if (hungUp != hungUpUntil.end() && clock_ < hungUp->second) {
            got = 0;
            return serial::ReadResult::kHungUp;
        }
        return FakeSerialBackend::readAvailable(buffer, size, got);
    }

private:
    support::FakeSerialLog& log_;
    const std::int64_t& clock_;
};

const char kAti[] = "main code version : 2.00.0000\r\n";
const char kWait[] =
    "waiting for bootloader (may be installing drivers)... press any key to abort\n";
const char kTbi[] = "Voltwing 2.0 bootloader\r\n";
const std::string kFromMain = std::string(kAti) + kWait + kTbi;

const std::uint16_t kBoot = kBootloaderProductId;
const std::uint16_t kMain = kMainProductId;
const std::uint16_t kAlt = kAltMainProductId;

// The main firmware at 1-1, whose restart (at 0 ms: the dialogue takes no time
// on this clock) brings its bootloader back at 750 ms, at 1-1 unless a case says
// otherwise.
const Appearance kMainAt11 = {kMain, {"/dev/main", "1-1"}};
Appearance bootloader(const std::string& name, const std::string& location, std::int64_t from,
                      std::int64_t until = kNever, std::int64_t deniedUntil = 0,
                      std::int64_t busyUntil = 0)
{
    return {kBoot, {name, location}, from, until, deniedUntil, busyUntil};
}

// A case of the table: what the searches list and when, what the run says,
// which port it has open at the end and since when; and, named by its
// builder, whatever else the case changes from a plain run.
struct PhaseCase {
    PhaseCase(const char* caseName, std::vector<Appearance> listed)
        : name(caseName), ports(std::move(listed))
    {
    }

    const char* name;
    std::vector<Appearance> ports;
    std::string output;
    std::string taken;  // the port open at the end, empty for none
    std::int64_t takenAt = -1;
    std::int64_t keyAt = kNever;
    std::vector<std::string> hints;  // the permission hints: "/dev/boot@3800"
    // The run's open finds these held by another process until then.
    std::map<std::string, std::int64_t> heldUntil;
    std::set<std::string> refused;  // these refuse the update rate
    std::vector<std::string> busyHints;
    std::map<std::string, OtherClaim> otherClaims;  // by location
    std::vector<std::string> claimedHints;
    std::set<std::string> lostRaces;
    std::set<std::string> silent;  // these never answer "tbi"
    std::vector<std::string> silentHints;
    std::vector<std::string> undecided;
    std::map<std::string, std::int64_t> hungUpUntil;
    bool keyboard = true;
    std::int64_t endsAt = -1;  // on the host's clock, when not -1

    PhaseCase& says(std::string text) { return set(output, std::move(text)); }
    PhaseCase& takes(std::string port, std::int64_t at)
    {
        taken = std::move(port);
        return set(takenAt, at);
    }
    PhaseCase& keyPressedAt(std::int64_t at) { return set(keyAt, at); }
    PhaseCase& deniedHinted(std::vector<std::string> said) { return set(hints, std::move(said)); }
    PhaseCase& openHeldUntil(std::map<std::string, std::int64_t> held)
    {
        return set(heldUntil, std::move(held));
    }
    PhaseCase& refusingTheRate(std::set<std::string> ports)
    {
        return set(refused, std::move(ports));
    }
    PhaseCase& busyHinted(std::vector<std::string> said) { return set(busyHints, std::move(said)); }
    PhaseCase& claimedByOtherRuns(std::map<std::string, OtherClaim> claims)
    {
        return set(otherClaims, std::move(claims));
    }
    PhaseCase& claimedHinted(std::vector<std::string> said)
    {
        return set(claimedHints, std::move(said));
    }
    // By another run, between this run's search and its claim.
    PhaseCase& claimedBeforeTheTake(std::set<std::string> locations)
    {
        return set(lostRaces, std::move(locations));
    }
    PhaseCase& neverAnswering(std::set<std::string> ports) { return set(silent, std::move(ports)); }
    PhaseCase& silentHinted(std::vector<std::string> said)
    {
        return set(silentHints, std::move(said));
    }
    PhaseCase& undecidedHinted(std::vector<std::string> said)
    {
        return set(undecided, std::move(said));
    }
    PhaseCase& hangingUpUntil(std::map<std::string, std::int64_t> until)
    {
        return set(hungUpUntil, std::move(until));
    }
    PhaseCase& withoutKeyboard() { return set(keyboard, false); }
    PhaseCase& endingAt(std::int64_t at) { return set(endsAt, at); }

private:
    template <typename T>
    PhaseCase& set(T& field, T value)
    {
        field = std::move(value);
        return *this;
    }
};

// What the recovery step prints for a port that never answers: the wait shown
// after a second, a dot for each further 100 ms read, up to its 50 s.
const std::string kSilentRecovery =
    "waiting for the bootloader to finish an earlier command.\n" + std::string(490, '.') + "\n";

std::vector<PhaseCase> tableCases()
{
    const std::string noBootloader = std::string(kAti) + kWait + "No bootloader found.\n";
    return {
        PhaseCase("main path: the bootloader is taken at the first poll that lists it",
                  {kMainAt11, bootloader("/dev/boot", "1-1", 750)})
            .says(kFromMain)
            .takes("/dev/boot", 800),
        PhaseCase("a bootloader at the start is taken at once, the main firmware untouched",
                  {kMainAt11, bootloader("/dev/boot", "1-1", 0)})
            .takes("/dev/boot", 0),
        PhaseCase("the first bootloader at the start that opens; a key is not looked at",
                  {bootloader("/dev/held", "1-2", 0), bootloader("/dev/boot", "1-1", 0)})
            .takes("/dev/boot", 0)
            .keyPressedAt(0)
            .openHeldUntil({{"/dev/held", kNever}}),
        PhaseCase("the alternate product when the main one is not listed",
                  {{kAlt, {"/dev/alt", "1-2"}, 0}, bootloader("/dev/boot", "1-2", 300)})
            .says(kFromMain)
            .takes("/dev/boot", 300),
        PhaseCase("the main product's port before the alternate's",
                  {{kAlt, {"/dev/alt", "1-2"}, 0}, kMainAt11, bootloader("/dev/boot", "1-1", 750)})
            .says(kFromMain)
            .takes("/dev/boot", 800),
        PhaseCase("no device", {}).says("No device found.\n"),
        PhaseCase(
            "the main port another run took since the search: the next one",
            {kMainAt11, {kMain, {"/dev/main2", "1-2"}, 0}, bootloader("/dev/boot", "1-2", 750)})
            .says(kFromMain)
            .takes("/dev/boot", 800)
            .openHeldUntil({{"/dev/main", kNever}}),
        PhaseCase("every main port held at the moment: searched again a poll later",
                  {kMainAt11, bootloader("/dev/boot", "1-1", 750)})
            .says(kFromMain)
            .takes("/dev/boot", 800)
            .openHeldUntil({{"/dev/main", 50}}),
        // Held all along: named once, when the run ends for want of it.
        PhaseCase("no main port opens", {kMainAt11})
            .says("unable to open main device.\n")
            .openHeldUntil({{"/dev/main", kNever}})
            .busyHinted({"/dev/main@1000"}),
        PhaseCase("the only port held by another program at every probe",
                  {{kMain, {"/dev/main", "1-1"}, 0, kNever, 0, kNever}})
            .says("No device found.\n")
            .busyHinted({"/dev/main@1000"}),
        PhaseCase("a port busy at the first probes, then free: taken, nothing said",
                  {{kMain, {"/dev/main", "1-1"}, 0, kNever, 0, 250},
                   bootloader("/dev/boot", "1-1", 1000)})
            .says(kFromMain)
            .takes("/dev/boot", 1000),
        PhaseCase("a key while the own bootloader is held by another program: it is named",
                  {kMainAt11, bootloader("/dev/boot", "1-1", 750, kNever, 0, kNever),
                   bootloader("/dev/other", "2-1", 750, kNever, 0, kNever)})
            .says(noBootloader)
            .keyPressedAt(5000)
            .busyHinted({"/dev/boot@5000"}),
        PhaseCase("a key during the dialogue ends the wait at its first poll",
                  {kMainAt11, bootloader("/dev/boot", "1-1", 750)})
            .says(noBootloader)
            .keyPressedAt(0),
        PhaseCase("a key during the poll that finds the bootloader",
                  {kMainAt11, bootloader("/dev/boot", "1-1", 750)})
            .says(noBootloader)
            .keyPressedAt(750),
        PhaseCase("a key after a long wait", {kMainAt11}).says(noBootloader).keyPressedAt(60000),
        PhaseCase(
            "a bootloader elsewhere listed first: the own one is taken when it comes",
            {kMainAt11, bootloader("/dev/other", "2-1", 200), bootloader("/dev/boot", "1-1", 1500)})
            .says(kFromMain)
            .takes("/dev/boot", 1500),
        PhaseCase("the device back at another port, alone: taken 3 s after the restart",
                  {kMainAt11, bootloader("/dev/boot", "2-1", 750)})
            .says(kFromMain)
            .takes("/dev/boot", 3000),
        PhaseCase("a bootloader elsewhere is taken once listed for 1 s",
                  {kMainAt11, bootloader("/dev/boot", "2-1", 2500)})
            .says(kFromMain)
            .takes("/dev/boot", 3500),
        PhaseCase("a search that misses it starts its second again",
                  {kMainAt11, bootloader("/dev/boot", "2-1", 200, 2950),
                   bootloader("/dev/boot", "2-1", 3050)})
            .says(kFromMain)
            .takes("/dev/boot", 4100),
        PhaseCase("a bootloader without a location counts as elsewhere",
                  {kMainAt11, bootloader("/dev/boot", "", 750)})
            .says(kFromMain)
            .takes("/dev/boot", 3000),
        PhaseCase("the main port's location unknown: every bootloader waits its 3 s",
                  {{kMain, {"/dev/main", ""}, 0}, bootloader("/dev/boot", "", 750)})
            .says(kFromMain)
            .takes("/dev/boot", 3000),
        // Held by the run that took it: the probe leaves it out.
        PhaseCase("of bootloaders elsewhere, one that another run took is left out",
                  {kMainAt11, bootloader("/dev/other", "2-1", 750, 2500),
                   bootloader("/dev/other", "2-1", 2500, kNever, 0, kNever),
                   bootloader("/dev/boot", "3-1", 750)})
            .says(kFromMain)
            .takes("/dev/boot", 3000),
        PhaseCase("the own bootloader held at the moment of the open: taken at the next poll",
                  {kMainAt11, bootloader("/dev/boot", "1-1", 750)})
            .says(kFromMain)
            .takes("/dev/boot", 900)
            .openHeldUntil({{"/dev/boot", 850}}),
        PhaseCase("the own bootloader refusing the update rate",
                  {kMainAt11, bootloader("/dev/boot", "1-1", 750)})
            .says(std::string(kAti) + kWait + "unable to open bootloader.\n")
            .refusingTheRate({"/dev/boot"}),
        PhaseCase("a denied bootloader that becomes accessible: no hint",
                  {kMainAt11, bootloader("/dev/boot", "1-1", 750, kNever, 1500)})
            .says(kFromMain)
            .takes("/dev/boot", 1500),
        PhaseCase("a bootloader denied for longer: the hint once, 3 s after it appeared",
                  {kMainAt11, bootloader("/dev/boot", "1-1", 750, kNever, 5000)})
            .says(kFromMain)
            .takes("/dev/boot", 5000)
            .deniedHinted({"/dev/boot@3800"}),
        PhaseCase("a denied bootloader with nothing else at the start: the hint at once",
                  {bootloader("/dev/boot", "1-1", 0, kNever, kNever)})
            .says("No device found.\n")
            .deniedHinted({"/dev/boot@0"}),
    };
}

// Bootloaders that do not answer, several that may be the device, no keyboard,
// no device at the start.
std::vector<PhaseCase> phaseCases()
{
    const std::string noBootloader = std::string(kAti) + kWait + "No bootloader found.\n";
    std::vector<PhaseCase> cases = tableCases();
    const std::vector<PhaseCase> more = {
        // A stale record of another device: not erased, never taken after the
        // restart either, though the device itself comes back elsewhere.
        PhaseCase(
            "a silent bootloader at the start is passed over for the main firmware",
            {kMainAt11, bootloader("/dev/stale", "2-1", 0), bootloader("/dev/boot", "3-1", 750)})
            .says(kSilentRecovery + kFromMain)
            .takes("/dev/boot", 3000)
            .neverAnswering({"/dev/stale"})
            .silentHinted({"/dev/stale@0"}),
        PhaseCase("of two bootloaders at the start, the one that answers",
                  {bootloader("/dev/stale", "2-1", 0), bootloader("/dev/boot", "1-1", 0)})
            .says(kSilentRecovery)
            .takes("/dev/boot", 0)
            .neverAnswering({"/dev/stale"})
            .silentHinted({"/dev/stale@0"}),
        PhaseCase("a silent bootloader alone: no device, at once",
                  {bootloader("/dev/stale", "2-1", 0)})
            .says(kSilentRecovery + "No device found.\n")
            .neverAnswering({"/dev/stale"})
            .silentHinted({"/dev/stale@0"})
            .endingAt(0),
        // Once said when both have qualified; the key ends the wait.
        PhaseCase("two bootloaders elsewhere, none at home: neither is taken",
                  {kMainAt11, bootloader("/dev/a", "2-1", 750), bootloader("/dev/b", "3-1", 750)})
            .says(noBootloader)
            .keyPressedAt(10000)
            .undecidedHinted({"/dev/a,/dev/b@3000"}),
        PhaseCase(
            "two bootloaders elsewhere, one unplugged: the other is taken",
            {kMainAt11, bootloader("/dev/a", "2-1", 750, 5000), bootloader("/dev/b", "3-1", 750)})
            .says(kFromMain)
            .takes("/dev/b", 5000)
            .undecidedHinted({"/dev/a,/dev/b@3000"}),
        // Listed at the start but held then (by another run): another device's.
        PhaseCase(
            "a bootloader listed before the restart is never the device",
            {kMainAt11, bootloader("/dev/other", "2-1", 0), bootloader("/dev/boot", "3-1", 750)})
            .says(kFromMain)
            .takes("/dev/boot", 3000)
            .openHeldUntil({{"/dev/other", 100}}),
        PhaseCase("no keyboard: the wait ends after 120 s", {kMainAt11})
            .says(noBootloader)
            .withoutKeyboard()
            .endingAt(kUnattendedBootloaderWaitMs),
        PhaseCase("a keyboard: the wait goes on past 120 s", {kMainAt11})
            .says(noBootloader)
            .keyPressedAt(130000)
            .endingAt(130000),
        PhaseCase("no keyboard: a bootloader before the 120 s is taken",
                  {kMainAt11, bootloader("/dev/boot", "1-1", 119000)})
            .says(kFromMain)
            .takes("/dev/boot", 119000)
            .withoutKeyboard(),
        // Between its two identities: searched for again, silently, for 5 s.
        PhaseCase("nothing at the start: searched for 5 s", {})
            .says("No device found.\n")
            .endingAt(kAbsentDeviceSearchMs),
        PhaseCase("a bootloader 2 s into the start: taken at once",
                  {bootloader("/dev/boot", "1-1", 2000)})
            .takes("/dev/boot", 2000),
        PhaseCase("the main firmware 1 s into the start: taken",
                  {{kMain, {"/dev/main", "1-1"}, 1000}, bootloader("/dev/boot", "1-1", 1750)})
            .says(kFromMain)
            .takes("/dev/boot", 1800),
        // Its old port still listed: a bootloader that hangs up or does not open is
        // passed over, and the device searched for as when nothing is listed.
        PhaseCase("a bootloader hanging up at the start: the main firmware after it",
                  {bootloader("/dev/boot", "1-1", 0, 300),
                   {kMain, {"/dev/main", "1-1"}, 600},
                   bootloader("/dev/boot", "1-1", 1500)})
            .says(kFromMain)
            .takes("/dev/boot", 1500)
            .silentHinted({"/dev/boot@0"})
            .hangingUpUntil({{"/dev/boot", 300}}),
        PhaseCase("a bootloader hanging up at the start, nothing after it",
                  {bootloader("/dev/boot", "1-1", 0, 300)})
            .says("No device found.\n")
            .silentHinted({"/dev/boot@0"})
            .hangingUpUntil({{"/dev/boot", kNever}})
            .endingAt(kAbsentDeviceSearchMs),
        PhaseCase("a bootloader refusing the update rate at the start: searched for 5 s",
                  {bootloader("/dev/boot", "1-1", 0)})
            .says("No device found.\n")
            .refusingTheRate({"/dev/boot"})
            .endingAt(kAbsentDeviceSearchMs),
        PhaseCase("a main port refusing the update rate: searched for 5 s", {kMainAt11})
            .says("unable to open main device.\n")
            .refusingTheRate({"/dev/main"})
            .endingAt(kAbsentDeviceSearchMs),
        // Not absent: the permission hint and the end at once, as before.
        PhaseCase("a denied port at the start ends it at once",
                  {bootloader("/dev/boot", "1-1", 0, kNever, kNever)})
            .says("No device found.\n")
            .deniedHinted({"/dev/boot@0"})
            .endingAt(0),
    };
    cases.insert(cases.end(), more.begin(), more.end());
    return cases;
}

// Other runs' claims: their devices are left alone, unprobed.
std::vector<PhaseCase> claimCases()
{
    const Appearance mainAt12 = {kMain, {"/dev/main2", "1-2"}};
    return {
        // Another run restarted its device at 1-1: its bootloader is not one
        // "already in its bootloader".
        PhaseCase(
            "another run's bootloader at the start: left alone, the own device updated",
            {bootloader("/dev/other", "1-1", 0), mainAt12, bootloader("/dev/boot", "1-2", 750)})
            .says(kFromMain)
            .takes("/dev/boot", 800)
            .claimedByOtherRuns({{"1-1", {}}}),
        PhaseCase("the only device another run's: no device, and it is named",
                  {kMainAt11, bootloader("/dev/boot", "1-1", 0)})
            .says("No device found.\n")
            .claimedByOtherRuns({{"1-1", {}}})
            .claimedHinted({"/dev/boot@0", "/dev/main@0"}),
        // Both runs listed /dev/main; the other claimed it first.
        PhaseCase("a main port claimed by another run since the search: the next one",
                  {kMainAt11, mainAt12, bootloader("/dev/boot", "1-2", 750)})
            .says(kFromMain)
            .takes("/dev/boot", 800)
            .claimedBeforeTheTake({"1-1"}),
        PhaseCase("the only main port claimed since the search: searched again, then named",
                  {kMainAt11})
            .says("No device found.\n")
            .claimedHinted({"/dev/main@100"})
            .claimedBeforeTheTake({"1-1"}),
        PhaseCase(
            "another run's bootloader elsewhere is never taken, also after the quiet",
            {kMainAt11, bootloader("/dev/other", "2-1", 200), bootloader("/dev/boot", "1-1", 5000)})
            .says(kFromMain)
            .takes("/dev/boot", 5000)
            .claimedByOtherRuns({{"2-1", {}}}),
        PhaseCase(
            "a bootloader elsewhere claimed by another run at the take: passed over",
            {kMainAt11, bootloader("/dev/other", "2-1", 200), bootloader("/dev/boot", "1-1", 5000)})
            .says(kFromMain)
            .takes("/dev/boot", 5000)
            .claimedBeforeTheTake({"2-1"}),
        PhaseCase("a key in the wait names other runs' bootloaders",
                  {kMainAt11, bootloader("/dev/other", "2-1", 200)})
            .says(std::string(kAti) + kWait + "No bootloader found.\n")
            .keyPressedAt(2000)
            .claimedByOtherRuns({{"2-1", {}}})
            .claimedHinted({"/dev/other@2000"}),
        // Another run's device is there: not absent, so not searched for again.
        PhaseCase("the only main port another run's: named at once, no 5 s search", {kMainAt11})
            .says("No device found.\n")
            .claimedByOtherRuns({{"1-1", {}}})
            .claimedHinted({"/dev/main@0"})
            .endingAt(0),
        // Of two bootloaders elsewhere one is another run's: the choice is the other.
        PhaseCase("bootloaders elsewhere, one another run's: the other is taken, none undecided",
                  {kMainAt11, bootloader("/dev/a", "2-1", 750), bootloader("/dev/b", "3-1", 750)})
            .says(kFromMain)
            .takes("/dev/b", 3000)
            .claimedByOtherRuns({{"2-1", {}}}),
        // There before the restart, so another device's, also once its run has ended.
        PhaseCase(
            "another run's bootloader at the start, its run ended: never taken",
            {kMainAt11, bootloader("/dev/other", "2-1", 0), bootloader("/dev/boot", "1-1", 5000)})
            .says(kFromMain)
            .takes("/dev/boot", 5000)
            .claimedByOtherRuns({{"2-1", {0, 1000}}}),
        PhaseCase("no keyboard: the end after 120 s names other runs' bootloaders",
                  {kMainAt11, bootloader("/dev/other", "2-1", 200)})
            .says(std::string(kAti) + kWait + "No bootloader found.\n")
            .claimedByOtherRuns({{"2-1", {}}})
            .claimedHinted({"/dev/other@120000"})
            .withoutKeyboard()
            .endingAt(kUnattendedBootloaderWaitMs),
    };
}

// Where the port the case ends with is.
std::string takenLocation(const PhaseCase& c)
{
    for (const Appearance& a : c.ports) {
        if (a.productId == kBoot && a.port.name == c.taken) {
            return a.port.location;
        }
    }
    return std::string();
}

void PrintTo(const PhaseCase& c, std::ostream* os)
{
    *os << c.name;
}

class DevicePhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(DevicePhase, TakesTheRightPortAtTheRightMoment)
{
    const PhaseCase& c = GetParam();
    FakeHost host;
    host.ports = c.ports;
    host.keyAt = c.keyAt;
    host.keyboard = c.keyboard;
    support::FakeSerialLog log;
    host.otherClaims = c.otherClaims;
    host.lostRaces = c.lostRaces;
    auto device = std::make_unique<FakeDevice>(log, host.now);
    device->heldUntil = c.heldUntil;
    device->refuseSettings = c.refused;
    device->silent = c.silent;
    device->hungUpUntil = c.hungUpUntil;
    FakeDevice* fake = device.get();
    SaidSink sink;
    auto run = std::make_unique<UpdateRun>(sink, std::move(device));
    std::snprintf(run->versionLine, sizeof run->versionLine, "2.01.0000\n");
    host.portPausedMs = &log.pausedMs;

    const bool entered = enterBootloader(*run, host.runHost());
    const std::string& out = sink.said;

    EXPECT_EQ(out, c.output);
    EXPECT_EQ(entered, !c.taken.empty());
    EXPECT_EQ(run->port.isOpen() ? log.opened : "", c.taken);
    EXPECT_EQ(run->port.isOpen() ? fake->openedAt : -1, c.takenAt);
    EXPECT_EQ(host.hints, c.hints);
    EXPECT_EQ(host.busyHints, c.busyHints);
    EXPECT_EQ(host.claimedHints, c.claimedHints);
    EXPECT_EQ(host.probedClaimed, std::vector<std::string>());
    // The run holds claims only where it took a port: the main port's location
    // and the bootloader's, each as soon as it was opened.
    std::set<std::string> claims;
    for (const auto& claim : run->claims) {
        claims.insert(claim->location());
    }
    std::set<std::string> opened;
    for (const std::string& location : {run->mainPortLocation, takenLocation(c)}) {
        if (!location.empty()) {
            opened.insert(location);
        }
    }
    EXPECT_EQ(claims, opened);
    EXPECT_EQ(host.silentHints, c.silentHints);
    EXPECT_EQ(host.undecided, c.undecided);
    if (c.endsAt != -1) {
        EXPECT_EQ(host.now, c.endsAt);
    }
    // The wait polls; nothing else pauses on the host's clock.
    EXPECT_TRUE(host.pauses.empty() || host.pauses == std::set<int>{kBootloaderPollMs});
    if (entered) {
        EXPECT_EQ(run->bootloaderPortName, c.taken);
        return;
    }
    // How the run ended, as its caller gets it: the message that ended it, and its kind.
    const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
    EXPECT_EQ(run->result.message + "\n", last);
    // A wait that a key ended is aborted; one that ran out of time, failed.
    const RunEnd end = last == "No device found.\n"                     ? RunEnd::kNoDevice
                       : last == "No bootloader found.\n" && c.keyboard ? RunEnd::kAborted
                                                                        : RunEnd::kFailed;
    EXPECT_EQ(run->result.end, end);
    EXPECT_EQ(run->result.failureCode, -1);
}

std::string caseName(const ::testing::TestParamInfo<PhaseCase>& info)
{
    std::string name;
    for (const char* p = info.param.name; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, DevicePhase, ::testing::ValuesIn(phaseCases()), caseName);
INSTANTIATE_TEST_SUITE_P(Claims, DevicePhase, ::testing::ValuesIn(claimCases()), caseName);

// What goes over the link on the two paths, and what is searched before the
// first open: both products of the device, the alternate only without a main port.
TEST(DevicePhaseLink, SendsTheDialogueOnlyFromTheMainFirmware)
{
    const struct {
        const char* name;
        std::vector<Appearance> ports;
        std::string written;
        std::vector<std::uint16_t> firstSearches;  // at 0 ms
    } cases[] = {
        {"from the main firmware",
         {kMainAt11, bootloader("/dev/boot", "1-1", 750)},
         "\r\nati\natx\ntbi\n",
         {kBoot, kMain}},
        {"from the alternate product",
         {{kAlt, {"/dev/alt", "1-2"}, 0}, bootloader("/dev/boot", "1-2", 750)},
         "\r\nati\natx\ntbi\n",
         {kBoot, kMain, kAlt}},
        // Only the identification that makes sure nothing of an earlier run is coming.
        {"bootloader at the start",
         {kMainAt11, bootloader("/dev/boot", "1-1", 0)},
         "tbi\n",
         {kBoot, kMain}},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.ports = c.ports;
        support::FakeSerialLog log;
        SaidSink sink;
        auto run = std::make_unique<UpdateRun>(sink, std::make_unique<FakeDevice>(log, host.now));
        std::snprintf(run->versionLine, sizeof run->versionLine, "2.01.0000\n");
        EXPECT_TRUE(enterBootloader(*run, host.runHost())) << c.name;
        EXPECT_EQ(log.written, c.written) << c.name;
        std::vector<std::string> want;
        for (std::uint16_t id : c.firstSearches) {
            want.push_back(FakeHost::hex(id) + "@0");
        }
        // Every later search is the bootloader's, one per poll.
        for (std::int64_t at = kBootloaderPollMs; want.size() < host.searches.size();
             at += kBootloaderPollMs) {
            want.push_back(FakeHost::hex(kBoot) + "@" + std::to_string(at));
        }
        EXPECT_EQ(host.searches, want) << c.name;
    }
}

}  // namespace
