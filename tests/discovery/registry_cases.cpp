#include "registry_cases.h"

#include <cctype>

namespace discovery {

namespace {

using R = RegistryRecord;
const char kFtdiBus[] = "FTDIBUS";

std::vector<RegistryCase> makeCases()
{
    const std::string longName(100, 'L');
    const std::string fitName(99, 'F');
    return {
        {"no key for the product",
         0xe701,
         {{"Vid_0403&Pid_e7f1\\A", R::kText, "COM1"},
          {"Vid_1234&Pid_e701\\A", R::kText, "COM2"},
          {"Vid_0403&Pid_e701&Mi_01\\A", R::kText, "COM3"}},
         {}},
        {"interface 0 names come first",
         0xe702,
         {{"Vid_0403&Pid_e702\\A", R::kText, "COM4"},
          {"Vid_0403&Pid_e702&Mi_00\\A", R::kText, "COM5"}},
         {"COM5", "COM4"}},
        {"each key's instances are listed last first",
         0xe703,
         {{"Vid_0403&Pid_e703\\A", R::kText, "COM6"},
          {"Vid_0403&Pid_e703\\B", R::kText, "COM7"},
          {"Vid_0403&Pid_e703\\C", R::kText, "COM8"},
          {"Vid_0403&Pid_e703&Mi_00\\A", R::kText, "COM9"},
          {"Vid_0403&Pid_e703&Mi_00\\B", R::kText, "COM10"}},
         {"COM10", "COM9", "COM8", "COM7", "COM6"}},
        {"interface 0 key alone",
         0xe704,
         {{"Vid_0403&Pid_e704&Mi_00\\A", R::kText, "COM11"}},
         {"COM11"}},
        {"empty or missing port names are left out",
         0xe705,
         {{"Vid_0403&Pid_e705\\A", R::kText, "COM12"},
          {"Vid_0403&Pid_e705\\B", R::kText, ""},
          {"Vid_0403&Pid_e705\\C", R::kNoValue, ""},
          {"Vid_0403&Pid_e705\\D", R::kNoParameters, ""},
          {"Vid_0403&Pid_e705\\E", R::kText, "COM13"}},
         {"COM13", "COM12"}},
        {"a name of 100 characters does not fit",
         0xe706,
         {{"Vid_0403&Pid_e706\\A", R::kText, longName},
          {"Vid_0403&Pid_e706\\B", R::kText, fitName}},
         {fitName}},
        {"a name under both keys stands twice",
         0xe707,
         {{"Vid_0403&Pid_e707&Mi_00\\A", R::kText, "COM14"},
          {"Vid_0403&Pid_e707\\A", R::kText, "COM14"}},
         {"COM14", "COM14"}},
        {"any value type; the text ends at its first zero",
         0xe708,
         {{"Vid_0403&Pid_e708\\A", R::kBytes, std::string("COM15\0xyz", 9)},
          {"Vid_0403&Pid_e708\\B", R::kBytes, "COM16"}},
         {"COM16", "COM15"}},
        {"key names in any case",
         0xe709,
         {{"VID_0403&PID_E709\\5&2F3A&0&1", R::kText, "COM17"}},
         {"COM17"}},
        // The vendor's own driver: the USB key is the converter, without a port; the
        // port is a child under FTDIBUS named by the serial number and channel letter.
        {"FTDIBUS records alone",
         0xe710,
         {{"Vid_0403&Pid_e710\\FT1A2B3C", R::kNoParameters, ""},
          {"VID_0403+PID_E710+FT1A2B3CA\\0000", R::kText, "COM20", kFtdiBus}},
         {"COM20"}},
        {"FTDIBUS: first channel first, each group last first, every subkey",
         0xe711,
         {{"VID_0403+PID_E711+SER1A\\0000", R::kText, "COM22", kFtdiBus},
          {"VID_0403+PID_E711+SER1A\\0001", R::kText, "COM24", kFtdiBus},
          {"VID_0403+PID_E711+SER1B\\0000", R::kText, "COM21", kFtdiBus},
          {"vid_0403+pid_e711+ser2a\\0000", R::kText, "COM23", kFtdiBus},
          {"VID_0403+PID_E711+SER2C\\0000", R::kNoValue, "", kFtdiBus},
          {"VID_0403+PID_E711+SER3D\\0000", R::kText, "COM28", kFtdiBus},
          {"VID_0403+PID_E7111+SER1A\\0000", R::kText, "COM25", kFtdiBus},
          {"VID_0403+PID_E71F+SER1A\\0000", R::kText, "COM29", kFtdiBus}},
         {"COM23", "COM24", "COM22", "COM28", "COM21"}},
        {"FTDIBUS names the USB keys gave are not added again",
         0xe712,
         {{"Vid_0403&Pid_e712\\A", R::kText, "COM26"},
          {"VID_0403+PID_E712+S1A\\0000", R::kText, "COM26", kFtdiBus},
          {"VID_0403+PID_E712+S2A\\0000", R::kText, "COM27", kFtdiBus},
          {"VID_0403+PID_E712+S3A\\0000", R::kText, "COM27", kFtdiBus}},
         {"COM26", "COM27", "COM27"}},
    };
}

}  // namespace

const std::vector<RegistryCase>& registryCases()
{
    static const std::vector<RegistryCase> cases = makeCases();
    return cases;
}

std::string instanceKey(const RegistryRecord& record)
{
    return "SYSTEM\\CurrentControlSet\\Enum\\" + record.bus + "\\" + record.instancePath;
}

std::string parametersKey(const RegistryRecord& record)
{
    return instanceKey(record) + "\\Device Parameters";
}

std::string testName(const RegistryCase& c)
{
    std::string name;
    for (char letter : c.name)
        name += std::isalnum(static_cast<unsigned char>(letter)) ? letter : '_';
    return name;
}

}  // namespace discovery
