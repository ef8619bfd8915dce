// voltwing-sim's USB port: the real simulator process keeping its sysfs
// location and serial number across the restart into its bootloader, as the
// discovery finds them.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discovery/sysfs_search.h"
#include "serial/serial_port.h"
#include "wingload_config.h"

using discovery::PortList;

namespace {

// A voltwing-sim process and its standard output, one line at a time.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args)
    {
        int out[2];
        if (pipe(out) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(VOLTWING_SIM));
            for (const std::string& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            execv(VOLTWING_SIM, argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
    }
    ~SimProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            wait();
        }
        if (out_ >= 0) {
            close(out_);
        }
    }

    // The next line without its line feed; empty when none comes within 5 s.
    std::string line()
    {
        std::string text;
        char c = 0;
        pollfd in{out_, POLLIN, 0};
        while (poll(&in, 1, 5000) > 0 && read(out_, &c, 1) == 1 && c != '\n') {
            text += c;
        }
        return text;
    }

    pid_t pid() const { return pid_; }

    int wait()
    {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

struct TempDir {
    TempDir()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wingload-usb-port-XXXXXX").string();
        path = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir()
    {
        std::error_code error;
        std::filesystem::remove_all(path, error);
    }
    std::string path;
};

// Sends the main firmware at port its restart; the simulator's line that
// announces the bootloader ("boot NAME"), or what it said instead.
std::string restartIntoBootloader(SimProcess& device, const std::string& port)
{
    serial::SerialPort link;
    link.setPortName(port);
    link.setBaudRate(115200);
    if (!link.open()) {
        return "cannot open " + port;
    }
    const char restart[] = "atx\n";
    link.write(reinterpret_cast<const std::uint8_t*>(restart), 4);
    link.close();
    const std::string unplugged = device.line();
    return unplugged == "unplugged" ? device.line() : unplugged;
}

TEST(UsbPort, TheDeviceComesBackAtItsPortAsTheBootloader)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string sysfs = dir.path + "/sys";
    SimProcess device(
        {"--sysfs", sysfs, "--usb-port", "3-2.1", "--serial", "VW 0042", "--reenum-ms", "50"});
    const std::string main = device.line();
    ASSERT_EQ(main.compare(0, 5, "main "), 0) << main;
    EXPECT_EQ(discovery::findSysfsPorts(sysfs, kVendorId, kMainProductId),
              (PortList{{main.substr(5), "3-2.1", "VW 0042"}}));

    // Another device cannot be plugged in at the same port.
    SimProcess other({"--sysfs", sysfs, "--usb-port", "3-2.1"});
    EXPECT_EQ(other.wait(), 1);

    // A default port is one of the process's own.
    SimProcess third({"--sysfs", sysfs, "--start", "boot"});
    const std::string thirdBoot = third.line();
    ASSERT_EQ(thirdBoot.compare(0, 5, "boot "), 0) << thirdBoot;

    const std::string boot = restartIntoBootloader(device, main.substr(5));
    ASSERT_EQ(boot.compare(0, 5, "boot "), 0) << boot;
    EXPECT_EQ(discovery::findSysfsPorts(sysfs, kVendorId, kMainProductId), PortList{});
    PortList bootloaders = discovery::findSysfsPorts(sysfs, kVendorId, kBootloaderProductId);
    ASSERT_EQ(bootloaders.size(), 2u);
    if (bootloaders[0].name != boot.substr(5)) {
        std::swap(bootloaders[0], bootloaders[1]);
    }
    EXPECT_EQ(bootloaders[0], (discovery::PortEntry{boot.substr(5), "3-2.1", "VW 0042"}));
    EXPECT_EQ(bootloaders[1],
              (discovery::PortEntry{thirdBoot.substr(5), "1-" + std::to_string(third.pid())}));
}

// With --boot-usb-port the bootloader is plugged in at that port, and the main
// firmware's port is left empty.
TEST(UsbPort, TheBootloaderComesBackAtItsOwnPortWhenOneIsGiven)
{
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::string sysfs = dir.path + "/sys";
    SimProcess device(
        {"--sysfs", sysfs, "--usb-port", "2-1", "--boot-usb-port", "2-4.2", "--reenum-ms", "50"});
    const std::string main = device.line();
    ASSERT_EQ(main.compare(0, 5, "main "), 0) << main;
    EXPECT_EQ(discovery::findSysfsPorts(sysfs, kVendorId, kMainProductId),
              (PortList{{main.substr(5), "2-1"}}));

    const std::string boot = restartIntoBootloader(device, main.substr(5));
    ASSERT_EQ(boot.compare(0, 5, "boot "), 0) << boot;
    EXPECT_EQ(discovery::findSysfsPorts(sysfs, kVendorId, kBootloaderProductId),
              (PortList{{boot.substr(5), "2-4.2"}}));
    EXPECT_FALSE(std::filesystem::exists(sysfs + "/devices/2-1"));
}

}  // namespace
