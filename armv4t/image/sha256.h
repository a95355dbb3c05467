#pragma once
// SHA-256 (FIPS 180-4): the identity check of executable images.

#include <array>
#include <cstdint>
#include <string>

namespace corvex {

// The digest in FIPS byte order: state word H0 first, each word most significant byte first.
struct Sha256Digest {
    std::array<uint8_t, 32> bytes{};

    // 64 lower-case hexadecimal digits, first byte first.
    std::string hex() const;

    bool operator==(const Sha256Digest&) const = default;
};

// Digest of `length` bytes at `data` (any length, 0 included; `data` may be null only when `length`
// is 0). Pure; safe on any thread.
Sha256Digest sha256(const void* data, uint64_t length);

}  // namespace corvex
