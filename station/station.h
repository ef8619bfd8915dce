// wingload-station: an update for every device plugged in, many at once.
#pragma once

#include "station/options.h"

namespace station {

// Exit statuses.
constexpr int kAllGood = 0;
constexpr int kSomeFailed = 1;
constexpr int kBadUsage = 2;

// Watches for devices and updates each until told to stop; the exit status.
int runStation(const Options& options);

}  // namespace station
