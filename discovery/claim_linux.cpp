// Claims on Linux: a datagram socket bound to an abstract socket name made of
// the location. The abstract namespace needs no file and no directory that
// every user may write, it has no permissions, so runs of every user see each
// other's claims, and the kernel drops the name with the socket's last
// descriptor: a run's claim goes when its process ends, a SIGKILL or a crash
// included, and nothing is left behind to clean up. A second bind of a name
// fails, also in the process that holds it. (The namespace is that of the
// network namespace: runs in different containers do not see each other.)
// The claims of a device tree given by WINGLOAD_SYSFS are scoped to that tree.
#include "discovery/claim.h"

#include <stddef.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace discovery {

namespace {

// The abstract name follows sun_path's first (zero) byte.
constexpr std::size_t kMaxNameLength = sizeof(sockaddr_un::sun_path) - 1;

// The device tree the search reads, when it is not the system's.
std::string resolvedScope()
{
    const char* root = std::getenv("WINGLOAD_SYSFS");
    if (root == nullptr || root[0] == '\0') {
        return std::string();
    }
    char* resolved = realpath(root, nullptr);
    if (resolved == nullptr) {
        return root;
    }
    std::string scope = resolved;
    free(resolved);
    return scope;
}

socklen_t claimAddress(const std::string& location, sockaddr_un* address)
{
    // Resolved once: the station checks each location's claim ten times a second.
    static const std::string scope = resolvedScope();
    const std::string name = claimName(scope, location, kMaxNameLength);
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path + 1, name.data(), name.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

class SocketClaim : public LocationClaim {
public:
    SocketClaim(int fd, const std::string& location) : fd_(fd), location_(location) {}
    ~SocketClaim() override { ::close(fd_); }
    SocketClaim(const SocketClaim&) = delete;
    SocketClaim& operator=(const SocketClaim&) = delete;

    const std::string& location() const override { return location_; }

private:
    int fd_;
    std::string location_;
};

}  // namespace

std::unique_ptr<LocationClaim> claimLocation(const std::string& location)
{
    if (location.empty()) {
        return nullptr;
    }
    sockaddr_un address;
    const socklen_t length = claimAddress(location, &address);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        ::close(fd);  // EADDRINUSE: another claim holds it
        return nullptr;
    }
    return std::make_unique<SocketClaim>(fd, location);
}

namespace {

// The socket a thread checks claims with, kept for its next checks: the
// station checks every location it watches ten times a second.
class CheckSocket {
public:
    CheckSocket() : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~CheckSocket()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    CheckSocket(const CheckSocket&) = delete;
    CheckSocket& operator=(const CheckSocket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

bool locationClaimed(const std::string& location)
{
    if (location.empty()) {
        return false;
    }
    sockaddr_un address;
    const socklen_t length = claimAddress(location, &address);
    thread_local CheckSocket check;
    if (check.fd() < 0) {
        return false;
    }
    // A datagram connect only names the peer: it succeeds when the name is
    // bound, and the next connect names another.
    return ::connect(check.fd(), reinterpret_cast<const sockaddr*>(&address), length) == 0;
}

}  // namespace discovery
