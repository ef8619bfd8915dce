// The registry search over the in-memory registry.
#include "discovery/registry_walk.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "memory_registry.h"
#include "registry_cases.h"

using namespace discovery;
using namespace support;

namespace {

// The trailing separator lets a device key's name be appended directly.
const char kUsb[] = "SYSTEM\\CurrentControlSet\\Enum\\USB\\";

// Builds one case's keys in the registry. A value is stored as the bytes given, so the terminating
// NUL that ends a registry string has to be added by hand: the text COM1 is stored as five bytes.
void load(MemoryRegistry& registry, const std::vector<RegistryRecord>& records)
{
    for (const RegistryRecord& record : records) {
        switch (record.kind) {
        case RegistryRecord::kText:
            registry.setValue(parametersKey(record), "PortName", record.data + '\0');
            break;
        case RegistryRecord::kBytes:
            // Stored without an added NUL, so a case can hold data that is unterminated or ends
            // oddly.
            registry.setValue(parametersKey(record), "PortName", record.data);
            break;
        // This record has the parameters key but no PortName in it; the next kind stops one level
        // higher, at the instance key.
        case RegistryRecord::kNoValue: registry.addKey(parametersKey(record)); break;
        case RegistryRecord::kNoParameters: registry.addKey(instanceKey(record)); break;
        }
        // An empty field means that the value is absent, not that it is present and empty. Both of
        // these values belong to the instance key, not to the parameters key below it.
        if (!record.location.empty()) {
            registry.setValue(instanceKey(record), "LocationInformation", record.location + '\0');
        }
        if (!record.parentIdPrefix.empty()) {
            registry.setValue(instanceKey(record), "ParentIdPrefix", record.parentIdPrefix + '\0');
        }
    }
}

class RegistryTable : public ::testing::TestWithParam<RegistryCase> {};

TEST_P(RegistryTable, FindsTheRecordedPortsAndClosesEveryKey)
{
    const RegistryCase& c = GetParam();
    MemoryRegistry memory;
    load(memory, c.records);
    // The search runs through the tracker, so its counts cover the keys that the search opened and
    // closed.
    KeyTracker registry(memory);
    EXPECT_EQ(compared(c, findRegistryPorts(registry, c.productId)), c.expected);
    EXPECT_EQ(registry.openKeys(), 0u);
    EXPECT_EQ(registry.closeErrors(), 0u);
}

// Each case becomes a test of its own, named by testName; googletest needs these names to be
// unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryTable, ::testing::ValuesIn(registryCases()),
                         [](const ::testing::TestParamInfo<RegistryCase>& info) {
                             return testName(info.param);
                         });

// Layouts the real registry cannot hold or refuse.
TEST(RegistryWalk, EnumerationStopsAtANameTooLongForTheBuffer)
{
    MemoryRegistry memory;
    const std::string device = std::string(kUsb) + "Vid_0403&Pid_e7b1\\";
    // The length 5 takes in the literal's own NUL, as a registry string would be stored.
    memory.setValue(device + "A\\Device Parameters", "PortName", std::string("COM1", 5));
    // A registry key name has at most 255 characters, so this one of 256 cannot be made in the
    // real registry. It lies between A and Z: COM1 is found before it, and the expected list lacks
    // COM3 because the enumeration ends here instead of skipping one name.
    memory.setValue(device + std::string(256, 'N') + "\\Device Parameters", "PortName",
                    std::string("COM2", 5));
    memory.setValue(device + "Z\\Device Parameters", "PortName", std::string("COM3", 5));
    KeyTracker registry(memory);
    EXPECT_EQ(withoutSerials(findRegistryPorts(registry, 0xe7b1)), PortList{{"COM1"}});
    EXPECT_EQ(registry.openKeys(), 0u);
}

