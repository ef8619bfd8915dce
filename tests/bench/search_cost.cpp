// The CPU time of one sysfs search: findSysfsPorts over a tree (default /sys)
// for the bootloader's product id, a thousand times in one process.
//
//   search_cost [ROOT]
#include <cstdio>
#include <ctime>

#include "discovery/sysfs_search.h"
#include "wingload_config.h"

int main(int argc, char** argv)
{
    const char* root = argc > 1 ? argv[1] : "/sys";
    constexpr int kSearches = 1000;
    timespec start;
    timespec end;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start);
    std::size_t found = 0;
    for (int i = 0; i < kSearches; ++i) {
        found += discovery::findSysfsPorts(root, kVendorId, kBootloaderProductId).size();
    }
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
    const double ms = (end.tv_sec - start.tv_sec) * 1e3 + (end.tv_nsec - start.tv_nsec) / 1e6;
    std::printf("%s: %.3f ms of CPU per search, %zu ports found\n", root, ms / kSearches,
                found / kSearches);
    return 0;
}
