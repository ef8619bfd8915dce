// The registry search over the Windows registry (run under Wine): the table's
// keys are imported with reg.exe, then searched with the real calls.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "discovery/discovery.h"
#include "discovery/registry_walk.h"
#include "memory_registry.h"
#include "registry_cases.h"

using namespace discovery;
using namespace support;

namespace {

// Quotes a string for a .reg file, where a backslash or a quote inside the text needs a backslash
// before it: a\b becomes "a\\b".
std::string regText(const std::string& text)
{
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// Writes bytes as a .reg binary value, so data that is no proper string can be imported: the two
// bytes of "A" and a NUL give hex:41,00.
std::string regBinary(const std::string& bytes)
{
    std::string hex = "hex:";
    // Room for a comma, two hex digits and the NUL.
    char digits[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast through unsigned char keeps a byte from 0x80 up from being sign-extended, which
        // would print more than two digits.
        std::snprintf(digits, sizeof digits, "%s%02x", i == 0 ? "" : ",",
                      static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
        hex += digits;
    }
    return hex;
}

// Writes every case's keys in one reg.exe import.
class Win32Registry : public ::testing::TestWithParam<RegistryCase> {
public:
    // Runs once, before the first case, so the keys of all cases are in the registry while each is
    // searched; the in-memory table loads one case at a time.
    static void SetUpTestSuite()
    {
        const std::filesystem::path file =
            std::filesystem::temp_directory_path() /
            ("wingload-discovery-" + std::to_string(std::random_device{}()) + ".reg");
        {
            // The inner block closes and so flushes the file before reg.exe reads it. Binary mode
            // keeps the written CR LF pairs as they are.
            std::ofstream out(file, std::ios::binary);
            out << "Windows Registry Editor Version 5.00\r\n";
            for (const RegistryCase& c : registryCases()) {
                for (const RegistryRecord& record : c.records) {
                    // A section line alone creates its key, which is all that a record without a
                    // value or without parameters needs.
                    const std::string key = record.kind == RegistryRecord::kNoParameters
                                                ? instanceKey(record)
                                                : parametersKey(record);
                    out << "\r\n[HKEY_LOCAL_MACHINE\\" << key << "]\r\n";
                    if (record.kind == RegistryRecord::kText) {
                        out << "\"PortName\"=" << regText(record.data) << "\r\n";
                    } else if (record.kind == RegistryRecord::kBytes) {
                        out << "\"PortName\"=" << regBinary(record.data) << "\r\n";
                    }
                    if (!record.location.empty() || !record.parentIdPrefix.empty()) {
                        // Values belong to the section above them, so the instance's own values
                        // need a new section or they would land in Device Parameters.
                        out << "\r\n[HKEY_LOCAL_MACHINE\\" << instanceKey(record) << "]\r\n";
                    }
                    if (!record.location.empty()) {
                        out << "\"LocationInformation\"=" << regText(record.location) << "\r\n";
                    }
                    if (!record.parentIdPrefix.empty()) {
                        out << "\"ParentIdPrefix\"=" << regText(record.parentIdPrefix) << "\r\n";
                    }
                }
            }
        }
        const std::string command = "reg import \"" + file.string() + "\" >nul 2>&1";
        // The status is only kept here; each test asserts it, so a failed import is reported as
        // such and not as missing ports.
        importStatus_ = std::system(command.c_str());
        std::filesystem::remove(file);
    }

protected:
    static int importStatus_;
};

// Any value but 0 fails the assertion, so an import that never ran cannot pass for a good one.
int Win32Registry::importStatus_ = -1;

TEST_P(Win32Registry, FindsTheRecordedPortsAndClosesEveryKey)
{
    ASSERT_EQ(importStatus_, 0);
    const RegistryCase& c = GetParam();
    // The public search is checked first; the walk is then repeated through a tracker, which can
    // count the keys left open.
    EXPECT_EQ(compared(c, findDevicePorts(c.productId)), c.expected);

    std::unique_ptr<Registry> system = makeSystemRegistry();
    KeyTracker registry(*system);
    EXPECT_EQ(compared(c, findRegistryPorts(registry, c.productId)), c.expected);
    EXPECT_EQ(registry.openKeys(), 0u);
    EXPECT_EQ(registry.closeErrors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Win32Registry, ::testing::ValuesIn(registryCases()),
                         [](const ::testing::TestParamInfo<RegistryCase>& info) {
                             return testName(info.param);
                         });

// The serial device map as the driver of a device plugged in and then
// unplugged writes it: presence follows it, whatever Enum records.
TEST(Win32SerialDeviceMap, PresenceFollowsTheMapsValues)
{
    const std::string key = "\"HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM\" /v \"\\Device\\VwTest0\"";
    // reg add makes a string value when no type is given, and /f keeps it from waiting for an
    // answer.
    ASSERT_EQ(std::system(("reg add " + key + " /d COM77 /f >nul 2>&1").c_str()), 0);
    // COM78 is never put into the map, so it must be missing from both results.
    const PortList listed = {{"COM78", "Port_#0002.Hub_#0001"}, {"COM77", "Port_#0001.Hub_#0001"}};
    EXPECT_EQ(presentPorts(listed), PortList{listed[1]});
    ASSERT_EQ(std::system(("reg delete " + key + " /f >nul 2>&1").c_str()), 0);
    EXPECT_EQ(presentPorts(listed), PortList{});
}

// The station's repeated search takes in a change of the map at its next
// search, told by the registry, not only at its next walk kRewalkMs later.
TEST(Win32SerialDeviceMap, TheRepeatedSearchSeesAChangeAtOnce)
{
    const std::string key = "\"HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM\" /v \"\\Device\\VwTest1\"";
    const PortList listed = {{"COM79", "Port_#0001.Hub_#0001"}};
    DeviceSearch search;
    // The first search takes the state before the change, against which the later ones are
    // compared.
    search.find({0xe7b1});
    EXPECT_EQ(search.present(listed), PortList{});
    // A non-empty entry adds the value and the empty one deletes it, so both directions of change
    // are tested.
    for (const char* change : {" /d COM79 /f", ""}) {
        // Timed from before the change. If kRewalkMs has passed by the end of the search, a walk
        // due by time alone could explain a right answer, and the test would prove nothing, so it
        // is skipped.
        const auto before = std::chrono::steady_clock::now();
        const std::string command = std::string(change[0] ? "reg add " : "reg delete ") + key +
                                    (change[0] ? change : " /f");
        ASSERT_EQ(std::system((command + " >nul 2>&1").c_str()), 0);
        search.find({0xe7b1});
        const auto took = std::chrono::steady_clock::now() - before;
        if (took >= std::chrono::milliseconds(DeviceSearch::kRewalkMs)) {
            GTEST_SKIP() << "reg.exe took longer than the search's own time to walk again";
        }
        EXPECT_EQ(search.present(listed), change[0] ? listed : PortList{}) << command;
    }
}

}  // namespace
