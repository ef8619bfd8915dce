// Registry layouts and the ports the search must find in them; the in-memory
// registry and the real one under Wine are both checked against this table.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "discovery/discovery.h"

namespace discovery {

// One device instance below Enum\USB (or another bus key below Enum).
struct RegistryRecord {
    enum Kind { kText, kBytes, kNoValue, kNoParameters };
    std::string instancePath;  // such as "Vid_0403&Pid_e701&Mi_00\\A"
    Kind kind;
    std::string data;                 // the text (its zero is added) or the raw bytes
    std::string bus = "USB";          // the key below Enum, such as FTDIBUS
    std::string location = "";        // the instance key's LocationInformation; none when empty
    std::string parentIdPrefix = "";  // the instance key's ParentIdPrefix; none when empty
};

struct RegistryCase {
    std::string name;
    std::uint16_t productId;
    std::vector<RegistryRecord> records;  // per device key in the registry's order
    PortList expected;
    // The ports' serial numbers are compared too; the other cases compare
    // names and locations alone.
    bool serials = false;
};

// The ports without their serial numbers.
PortList withoutSerials(PortList ports);

// What a case compares of the ports a search found.
PortList compared(const RegistryCase& c, const PortList& found);

const std::vector<RegistryCase>& registryCases();

// The case's name as a test name: letters and digits, the rest as '_'.
std::string testName(const RegistryCase& c);

// Test names show the case by its name.
inline void PrintTo(const RegistryCase& c, std::ostream* os)
{
    *os << c.name;
}

// The full key of an instance's "Device Parameters" below HKEY_LOCAL_MACHINE.
std::string parametersKey(const RegistryRecord& record);
std::string instanceKey(const RegistryRecord& record);

}  // namespace discovery
