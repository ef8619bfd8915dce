/*
 * Builds a small imitation of /sys on disk and deletes it with the object. Device and port
 * builders put real directories and attribute files below one USB root hub, then link each port
 * into class/tty, where a search starts. Paths are relative to the root and missing parent
 * directories are made on the way.
 */
#include "sysfs_tree.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace support {

namespace {
const char kHub[] = "devices/pci0000:00/0000:00:14.0/usb1";
}

SysfsTree::SysfsTree()
{
    // mkdtemp fills in the X characters in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "wingload-sysfs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    base_ = pattern;
    // The root lies one level down so that tests can write files above it, as ../idVendor, which
    // still go with base_.
    root_ = base_ + "/sys";
    makeDir("class/tty");
    // The root hub holds ids too; a climb that passes the device would find these.
    writeFile(std::string(kHub) + "/idVendor", "1d6b\n");
    writeFile(std::string(kHub) + "/idProduct", "0002\n");
}

SysfsTree::~SysfsTree()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    fs::remove_all(base_, error);
}

void SysfsTree::writeFile(const std::string& relative, const std::string& text)
{
    const fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

void SysfsTree::makeDir(const std::string& relative)
{
    fs::create_directories(fs::path(root_) / relative);
}

void SysfsTree::makeLink(const std::string& relative, const std::string& target)
{
    const fs::path path = fs::path(root_) / relative;
    fs::create_directories(path.parent_path());
    // The target is stored as text: a relative one counts from the link's own directory.
    fs::create_symlink(target, path);
}

void SysfsTree::addDevice(const std::string& busPort, const std::string& idVendor,
                          const std::string& idProduct)
{
    const std::string dir = std::string(kHub) + "/" + busPort;
    writeFile(dir + "/idVendor", idVendor);
    writeFile(dir + "/idProduct", idProduct);
}

std::string SysfsTree::interfaceDir(const std::string& busPort, const std::string& interfaceNumber)
{
    // The number is read as hex and written in decimal: 1-1/1-1.3 with 0a gives 1-1.3:1.10.
    const std::string dir = std::string(kHub) + "/" + busPort + "/" +
                            fs::path(busPort).filename().string() + ":1." +
                            std::to_string(std::stoi(interfaceNumber, nullptr, 16));
    writeFile(dir + "/bInterfaceNumber", interfaceNumber + "\n");
    return dir;
}

void SysfsTree::addClassEntry(const std::string& tty, const std::string& ttyDir,
                              const std::string& devName)
{
    std::string uevent = "MAJOR=188\nMINOR=0\n";
    if (!devName.empty()) {
        uevent += "DEVNAME=" + devName + "\n";
    }
    writeFile(ttyDir + "/uevent", uevent);
    // Two steps up lead from class/tty to the root.
    makeLink("class/tty/" + tty, "../../" + ttyDir);
}

void SysfsTree::addUsbSerialPort(const std::string& busPort, const std::string& interfaceNumber,
                                 const std::string& tty, const std::string& devName)
{
    // .../1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0, device -> ../../../ttyUSB0
    const std::string portDir = interfaceDir(busPort, interfaceNumber) + "/" + tty;
    const std::string ttyDir = portDir + "/tty/" + tty;
    makeDir(ttyDir);
    // From the tty directory, three steps up reach the interface, and the name leads down to the
    // port directory.
    makeLink(ttyDir + "/device", "../../../" + tty);
    addClassEntry(tty, ttyDir, devName);
}

void SysfsTree::addAcmPort(const std::string& busPort, const std::string& interfaceNumber,
                           const std::string& tty, const std::string& devName)
{
    // .../1-3/1-3:1.0/tty/ttyACM0, device -> ../../../1-3:1.0
    const std::string iface = interfaceDir(busPort, interfaceNumber);
    const std::string ttyDir = iface + "/tty/" + tty;
    makeDir(ttyDir);
    // Without a port directory, three steps up reach the USB device instead.
    makeLink(ttyDir + "/device", "../../../" + fs::path(iface).filename().string());
    addClassEntry(tty, ttyDir, devName);
}

}  // namespace support
