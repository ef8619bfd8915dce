// wingload's host: the system's search, claims, console, clock and hints.
#pragma once

#include <memory>

#include "run/run_host.h"

namespace wingload {

// The host of the system this was built for; one per run, since it remembers
// which ports it has warned about.
std::unique_ptr<run::RunHost> makeSystemRunHost();

}  // namespace wingload
