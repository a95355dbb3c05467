#pragma once
// The user's dump of the console's 16 KiB boot ROM. The session driver loads and checks it once;
// the bus answers BIOS reads and takes open-bus prefetch values from it. The bytes never change
// after a load.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace gba {

class GbaBios {
public:
    static constexpr uint32_t kSize = 0x4000;

    // True only after a successful load_from_file; while false every read returns 0.
    bool loaded = false;
    // Guest BIOS address 0x0000 at index 0.
    std::array<uint8_t, kSize> bytes{};
    // Lower-case hex SHA-1 of `bytes` once the file was read completely; empty otherwise.
    std::string sha1_hex;

    // Reads exactly 16,384 bytes from `path`. With a non-empty `expected` digest, the computed one
    // must equal it byte for byte (so it must be 40 lower-case digits). On failure returns false and,
    // when `error` is not null, stores one of:
    //   "open failed: <path>"
    //   "BIOS size mismatch: expected 16384 bytes, got <size>"   (size in decimal, or "<seek failed>")
    //   "short read from BIOS file: <path>"
    //   "BIOS SHA-1 mismatch: got <sha1_hex> expected <expected>" (sha1_hex stays set)
    // On success `error` is left untouched. Any earlier image is forgotten first.
    bool load_from_file(const std::string& path, const std::string& expected, std::string* error);

    // Takes an image that was already read and hashed (the asset resolver's bytes with the SHA-1 it
    // computed from exactly those bytes) instead of reading the file again. Fails only when the image
    // is not 16,384 bytes, with "BIOS size mismatch: expected 16384 bytes, got <size>". Any earlier
    // image is forgotten first.
    bool load_image(const std::vector<uint8_t>& image, const std::string& image_sha1_hex, std::string* error);

    // Little-endian reads at a byte offset, with no alignment applied. Out of range (without wrap:
    // the whole access must lie in 0x0000-0x3FFF) or before a successful load they return 0.
    uint8_t read8(uint32_t offset) const;
    uint16_t read16(uint32_t offset) const;
    uint32_t read32(uint32_t offset) const;
};

}  // namespace gba
