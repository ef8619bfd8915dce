// Claims on Windows: a named mutex in the session's Local\ namespace, named
// after the location. The object lives while a handle to it is open, and the
// end of the process closes its handles, however it ends. Creating a name that
// exists already opens that object (ERROR_ALREADY_EXISTS), in the process that
// made it too: that is a claim held by another.
#include "discovery/claim.h"

#include <windows.h>

namespace discovery {

namespace {

constexpr char kNamespace[] = "Local\\";
constexpr std::size_t kMaxNameLength = MAX_PATH - sizeof kNamespace;

std::string objectName(const std::string& location)
{
    return kNamespace + claimName(std::string(), location, kMaxNameLength);
}

class MutexClaim : public LocationClaim {
public:
    MutexClaim(HANDLE handle, const std::string& location) : handle_(handle), location_(location) {}
    ~MutexClaim() override { CloseHandle(handle_); }
    MutexClaim(const MutexClaim&) = delete;
    MutexClaim& operator=(const MutexClaim&) = delete;

    const std::string& location() const override { return location_; }

private:
    HANDLE handle_;
    std::string location_;
};

}  // namespace

std::unique_ptr<LocationClaim> claimLocation(const std::string& location)
{
    if (location.empty()) {
        return nullptr;
    }
    HANDLE handle = CreateMutexA(nullptr, FALSE, objectName(location).c_str());
    if (handle == nullptr) {
        return nullptr;  // access denied: another user's object of that name
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(handle);
        return nullptr;
    }
    return std::make_unique<MutexClaim>(handle, location);
}

bool locationClaimed(const std::string& location)
{
    if (location.empty()) {
        return false;
    }
    HANDLE handle = OpenMutexA(SYNCHRONIZE, FALSE, objectName(location).c_str());
    if (handle != nullptr) {
        CloseHandle(handle);
        return true;
    }
    return GetLastError() == ERROR_ACCESS_DENIED;  // there, but another user's
}

}  // namespace discovery
