// Systems without a claim backend find no device ports (discovery_none.cpp), so
// there is nothing to claim.
#include "discovery/claim.h"

namespace discovery {

std::unique_ptr<LocationClaim> claimLocation(const std::string&)
{
    return nullptr;
}

bool locationClaimed(const std::string&)
{
    return false;
}

}  // namespace discovery
