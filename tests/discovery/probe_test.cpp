// The probe on real pseudo-terminals, and its calls on a recording backend.
#include "discovery/probe.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "discovery/discovery.h"
#include "serial/serial_port.h"
#include "tests/support/fake_serial.h"
#include "tests/support/pty.h"

using namespace discovery;
using namespace serial;

namespace {

using support::isFree;
using support::Pty;
using PortHolder = support::PortHolder;

TEST(Probe, KeepsThePortsThatOpenInOrderAndLeavesOutAHeldOne)
{
    Pty first, held, last;
    ASSERT_FALSE(first.slave.empty());
    ASSERT_FALSE(held.slave.empty());
    ASSERT_FALSE(last.slave.empty());
    PortHolder holder(held.slave);
    ASSERT_TRUE(holder.held());

    const PortList candidates = {{last.slave, "1-3"},
                                 {"/dev/pts/no-such-terminal", "1-4"},
                                 {held.slave, "1-2"},
                                 {first.slave, "1-1"},
                                 {last.slave, ""}};
    PortList denied;
    PortList busy;
    EXPECT_EQ(probePorts(candidates, &denied, &busy),
              (PortList{{last.slave, "1-3"}, {first.slave, "1-1"}, {last.slave, ""}}));
    // Held and missing are not refusals this user could fix; the held one is busy.
    EXPECT_EQ(denied, PortList{});
    EXPECT_EQ(busy, (PortList{{held.slave, "1-2"}}));
    // Every port it opened is closed again.
    EXPECT_TRUE(isFree(first.slave));
    EXPECT_TRUE(isFree(last.slave));
    EXPECT_EQ(probePorts({}), PortList{});
}

TEST(Probe, OpensEachCandidateWithDefaultSettingsAndClosesItEvenWhenRefused)
{
    // B is missing, C refuses its settings, E is denied to this user, F is busy.
    support::FakeSerialLog log;
    auto fake = std::make_unique<support::FakeSerialBackend>(log);
    fake->openResults = {
        {"B", OpenResult::kMissing}, {"E", OpenResult::kDenied}, {"F", OpenResult::kBusy}};
    fake->refuseSettings = {"C"};
    SerialPort port(std::move(fake));
    PortList denied;
    PortList busy;
    EXPECT_EQ(probePortsOn(port, {{"A"}, {"B"}, {"C"}, {"D", "1-4"}, {"E", "1-5"}, {"F", "1-6"}},
                           &denied, &busy),
              (PortList{{"A"}, {"D", "1-4"}}));
    EXPECT_EQ(denied, (PortList{{"E", "1-5"}}));
    EXPECT_EQ(busy, (PortList{{"F", "1-6"}}));
    EXPECT_FALSE(port.isOpen());
    const std::vector<std::string>& calls = log.portCalls;
    auto count = [&calls](const std::string& call) {
        return std::count(calls.begin(), calls.end(), call);
    };
    for (const char* name : {"A", "B", "C", "D", "E", "F"}) {
        EXPECT_EQ(count(std::string("open ") + name), 1) << name;
    }
    EXPECT_EQ(count("close A"), 1);
    EXPECT_EQ(count("close B"), 0);
    EXPECT_EQ(count("close C"), 1);  // opened, settings refused, still released
    EXPECT_EQ(count("close D"), 1);
    EXPECT_EQ(count("settings 38400 0"), 3);  // the defaults, for each port that opened
    // Tried in order: A's close comes before C's open.
    EXPECT_LT(std::find(calls.begin(), calls.end(), "close A"),
              std::find(calls.begin(), calls.end(), "open C"));
}

}  // namespace
