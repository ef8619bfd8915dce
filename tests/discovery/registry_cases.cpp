#include "registry_cases.h"

#include <cctype>

namespace discovery {

namespace {

using R = RegistryRecord;
const char kFtdiBus[] = "FTDIBUS";
const char kUsb[] = "USB";

std::vector<RegistryCase> makeCases()
{
    const std::string longName(100, 'L');
    const std::string fitName(99, 'F');
    const std::string longLocation(256, 'P');  // with its zero larger than the buffer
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
         {{"COM5"}, {"COM4"}}},
        {"each key's instances are listed last first",
         0xe703,
         {{"Vid_0403&Pid_e703\\A", R::kText, "COM6"},
          {"Vid_0403&Pid_e703\\B", R::kText, "COM7"},
          {"Vid_0403&Pid_e703\\C", R::kText, "COM8"},
          {"Vid_0403&Pid_e703&Mi_00\\A", R::kText, "COM9"},
          {"Vid_0403&Pid_e703&Mi_00\\B", R::kText, "COM10"}},
         {{"COM10"}, {"COM9"}, {"COM8"}, {"COM7"}, {"COM6"}}},
        {"interface 0 key alone",
         0xe704,
         {{"Vid_0403&Pid_e704&Mi_00\\A", R::kText, "COM11"}},
         {{"COM11"}}},
        {"empty or missing port names are left out",
         0xe705,
         {{"Vid_0403&Pid_e705\\A", R::kText, "COM12"},
          {"Vid_0403&Pid_e705\\B", R::kText, ""},
          {"Vid_0403&Pid_e705\\C", R::kNoValue, ""},
          {"Vid_0403&Pid_e705\\D", R::kNoParameters, ""},
          {"Vid_0403&Pid_e705\\E", R::kText, "COM13"}},
         {{"COM13"}, {"COM12"}}},
        {"a name of 100 characters does not fit",
         0xe706,
         {{"Vid_0403&Pid_e706\\A", R::kText, longName},
          {"Vid_0403&Pid_e706\\B", R::kText, fitName}},
         {{fitName}}},
        {"a name under both keys stands twice",
         0xe707,
         {{"Vid_0403&Pid_e707&Mi_00\\A", R::kText, "COM14"},
          {"Vid_0403&Pid_e707\\A", R::kText, "COM14"}},
         {{"COM14"}, {"COM14"}}},
        {"any value type; the text ends at its first zero",
         0xe708,
         {{"Vid_0403&Pid_e708\\A", R::kBytes, std::string("COM15\0xyz", 9)},
          {"Vid_0403&Pid_e708\\B", R::kBytes, "COM16"}},
         {{"COM16"}, {"COM15"}}},
        {"key names in any case",
         0xe709,
         {{"VID_0403&PID_E709\\5&2F3A&0&1", R::kText, "COM17"}},
         {{"COM17"}}},
        // The vendor's own driver: the USB key is the converter, without a port; the
        // port is a child under FTDIBUS named by the serial number and channel letter.
        {"FTDIBUS records alone",
         0xe710,
         {{"Vid_0403&Pid_e710\\FT1A2B3C", R::kNoParameters, ""},
          {"VID_0403+PID_E710+FT1A2B3CA\\0000", R::kText, "COM20", kFtdiBus}},
         {{"COM20"}}},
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
         {{"COM23"}, {"COM24"}, {"COM22"}, {"COM28"}, {"COM21"}}},
        {"FTDIBUS names the USB keys gave are not added again",
         0xe712,
         {{"Vid_0403&Pid_e712\\A", R::kText, "COM26"},
          {"VID_0403+PID_E712+S1A\\0000", R::kText, "COM26", kFtdiBus},
          {"VID_0403+PID_E712+S2A\\0000", R::kText, "COM27", kFtdiBus},
          {"VID_0403+PID_E712+S3A\\0000", R::kText, "COM27", kFtdiBus}},
         {{"COM26"}, {"COM27"}, {"COM27"}}},
        // Where each device is plugged in: the USB instance key's LocationInformation.
        {"each port carries its USB instance's location, or none",
         0xe713,
         {{"Vid_0403&Pid_e713\\A", R::kText, "COM30", kUsb, "Port_#0001.Hub_#0003"},
          {"Vid_0403&Pid_e713\\B", R::kText, "COM31"},
          {"Vid_0403&Pid_e713\\C", R::kText, "COM41", kUsb, longLocation},
          {"Vid_0403&Pid_e713&Mi_00\\C", R::kText, "COM32", kUsb, "Port_#0002.Hub_#0003"}},
         {{"COM32", "Port_#0002.Hub_#0003"},
          {"COM41", ""},
          {"COM31", ""},
          {"COM30", "Port_#0001.Hub_#0003"}}},
        // An FTDIBUS instance's name embeds its USB instance: the chip's serial and a
        // channel letter (FT9Z and B), the USB key that of the device or of interface 0.
        {"FTDIBUS ports carry the location of the USB instance of their serial",
         0xe714,
         {{"Vid_0403&Pid_e714\\FT1A2B3C", R::kNoParameters, "", kUsb, "Port_#0004.Hub_#0001"},
          {"Vid_0403&Pid_e714\\FT9Z", R::kNoParameters, "", kUsb, "Port_#0001.Hub_#0002"},
          {"Vid_0403&Pid_e714&Mi_00\\FT5M", R::kNoParameters, "", kUsb, "Port_#0006.Hub_#0001"},
          {"VID_0403+PID_E714+FT1A2B3CA\\0000", R::kText, "COM33", kFtdiBus},
          {"VID_0403+PID_E714+FT5MA\\0000", R::kText, "COM40", kFtdiBus},
          {"VID_0403+PID_E714+FT9ZB\\0000", R::kText, "COM34", kFtdiBus}},
         {{"COM40", "Port_#0006.Hub_#0001"},
          {"COM33", "Port_#0004.Hub_#0001"},
          {"COM34", "Port_#0001.Hub_#0002"}}},
        // A chip without a serial: the USB instance id is derived from the port, and
        // a channel letter may follow it or not; a serial may stand without one too.
        {"FTDIBUS ports of port-derived ids, with and without a channel letter",
         0xe715,
         {{"Vid_0403&Pid_e715\\6&1824F623&0&2", R::kNoParameters, "", kUsb, "Port_#0002.Hub_#0004"},
          {"Vid_0403&Pid_e715\\6&2A3B4C5D&0&3", R::kNoParameters, "", kUsb, "Port_#0003.Hub_#0004"},
          {"Vid_0403&Pid_e715\\SERX", R::kNoParameters, "", kUsb, "Port_#0005.Hub_#0001"},
          {"VID_0403+PID_E715+6&1824F623&0&2A\\0000", R::kText, "COM35", kFtdiBus},
          {"VID_0403+PID_E715+6&2A3B4C5D&0&3\\0000", R::kText, "COM36", kFtdiBus},
          {"VID_0403+PID_E715+SERX\\0000", R::kText, "COM39", kFtdiBus}},
         {{"COM35", "Port_#0002.Hub_#0004"},
          {"COM39", "Port_#0005.Hub_#0001"},
          {"COM36", "Port_#0003.Hub_#0004"}}},
        {"FTDIBUS ports whose USB instance is missing or has no location",
         0xe716,
         {{"Vid_0403&Pid_e716\\BARE", R::kNoParameters, ""},
          {"VID_0403+PID_E716+BAREA\\0000", R::kText, "COM38", kFtdiBus},
          {"VID_0403+PID_E716+NOUSBA\\0000", R::kText, "COM37", kFtdiBus}},
         {{"COM37", ""}, {"COM38", ""}}},
        // Windows names a USB instance by its device's serial number, or by an id
        // of its own with '&' in it; a composite device's interfaces by the
        // ParentIdPrefix its instance records.
        {"each port carries its USB instance's serial number, or none",
         0xe717,
         {{"Vid_0403&Pid_e717\\6&1824F623&0&2", R::kText, "COM51"},
          {"Vid_0403&Pid_e717\\6&AAAA&0&3", R::kNoParameters, "", kUsb, "", "7&BBBB&0"},
          {"Vid_0403&Pid_e717\\VW000123", R::kText, "COM50"},
          {"Vid_0403&Pid_e717\\VW000200", R::kNoParameters, "", kUsb, "", "7&2A3B4C5D&0"},
          {"Vid_0403&Pid_e717&Mi_00\\7&2a3b4c5d&0&0000", R::kText, "COM52"},
          {"Vid_0403&Pid_e717&Mi_00\\7&BBBB&0&0000", R::kText, "COM53"},
          {"Vid_0403&Pid_e717&Mi_00\\8&CCCC&0&0000", R::kText, "COM54"}},
         {{"COM54", "", ""},
          {"COM53", "", ""},
          {"COM52", "", "VW000200"},
          {"COM50", "", "VW000123"},
          {"COM51", "", ""}},
         true},
        {"FTDIBUS ports carry the serial number of their USB instance",
         0xe718,
         {{"Vid_0403&Pid_e718\\6&1824F623&0&2", R::kNoParameters, "", kUsb, "Port_#0002.Hub_#0001"},
          {"Vid_0403&Pid_e718\\FT1A2B3C", R::kNoParameters, "", kUsb, "Port_#0001.Hub_#0001"},
          {"VID_0403+PID_E718+6&1824F623&0&2A\\0000", R::kText, "COM61", kFtdiBus},
          {"VID_0403+PID_E718+FT1A2B3CA\\0000", R::kText, "COM60", kFtdiBus},
          {"VID_0403+PID_E718+NOUSBA\\0000", R::kText, "COM62", kFtdiBus}},
         {{"COM62", "", ""},
          {"COM60", "Port_#0001.Hub_#0001", "FT1A2B3C"},
          {"COM61", "Port_#0002.Hub_#0001", ""}},
         true},
    };
}

}  // namespace

const std::vector<RegistryCase>& registryCases()
{
    static const std::vector<RegistryCase> cases = makeCases();
    return cases;
}

PortList withoutSerials(PortList ports)
{
    for (PortEntry& port : ports) {
        port.serial.clear();
    }
    return ports;
}

PortList compared(const RegistryCase& c, const PortList& found)
{
    return c.serials ? found : withoutSerials(found);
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
    for (char letter : c.name) {
        name += std::isalnum(static_cast<unsigned char>(letter)) ? letter : '_';
    }
    return name;
}

}  // namespace discovery
