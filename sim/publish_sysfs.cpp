/*
 * Builds and removes the file system traces of a plugged-in device, and runs the hook program
 * around them. Publishing creates the port's directory, fills it and only then renames a finished
 * symlink into class/tty; withdrawing goes the other way round. The SysfsEntry filled by a
 * successful publish carries the paths that the withdrawal needs. Plain links use the same rename
 * step, and the hook runs in a child process whose exit status decides the result.
 */
#include "sim/publish.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {

// Counts the names made in this process, so a re-plug gets a tty name different from the last one.
unsigned gSerial = 0;

// A name no other simulator sharing the tree uses.
std::string uniqueSuffix()
{
    // The process id separates running simulators, the counter the plug-ins of one: process 4711
    // gives 4711-1, then 4711-2.
    return std::to_string(getpid()) + "-" + std::to_string(++gSerial);
}

bool makeDir(const std::string& path)
{
    // An existing path counts as success, since simulators sharing a tree also share its upper
    // directories.
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool writeText(const std::string& path, const std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        return false;
    }
    bool ok = std::fputs(text.c_str(), file) >= 0;
    // fclose comes first so that the file is closed even after a failed fputs; it also reports
    // errors in writing out the buffer.
    return std::fclose(file) == 0 && ok;
}

void removeTree(const std::string& path)
{
    // lstat does not follow links. The tty directory's device link points back up to the interface
    // directory, so following it would make the recursion go round in circles.
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (dirent* item = readdir(dir)) {
                std::string name = item->d_name;
                if (name != "." && name != "..") {
                    removeTree(path + "/" + name);
                }
            }
            closedir(dir);
        }
        // rmdir takes only an empty directory, hence the children go first.
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

std::string hex4(unsigned value)
{
    char text[8];
    // The mask limits the text to four digits, which fit the buffer with the terminating zero:
    // 0x1A becomes "001a".
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

}  // namespace

std::string defaultUsbPort()
{
    return "1-" + std::to_string(getpid());
}

bool publishSysfs(const std::string& root, const std::string& usbPort, unsigned vendorId,
                  unsigned productId, const std::string& serial, const std::string& ptsName,
                  SysfsEntry& entry, std::string& error)
{
    // <root>/devices/<port>/{idVendor,idProduct}       the USB device, e.g. 1-4
    // <root>/devices/<port>/serial                     with a serial number
    //   <port>:1.0/bInterfaceNumber                    its interface 0
    //   <port>:1.0/tty/ttyVW<pid>-<n>/uevent           DEVNAME=pts/N
    //   <port>:1.0/tty/ttyVW<pid>-<n>/device -> ../..  (ACM-style)
    // <root>/class/tty/ttyVW<pid>-<n> -> ../../devices/<port>/<port>:1.0/tty/ttyVW<pid>-<n>
    std::string ttyName = "ttyVW" + uniqueSuffix();
    std::string deviceDir = root + "/devices/" + usbPort;
    std::string interfaceName = usbPort + ":1.0";
    std::string interfaceDir = deviceDir + "/" + interfaceName;
    std::string ttyDir = interfaceDir + "/tty/" + ttyName;
    // DEVNAME is relative to /dev: "/dev/pts/5" becomes "pts/5".
    std::string devName = ptsName.rfind("/dev/", 0) == 0 ? ptsName.substr(5) : ptsName;
    // Kept outside class/tty, where a search would find it early. Its relative target is written
    // for class/tty and resolves properly only after the rename.
    std::string tempLink = root + "/class/." + ttyName;
    std::string classLink = root + "/class/tty/" + ttyName;

    if (!(makeDir(root) && makeDir(root + "/devices") && makeDir(root + "/class") &&
          makeDir(root + "/class/tty"))) {
        error = "cannot publish the device under " + root + ": " + std::strerror(errno);
        return false;
    }
    // Plain mkdir, not makeDir: an existing directory means the port is taken. Returning here,
    // before the cleanup below, leaves the other device's tree alone.
    if (mkdir(deviceDir.c_str(), 0755) != 0) {
        error = "cannot plug the device in at USB port " + usbPort + " under " + root + ": " +
                std::strerror(errno);
        return false;
    }
    // The chain stops at the first failure, and each directory is made before anything inside it.
    bool ok =
        writeText(deviceDir + "/idVendor", hex4(vendorId) + "\n") &&
        writeText(deviceDir + "/idProduct", hex4(productId) + "\n") &&
        (serial.empty() || writeText(deviceDir + "/serial", serial + "\n")) &&
        makeDir(interfaceDir) && writeText(interfaceDir + "/bInterfaceNumber", "00\n") &&
        makeDir(interfaceDir + "/tty") && makeDir(ttyDir) &&
        writeText(ttyDir + "/uevent", "DEVNAME=" + devName + "\n") &&
        symlink("../..", (ttyDir + "/device").c_str()) == 0 &&
        symlink(("../../devices/" + usbPort + "/" + interfaceName + "/tty/" + ttyName).c_str(),
                tempLink.c_str()) == 0 &&
        rename(tempLink.c_str(), classLink.c_str()) == 0;
    if (!ok) {
        // The message is built before the cleanup, whose own calls may change errno.
        error = "cannot publish the device under " + root + ": " + std::strerror(errno);
        unlink(tempLink.c_str());
        removeTree(deviceDir);
        return false;
    }
    // Filled only on success, so withdrawing an empty entry after a failed publish removes
    // nothing.
    entry.classLink = classLink;
    entry.deviceDir = deviceDir;
    return true;
}

void withdrawSysfs(SysfsEntry& entry)
{
    if (!entry.classLink.empty()) {
        unlink(entry.classLink.c_str());
    }
    if (!entry.deviceDir.empty()) {
        removeTree(entry.deviceDir);
    }
    // Clearing the paths makes a second withdrawal do nothing.
    entry = SysfsEntry();
}

bool publishLink(const std::string& path, const std::string& target, std::string& error)
{
    std::string temp = path + ".tmp" + std::to_string(getpid());
    // symlink fails on an existing name, so a leftover temporary link has to go first.
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot link " + path + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

void withdrawLink(const std::string& path)
{
    unlink(path.c_str());
}

bool runHook(const std::string& program, const std::vector<std::string>& args, std::string& error)
{
    std::vector<char*> argv;
    // execvp wants non-const pointers but does not change the strings; they stay owned by program
    // and args.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    // Buffered announcements go out before the hook starts, and the child inherits no copy of
    // them.
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
        error = std::string("cannot run the hook: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // The hook must not write into the simulator's announcements.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        execvp(argv[0], argv.data());
        std::fprintf(stderr, "voltwing-sim: cannot run %s: %s\n", program.c_str(),
                     std::strerror(errno));
        // _exit skips the exit handlers and stdio buffers copied from the parent, which sees 127
        // as a failed hook.
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        // A signal caught during the wait interrupts it; the child is still running, so wait
        // again.
        if (errno != EINTR) {
            error = std::string("cannot wait for the hook: ") + std::strerror(errno);
            return false;
        }
    }
    // A hook killed by a signal fails too.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "hook " + program + " " + (args.empty() ? "" : args[0]) + " failed";
        return false;
    }
    return true;
}

}  // namespace sim
