// Builds sysfs-shaped trees for tests: USB devices with usb-serial (ttyUSB)
// and CDC ACM (ttyACM) ports, linked from class/tty as the kernel does.
#pragma once

#include <cstdint>
#include <string>

namespace support {

class SysfsTree {
public:
    SysfsTree();  // a new empty tree in a temporary directory
    ~SysfsTree();
    SysfsTree(const SysfsTree&) = delete;
    SysfsTree& operator=(const SysfsTree&) = delete;

    const std::string& root() const { return root_; }

    // A USB device at devices/pci0000:00/0000:00:14.0/usb1/<busPort> below a root hub;
    // busPort may name the hubs above it (1-1/1-1.3).
    void addDevice(const std::string& busPort, const std::string& idVendor,
                   const std::string& idProduct);
    // A usb-serial port: <busPort>:1.<n>/<tty>/tty/<tty>, device -> the port directory.
    void addUsbSerialPort(const std::string& busPort, const std::string& interfaceNumber,
                          const std::string& tty, const std::string& devName = "");
    // A CDC ACM port: <busPort>:1.<n>/tty/<tty>, device -> the interface.
    void addAcmPort(const std::string& busPort, const std::string& interfaceNumber,
                    const std::string& tty, const std::string& devName = "");

    void writeFile(const std::string& relative, const std::string& text);
    void makeDir(const std::string& relative);
    void makeLink(const std::string& relative, const std::string& target);

private:
    std::string interfaceDir(const std::string& busPort, const std::string& interfaceNumber);
    void addClassEntry(const std::string& tty, const std::string& ttyDir,
                       const std::string& devName);

    std::string base_;  // the temporary directory; root_ lies inside it
    std::string root_;
};

}  // namespace support
