// Claims on USB locations: a run's device is its own from its first open to the
// run's end, and other runs leave it alone.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace discovery {

// A claim on one USB location (PortEntry::location), held while the object
// lives and dropped by the operating system when the process ends, however it
// ends. Claims exclude each other across processes of every user and within one
// process alike.
class LocationClaim {
public:
    virtual ~LocationClaim() = default;
    virtual const std::string& location() const = 0;
};

// Claims the location; nullptr when another claim holds it, or when the claim
// could not be made. An empty (unknown) location cannot be claimed.
std::unique_ptr<LocationClaim> claimLocation(const std::string& location);

// True when a claim (of any run, this process's included) holds the location.
// Takes no claim itself.
bool locationClaimed(const std::string& location);

// The name of the system object that stands for the claim: "wingload-claim.",
// then, for claims scoped to one device tree, a hash of the scope and ".", then
// the location with every byte outside [A-Za-z0-9#._-] written as %XX. A name
// longer than maxLength keeps its beginning and ends in "~" and a hash of the
// whole, so it fits and distinct locations keep distinct names.
std::string claimName(const std::string& scope, const std::string& location, std::size_t maxLength);

}  // namespace discovery
