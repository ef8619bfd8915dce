// UUCP lock files: how terminal programs (minicom, cu and others) mark the
// port they use, a file LCK..<device> in a lock directory that holds their
// process id. wingload respects them and takes none of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace serial {

// The standard lock directories; /var/lock is often a link to /run/lock.
constexpr const char* kUucpLockDirs[] = {"/run/lock", "/var/lock"};

// The lock files that may mark a port: LCK..<last part of the name> in each
// lock directory, for the port's name as listed and, when that is a link, for
// the device it resolves to (resolvedName; the same name when it is none).
std::vector<std::string> uucpLockPaths(const std::string& portName,
                                       const std::string& resolvedName);

// The process id a lock file's content names: ASCII decimal digits, blanks
// before them (the usual "%10d\n"), or a binary 4-byte int in this machine's
// byte order; 0 when it names none.
long uucpLockPid(const std::string& content);

// Whether a lock file of this content holds the port for another process: it
// names a process other than ownPid that isAlive reports running. A stale lock
// (no process id, or a process that has ended) holds nothing.
bool uucpLockHeldByOther(const std::string& content, long ownPid,
                         const std::function<bool(long pid)>& isAlive);

}  // namespace serial
