// Claim names, the same on every system.
#include "discovery/claim.h"

#include <cstdint>
#include <cstdio>

namespace discovery {

namespace {

constexpr char kClaimPrefix[] = "wingload-claim.";
constexpr std::size_t kHashDigits = 16;

// FNV-1a, 64 bits, as hexadecimal text: stable across builds and systems, so
// the native and the cross builds name one location alike.
std::string hashText(const std::string& text)
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : text) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    char digits[kHashDigits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

// Object names on Windows may not hold a back-slash; socket names are shown by
// tools as text. Only plain characters stand as they are, and '%' is escaped
// too, so two locations never share a name.
bool plain(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '#' ||
           c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string claimName(const std::string& scope, const std::string& location, std::size_t maxLength)
{
    std::string name = kClaimPrefix;
    if (!scope.empty()) {
        name += hashText(scope) + ".";
    }
    for (unsigned char c : location) {
        if (plain(c)) {
            name += static_cast<char>(c);
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned>(c));
            name += escaped;
        }
    }
    if (name.size() <= maxLength) {
        return name;
    }
    const std::string hash = hashText(name);
    const std::size_t keep = maxLength > hash.size() + 1 ? maxLength - hash.size() - 1 : 0;
    return name.substr(0, keep) + "~" + hash;
}

}  // namespace discovery
