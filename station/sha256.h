// SHA-256 (FIPS 180-4), to name the flash file a unit got by its contents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace station {

class Sha256 {
public:
    Sha256();
    // Adds bytes to the message; any number of calls, of any sizes.
    void add(const void* data, std::size_t size);
    // The digest of everything added, as 64 lower-case hexadecimal digits.
    // The object is used up: add nothing after it.
    std::string hexDigest();

private:
    void block(const std::uint8_t* data);

    std::uint32_t state_[8];
    std::uint8_t pending_[64];
    std::size_t pendingSize_ = 0;
    std::uint64_t totalBytes_ = 0;
};

// The digest of a stream's bytes from where it stands to its end; empty when
// a read fails.
std::string sha256OfStream(std::FILE* stream);

}  // namespace station