TEST(RegistryWalk, AnInstanceThatWillNotOpenIsPassedOver)
{
    MemoryRegistry memory;
    const std::string device = std::string(kUsb) + "Vid_0403&Pid_e7b1\\";
    memory.setValue(device + "A\\Device Parameters", "PortName", std::string("COM1", 5));
    memory.setValue(device + "B\\Device Parameters", "PortName", std::string("COM2", 5));
    memory.setValue(device + "C\\Device Parameters", "PortName", std::string("COM3", 5));
    // addKey gives access to the key's node, on which the refusal is set once the values below it
    // are in place.
    memory.addKey(device + "B")->denyOpen = true;
    KeyTracker registry(memory);
    // The order is checked too: the search gives C's port before A's, whereas listInstancePorts
    // gives its ports in the order of the instances.
    EXPECT_EQ(withoutSerials(findRegistryPorts(registry, 0xe7b1)), (PortList{{"COM3"}, {"COM1"}}));
    EXPECT_EQ(registry.openKeys(), 0u);
}

TEST(RegistryWalk, UnopenableParentKeysGiveNothingAndLeaveNoKeyOpen)
{
    // The walk opens Enum\USB relative to CurrentControlSet. With the second path the refusal
    // therefore comes while the parent is already open, and that key must still be closed.
    for (const char* denied :
         {"SYSTEM\\CurrentControlSet", "SYSTEM\\CurrentControlSet\\Enum\\USB"}) {
        MemoryRegistry memory;
        memory.setValue(std::string(kUsb) + "Vid_0403&Pid_e7b1\\A\\Device Parameters", "PortName",
                        std::string("COM1", 5));
        memory.addKey(denied)->denyOpen = true;
        KeyTracker registry(memory);
        EXPECT_EQ(withoutSerials(findRegistryPorts(registry, 0xe7b1)), PortList{}) << denied;
        EXPECT_EQ(registry.openKeys(), 0u) << denied;
    }
}

TEST(RegistryWalk, FtdiBusKeysThatWillNotOpenArePassedOver)
{
    const std::string bus = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";
    // The refusal moves down one level per case. A closed bus key loses COM2, COM3 and COM4; a
    // closed S1A key loses its two instances, COM2 and COM3; a closed 0000 instance loses COM2
    // alone.
    const struct {
        std::string denied;
        PortList expected;
    } cases[] = {
        {bus, {{"COM1"}}},
        {bus + "\\VID_0403+PID_E7B1+S1A", {{"COM1"}, {"COM4"}}},
        {bus + "\\VID_0403+PID_E7B1+S1A\\0000", {{"COM1"}, {"COM3"}, {"COM4"}}},
    };
    for (const auto& c : cases) {
        MemoryRegistry memory;
        // This port is outside FTDIBUS and is expected in each case, so a failure there must not
        // spoil what the USB keys gave.
        memory.setValue(std::string(kUsb) + "Vid_0403&Pid_e7b1\\A\\Device Parameters", "PortName",
                        std::string("COM1", 5));
        // FTDIBUS names join the ids and the serial part with plus signs. The ids are in upper
        // case here and in lower case under USB, and a search for 0xe7b1 has to match both.
        memory.setValue(bus + "\\VID_0403+PID_E7B1+S1A\\0000\\Device Parameters", "PortName",
                        std::string("COM2", 5));
        memory.setValue(bus + "\\VID_0403+PID_E7B1+S1A\\0001\\Device Parameters", "PortName",
                        std::string("COM3", 5));
        memory.setValue(bus + "\\VID_0403+PID_E7B1+S2B\\0000\\Device Parameters", "PortName",
                        std::string("COM4", 5));
        memory.addKey(c.denied)->denyOpen = true;
        KeyTracker registry(memory);
        EXPECT_EQ(withoutSerials(findRegistryPorts(registry, 0xe7b1)), c.expected) << c.denied;
        EXPECT_EQ(registry.openKeys(), 0u) << c.denied;
    }
}

