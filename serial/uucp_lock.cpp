/*
 * Turns a port name into the lock file paths to look at, and a lock file's content into a process
 * id and a verdict on whether the port is taken. Zero stands for no process id throughout, so
 * empty or malformed content ends as a lock that holds nothing. File reading and the check for a
 * running process are left to the caller.
 */
#include "serial/uucp_lock.h"

#include <cstdint>
#include <cstring>

namespace serial {

namespace {

// A process id never reaches this (Linux allows up to 2^22); a larger number is no lock's.
constexpr long kMaxPid = 0x7FFFFFFF;

std::string lockFileName(const std::string& device)
{
    // /dev/ttyUSB0 -> LCK..ttyUSB0
    const std::size_t slash = device.rfind('/');
    return "LCK.." + (slash == std::string::npos ? device : device.substr(slash + 1));
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The ASCII form: blanks, then up to ten digits, then the end or white space.
long asciiPid(const std::string& content)
{
    std::size_t at = 0;
    while (at < content.size() && isBlank(content[at])) {
        ++at;
    }
    long long pid = 0;
    std::size_t digits = 0;
    for (; at < content.size() && content[at] >= '0' && content[at] <= '9'; ++at, ++digits) {
        // An eleventh digit refuses the number even when leading zeros keep its value small.
        if (digits == 10) {
            return 0;
        }
        pid = pid * 10 + (content[at] - '0');
        if (pid > kMaxPid) {
            return 0;
        }
    }
    if (digits == 0 || (at < content.size() && !isBlank(content[at]) && content[at] != '\n' &&
                        content[at] != '\r')) {
        return 0;
    }
    return static_cast<long>(pid);
}

}  // namespace

std::vector<std::string> uucpLockPaths(const std::string& portName, const std::string& resolvedName)
{
    std::vector<std::string> names = {lockFileName(portName)};
    if (lockFileName(resolvedName) != names[0]) {
        names.push_back(lockFileName(resolvedName));
    }
    std::vector<std::string> paths;
    for (const char* dir : kUucpLockDirs) {
        for (const std::string& name : names) {
            paths.push_back(std::string(dir) + "/" + name);
        }
    }
    return paths;
}

long uucpLockPid(const std::string& content)
{
    const long ascii = asciiPid(content);
    // ASCII goes first because "123\n" is four bytes long too; only four bytes that give no ASCII
    // number are read as binary.
    if (ascii > 0 || content.size() != sizeof(std::int32_t)) {
        return ascii;
    }
    std::int32_t binary = 0;
    std::memcpy(&binary, content.data(), sizeof binary);
    return binary > 0 ? binary : 0;
}

bool uucpLockHeldByOther(const std::string& content, long ownPid,
                         const std::function<bool(long pid)>& isAlive)
{
    const long pid = uucpLockPid(content);
    // Zero must not reach isAlive: kill() would take it as the caller's process group.
    return pid > 0 && pid != ownPid && isAlive(pid);
}

}  // namespace serial
