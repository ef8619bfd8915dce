// The sysfs search over temporary trees shaped like a real machine's.
#include "discovery/sysfs_search.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/discovery.h"
#include "discovery/probe.h"
#include "sysfs_tree.h"
#include "tests/support/pty.h"

using namespace discovery;
using support::SysfsTree;

namespace {

const std::uint16_t kVendor = 0x0403;
const std::uint16_t kProduct = 0xe7b1;

TEST(SysfsSearch, FindsUsbSerialAndAcmPortsOfTheProductInterfaceZeroFirst)
{
    SysfsTree tree;
    tree.addDevice("1-2", "0403\n", "e7b1\n");
    tree.addUsbSerialPort("1-2", "00", "ttyUSB10");
    tree.addUsbSerialPort("1-2", "01", "ttyUSB2");
    tree.addDevice("1-3", "0403", "E7B1");  // upper case, no line feed
    tree.addAcmPort("1-3", "00", "ttyACM1");
    tree.addAcmPort("1-3", "02", "ttyACM0");
    tree.addDevice("1-4", "0403\n", "e7b1\n");
    tree.addUsbSerialPort("1-4", "00", "ttyUSB9");
    tree.addDevice("1-5", "1234\n", "e7b1\n");  // another vendor
    tree.addUsbSerialPort("1-5", "00", "ttyUSB0");
    tree.addDevice("1-6", "0403\n", "e7b0\n");  // another product
    tree.addAcmPort("1-6", "00", "ttyACM5");
    // A console without a device link and a port that is no USB device.
    tree.writeFile("devices/virtual/tty/tty0/uevent", "MAJOR=4\nMINOR=0\nDEVNAME=tty0\n");
    tree.makeLink("class/tty/tty0", "../../devices/virtual/tty/tty0");
    tree.writeFile("devices/platform/serial8250/tty/ttyS0/uevent", "DEVNAME=ttyS0\n");
    tree.makeLink("devices/platform/serial8250/tty/ttyS0/device", "../../../serial8250");
    tree.makeLink("class/tty/ttyS0", "../../devices/platform/serial8250/tty/ttyS0");

    EXPECT_EQ(findSysfsPorts(tree.root(), kVendor, kProduct), (PortList{{"/dev/ttyACM1", "1-3"},
                                                                        {"/dev/ttyUSB9", "1-4"},
                                                                        {"/dev/ttyUSB10", "1-2"},
                                                                        {"/dev/ttyACM0", "1-3"},
                                                                        {"/dev/ttyUSB2", "1-2"}}));
    EXPECT_EQ(findSysfsPorts(tree.root(), kVendor, 0xe7b0), (PortList{{"/dev/ttyACM5", "1-6"}}));
    EXPECT_EQ(findSysfsPorts(tree.root(), kVendor, 0xe7b2), PortList{});
}

// The location is the USB device directory's name, bus and port path: behind a
// hub (1-1.3), and on two buses whose devices share one devpath (1-1 and 2-1).
TEST(SysfsSearch, EachPortIsLocatedByItsUsbDeviceDirectory)
{
    SysfsTree tree;
    tree.addDevice("1-1", "05e3\n", "0608\n");  // a hub, with ids of its own
    tree.addDevice("1-1/1-1.3", "0403\n", "e7b1\n");
    tree.addUsbSerialPort("1-1/1-1.3", "00", "ttyUSB0");
    tree.addDevice("1-1/1-1.3/1-1.3.2", "0403\n", "e7b1\n");  // a device below the device
    tree.addAcmPort("1-1/1-1.3/1-1.3.2", "00", "ttyACM0");
    for (const std::string bus : {"1-2", "2-1"}) {
        tree.addDevice(bus, "0403\n", "e7b1\n");
        tree.writeFile("devices/pci0000:00/0000:00:14.0/usb1/" + bus + "/devpath", "1\n");
    }
    tree.addAcmPort("1-2", "00", "ttyACM1");
    tree.addAcmPort("2-1", "00", "ttyACM2");
    EXPECT_EQ(findSysfsPorts(tree.root(), kVendor, kProduct),
              (PortList{{"/dev/ttyACM0", "1-1.3.2"},
                        {"/dev/ttyACM1", "1-2"},
                        {"/dev/ttyACM2", "2-1"},
                        {"/dev/ttyUSB0", "1-1.3"}}));
}

// Every port of a device carries the serial number its USB device directory
// publishes; a device that reports none has no serial attribute.
TEST(SysfsSearch, EachPortCarriesItsUsbDevicesSerialNumber)
{
    SysfsTree tree;
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/";
    tree.addDevice("1-1", "05e3\n", "0608\n");
    tree.writeFile(usb + "1-1/serial", "HUB0001\n");  // the hub's, not the port's
    tree.addDevice("1-1/1-1.3", "0403\n", "e7b1\n");
    tree.writeFile(usb + "1-1/1-1.3/serial", "VW-0042 rev B\n");
    tree.addAcmPort("1-1/1-1.3", "00", "ttyACM0");
    tree.addAcmPort("1-1/1-1.3", "02", "ttyACM1");
    tree.addDevice("1-2", "0403\n", "e7b1\n");
    tree.addAcmPort("1-2", "00", "ttyACM2");
    tree.addDevice("1-4", "0403\n", "e7b1\n");
    tree.writeFile(usb + "1-4/serial", "A1");  // no line feed
    tree.addUsbSerialPort("1-4", "00", "ttyUSB0");
    EXPECT_EQ(findSysfsPorts(tree.root(), kVendor, kProduct),
              (PortList{{"/dev/ttyACM0", "1-1.3", "VW-0042 rev B"},
                        {"/dev/ttyACM2", "1-2", ""},
                        {"/dev/ttyUSB0", "1-4", "A1"},
                        {"/dev/ttyACM1", "1-1.3", "VW-0042 rev B"}}));
}

TEST(SysfsSearch, PortNameComesFromDevnameElseTheEntryName)
{
    SysfsTree tree;
    tree.addDevice("1-2", "0403\n", "e7b1\n");
    tree.addUsbSerialPort("1-2", "00", "ttyUSB0", "pts/7");
    tree.addUsbSerialPort("1-2", "00", "ttyUSB1");
    // Plain directories in class/tty, as a simulator may write them.
    tree.writeFile("class/tty/ttyUSB2/uevent", "MAJOR=188\nDEVNAME=serial/by-id/x\n");
    tree.makeLink("class/tty/ttyUSB2/device",
                  tree.root() + "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0");
    EXPECT_EQ(
        findSysfsPorts(tree.root(), kVendor, kProduct),
        (PortList{{"/dev/pts/7", "1-2"}, {"/dev/ttyUSB1", "1-2"}, {"/dev/serial/by-id/x", "1-2"}}));
}

TEST(SysfsSearch, NeverClimbsAboveTheRoot)
{
    SysfsTree tree;
    // Ids and an interface number only above the root ...
    tree.writeFile("../idVendor", "0403\n");
    tree.writeFile("../idProduct", "e7b1\n");
    tree.writeFile("../bInterfaceNumber", "00\n");
    tree.writeFile("devices/virtual/tty/ttyX0/uevent", "DEVNAME=ttyX0\n");
    tree.makeDir("devices/virtual/tty/ttyX0/dev");
    tree.makeLink("devices/virtual/tty/ttyX0/device", "dev");
    tree.makeLink("class/tty/ttyX0", "../../devices/virtual/tty/ttyX0");
    // ... and a device link that leads out of the root to them.
    tree.makeDir("class/tty/ttyX1");
    tree.makeLink("class/tty/ttyX1/device", "../../../..");
    EXPECT_EQ(findSysfsPorts(tree.root(), kVendor, kProduct), PortList{});
}

// A FIFO in place of a file the search reads would block its open for ever.
TEST(SysfsSearch, ReadsOnlyRegularFiles)
{
    SysfsTree tree;
    tree.addDevice("1-2", "0403\n", "e7b1\n");
    tree.addAcmPort("1-2", "00", "ttyACM0", "pts/7");
    tree.addDevice("1-3", "0403\n", "e7b1\n");
    tree.addAcmPort("1-3", "00", "ttyACM1");
    const std::string usb = tree.root() + "/devices/pci0000:00/0000:00:14.0/usb1/";
    tree.writeFile("devices/pci0000:00/0000:00:14.0/usb1/1-2/serial", "S1\n");
    for (const std::string& path :
         {tree.root() + "/class/tty/ttyACM0/uevent", usb + "1-3/idProduct",
          usb + "1-2/1-2:1.0/bInterfaceNumber", usb + "1-2/serial"}) {
        ASSERT_EQ(unlink(path.c_str()), 0) << path;
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << path;
    }
    // ttyACM0 keeps its entry's name and loses its interface number and serial number;
    // ttyACM1's device has no product.
    EXPECT_EQ(findSysfsPorts(tree.root(), kVendor, kProduct), (PortList{{"/dev/ttyACM0", "1-2"}}));
}

// An attribute of a device unplugged during the search fails to read (ENODEV
// in sysfs; /proc/self/mem's first page fails alike, with EIO): the search
// takes it as missing and goes on.
TEST(SysfsSearch, AnAttributeThatFailsToReadCountsAsMissing)
{
    SysfsTree tree;
    tree.addDevice("1-2", "0403\n", "e7b1\n");
    tree.addAcmPort("1-2", "00", "ttyACM0");
    tree.addDevice("1-3", "0403\n", "e7b1\n");
    tree.addAcmPort("1-3", "00", "ttyACM1");
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1/";
    tree.makeLink(usb + "1-2/serial", "/proc/self/mem");
    const std::string product = tree.root() + "/" + usb + "1-3/idProduct";
    ASSERT_EQ(unlink(product.c_str()), 0);
    tree.makeLink(usb + "1-3/idProduct", "/proc/self/mem");
    EXPECT_EQ(findSysfsPorts(tree.root(), kVendor, kProduct), (PortList{{"/dev/ttyACM0", "1-2"}}));
}

TEST(SysfsSearch, AMissingTreeFindsNothing)
{
    SysfsTree tree;
    EXPECT_EQ(findSysfsPorts(tree.root() + "/absent", kVendor, kProduct), PortList{});
    tree.makeDir("class");
    EXPECT_EQ(findSysfsPorts(tree.root() + "/class", kVendor, kProduct), PortList{});
}

// The repeated search gives what the one-off search gives, also after the
// tree has changed: a device plugged in, one unplugged, and one plugged in
// again at its port under the same tty name as another product (its entry made
// anew, as the kernel does).
TEST(SysfsSearch, TheRepeatedSearchFollowsEveryChangeOfTheTree)
{
    SysfsTree tree;
    const std::vector<std::uint16_t> products = {0xe7b0, kProduct};
    SysfsSearch search(tree.root(), linkStamp);
    auto both = [&]() {
        return std::map<std::uint16_t, PortList>{
            {0xe7b0, findSysfsPorts(tree.root(), kVendor, 0xe7b0)},
            {kProduct, findSysfsPorts(tree.root(), kVendor, kProduct)}};
    };
    EXPECT_EQ(search.find(kVendor, products), both());

    tree.addDevice("1-2", "0403\n", "e7b1\n");
    tree.writeFile("devices/pci0000:00/0000:00:14.0/usb1/1-2/serial", "S2\n");
    tree.addAcmPort("1-2", "00", "ttyACM0");
    tree.addDevice("1-3", "0403\n", "e7b1\n");
    tree.addAcmPort("1-3", "00", "ttyACM1");
    EXPECT_EQ(
        search.find(kVendor, products),
        (std::map<std::uint16_t, PortList>{
            {0xe7b0, {}}, {kProduct, {{"/dev/ttyACM0", "1-2", "S2"}, {"/dev/ttyACM1", "1-3"}}}}));
    EXPECT_EQ(search.find(kVendor, products), both());

    // 1-3 unplugged; 1-2 back as the bootloader, its tty named as before.
    const std::string usb = tree.root() + "/devices/pci0000:00/0000:00:14.0/usb1/";
    std::filesystem::remove_all(usb + "1-3");
    std::filesystem::remove(tree.root() + "/class/tty/ttyACM1");
    std::filesystem::remove_all(usb + "1-2");
    std::filesystem::remove(tree.root() + "/class/tty/ttyACM0");
    // A re-plug takes far longer than the file system clock's tick (a few ms),
    // which the new link's change time shows should its inode be the old one's.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tree.addDevice("1-2", "0403\n", "e7b0\n");
    tree.addAcmPort("1-2", "00", "ttyACM0");
    EXPECT_EQ(
        search.find(kVendor, products),
        (std::map<std::uint16_t, PortList>{{0xe7b0, {{"/dev/ttyACM0", "1-2"}}}, {kProduct, {}}}));
    EXPECT_EQ(search.find(kVendor, products), both());
}

TEST(SysfsSearch, NaturalOrder)
{
    const std::vector<std::pair<std::string, std::string>> ordered = {
        {"ttyUSB2", "ttyUSB10"}, {"ttyACM9", "ttyUSB0"}, {"tty1", "tty1a"},
        {"tty9b", "tty10a"},     {"tty", "tty0"},        {"tty01", "tty1"},
    };
    for (const auto& [less, more] : ordered) {
        EXPECT_TRUE(naturalLess(less, more)) << less << " < " << more;
        EXPECT_FALSE(naturalLess(more, less)) << more << " < " << less;
    }
    EXPECT_FALSE(naturalLess("ttyUSB3", "ttyUSB3"));
}

// The system search reads the tree named by WINGLOAD_SYSFS; a DEVNAME that names
// a real pseudo-terminal gives a port that the probe opens.
TEST(SysfsSearch, FindDevicePortsReadsWingloadSysfsAndItsPortsOpen)
{
    support::Pty pty;
    const std::string slave = pty.slave;
    ASSERT_EQ(slave.compare(0, 5, "/dev/"), 0);

    SysfsTree tree;
    tree.addDevice("1-2", "0403\n", "e7b1\n");
    tree.addAcmPort("1-2", "00", "ttyACM0", slave.substr(5));
    tree.addAcmPort("1-2", "01", "ttyACM1", "pts/no-such-terminal");
    setenv("WINGLOAD_SYSFS", tree.root().c_str(), 1);
    const PortList found = findDevicePorts(kProduct);
    unsetenv("WINGLOAD_SYSFS");
    EXPECT_EQ(found, (PortList{{slave, "1-2"}, {"/dev/pts/no-such-terminal", "1-2"}}));
    EXPECT_EQ(probePorts(found), (PortList{{slave, "1-2"}}));
}

}  // namespace