// Enum\USB is opened without an access mask, as the Win32 walk does (RegOpenKeyA).
TEST(RegistryWalk, OpensEnumUsbWithoutAnAccessMaskAndClosesEveryKey)
{
    MemoryRegistry memory;
    memory.setValue(std::string(kUsb) + "Vid_0403&Pid_e7b1&Mi_00\\A\\Device Parameters", "PortName",
                    std::string("COM1", 5));
    // An instance without Device Parameters adds no port, but its key has to be closed like the
    // others.
    memory.addKey(std::string(kUsb) + "Vid_0403&Pid_e7b1&Mi_00\\B");
    KeyTracker registry(memory);
    EXPECT_EQ(withoutSerials(findRegistryPorts(registry, 0xe7b1)), PortList{{"COM1"}});
    EXPECT_EQ(registry.openKeys(), 0u);
    EXPECT_EQ(registry.closeErrors(), 0u);
    // The calls are read from the registry beneath the tracker, which is where the tracker passes
    // them on.
    const std::vector<std::string>& calls = memory.calls();
    // One openKey and no openKeyRead: reaching the same key by the other method would find the
    // same ports, so only the call list can show the difference.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "openKey Enum\\USB\\"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "openKeyRead Enum\\USB\\"), 0);
}

TEST(RegistryWalk, ReadPortNameAndListInstancePortsWorkOnTheirOwnKeys)
{
    MemoryRegistry memory;
    const std::string device = std::string(kUsb) + "Vid_0403&Pid_e7b1\\";
    memory.setValue(device + "A\\Device Parameters", "PortName", std::string("COM1", 5));
    memory.setValue(device + "B\\Device Parameters", "PortName", std::string("COM2", 5));
    KeyTracker registry(memory);
    RegistryKey deviceKey = 0;
    // A fatal check, since the calls below need a valid key.
    ASSERT_TRUE(registry.openKeyRead(registry.localMachine(), device, deviceKey));
    // The caller keeps ownership of the key it passes: deviceKey is used again after this call and
    // closed at the end of the test.
    EXPECT_EQ(listInstancePorts(registry, deviceKey), (PortList{{"COM1"}, {"COM2"}}));
    RegistryKey instance = 0;
    ASSERT_TRUE(registry.openKeyRead(deviceKey, "B", instance));
    EXPECT_EQ(readPortName(registry, instance), "COM2");
    EXPECT_EQ(readPortName(registry, deviceKey), "");  // no Device Parameters here
    registry.closeKey(instance);
    registry.closeKey(deviceKey);
    // The test has closed its own two keys, so zero means that the helpers left none of theirs
    // open.
    EXPECT_EQ(registry.openKeys(), 0u);
}

// The serial device map names the ports present now, under the drivers' value
// names; the registry's other records of a port say nothing of its presence.
TEST(SerialDeviceMap, KeepsThePortsItNamesInTheirOrder)
{
    MemoryRegistry memory;
    const std::string map = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    memory.setValue(map, "\\Device\\Serial0", std::string("COM1", 5));
    memory.setValue(map, "\\Device\\USBSER000", std::string("COM7", 5));
    // Ten bytes: five of name, a NUL and four of junk. The name ends at the first NUL, so com12 is
    // read.
    memory.setValue(map, "\\Device\\VCP0", std::string("com12\0junk", 10));
    memory.setValue(map, "\\Device\\Empty", std::string("", 1));
    KeyTracker registry(memory);
    const std::vector<std::string> mapped = readSerialDeviceMap(registry);
    // In the order of the value names; an empty name is no port.
    EXPECT_EQ(mapped, (std::vector<std::string>{"COM1", "COM7", "com12"}));
    EXPECT_EQ(registry.openKeys(), 0u);
    const PortList listed = {{"COM12", "Port_#0002.Hub_#0001"},
                             {"COM5", "Port_#0001.Hub_#0001"},
                             {"COM7", "Port_#0003.Hub_#0001"}};
    // The map selects and the list decides the rest: com12 matches COM12 regardless of case, the
    // listed spelling and location are kept, and COM12 stays ahead of COM7 although the map has
    // them the other way round. COM5 is not in the map and drops out.
    EXPECT_EQ(keepMapped(listed, mapped), (PortList{listed[0], listed[2]}));

    MemoryRegistry none;  // no serial port present: no map at all
    EXPECT_EQ(readSerialDeviceMap(none), std::vector<std::string>{});
}

}  // namespace
