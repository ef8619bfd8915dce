// Linux: the sysfs search below $WINGLOAD_SYSFS, else /sys.
#include "discovery/discovery.h"

#include <sys/stat.h>

#include <cstdlib>

#include "discovery/sysfs_search.h"
#include "wingload_config.h"

namespace discovery {

namespace {

// Answers port searches on Linux from a sysfs tree: the one-off search and the repeated one start
// from the same root, and the repeated one keeps a SysfsSearch that gets each entry's stamp from
// linkStamp, while the presence filters return their input because a listed port counts as
// present.
std::string sysfsRoot()
{
    const char* root = std::getenv("WINGLOAD_SYSFS");
    return root != nullptr && root[0] != '\0' ? root : "/sys";
}

}  // namespace

PortList findDevicePorts(std::uint16_t productId)
{
    return findSysfsPorts(sysfsRoot(), kVendorId, productId);
}

// Stamps the link itself, since lstat does not follow it. On failure stamp stays as it was; 5 s
// and 7 ns give 5000000007.
bool linkStamp(const std::string& path, EntryStamp& stamp)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
        return false;
    }
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    stamp.changeNs =
        static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return true;
}

struct DeviceSearch::State {
    SysfsSearch search{sysfsRoot(), linkStamp};
};

DeviceSearch::DeviceSearch() : state_(std::make_unique<State>())
{
}

DeviceSearch::~DeviceSearch() = default;

std::map<std::uint16_t, PortList> DeviceSearch::find(const std::vector<std::uint16_t>& productIds)
{
    return state_->search.find(kVendorId, productIds);
}

PortList DeviceSearch::present(const PortList& ports) const
{
    return ports;
}

// The kernel removes a tty from the tree when its device goes.
PortList presentPorts(const PortList& ports)
{
    return ports;
}

}  // namespace discovery
