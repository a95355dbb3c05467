#pragma once
// SHA-1 (FIPS 180-4): identifies the user's game image and BIOS dump.

#include <array>
#include <cstdint>
#include <string>

namespace gba {

// The digest in FIPS byte order: state word H0 first, each word most significant byte first.
struct Sha1Digest {
    std::array<uint8_t, 20> bytes{};

    // 40 lower-case hexadecimal digits, first byte first.
    std::string hex() const;

    bool operator==(const Sha1Digest&) const = default;
};

// Digest of `length` bytes at `data` (any length, 0 included). Pure; safe on any thread.
Sha1Digest sha1(const void* data, uint64_t length);

}  // namespace gba
