/*
 * Holds the boot ROM image and answers little-endian reads from it. Loading from a path reads and
 * hashes the file, then hands the bytes to the in-memory load, so both ways share one size check
 * and one copy step. The loaded flag gates the reads: until a load succeeds, or after one fails,
 * they give 0 whatever the array holds.
 */
#include "gba/bios.h"

#include "gba/sha1.h"

#include <algorithm>

#include "platform/read_file.h"

namespace gba {

bool GbaBios::load_from_file(const std::string& path, const std::string& expected, std::string* error) {
    loaded = false;
    sha1_hex.clear();
    auto fail = [error](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };

    // The size is taken as 64 bits before anything is read, so a file of 4 GiB + 16 KiB cannot pass
    // as 16 KiB and a huge one costs nothing to refuse; a folder or a pipe is never opened.
    corvex::ReadFileInfo info;
    const std::vector<uint8_t> file = corvex::read_file(path, nullptr, kSize, &info);
    switch (info.failure) {
        case corvex::ReadFileFailure::None:
            break;
        case corvex::ReadFileFailure::OpenFailed:
            return fail("open failed: " + path);
        case corvex::ReadFileFailure::NotRegular:
            return fail("BIOS: not a regular file: " + path);
        case corvex::ReadFileFailure::TooLarge:
            return fail("BIOS size mismatch: expected " + std::to_string(kSize) + " bytes, got " +
                        std::to_string(info.size));
        case corvex::ReadFileFailure::ShortRead:
            return fail("short read from BIOS file: " + path);
    }
    if (!load_image(file, sha1(file.data(), file.size()).hex(), error)) return false;
    // The image is already copied and marked loaded at this point, so a mismatch has to clear the
    // flag again; the digest stays set and is quoted in the message.
    if (!expected.empty() && expected != sha1_hex) {
        loaded = false;
        return fail("BIOS SHA-1 mismatch: got " + sha1_hex + " expected " + expected);
    }
    return true;
}

// The digest is stored as given, not recomputed, so the caller must pass the one that belongs to
// these bytes.
bool GbaBios::load_image(const std::vector<uint8_t>& image, const std::string& image_sha1_hex,
                         std::string* error) {
    loaded = false;
    sha1_hex.clear();
    if (image.size() != kSize) {
        if (error) {
            *error = "BIOS size mismatch: expected " + std::to_string(kSize) + " bytes, got " +
                     std::to_string(image.size());
        }
        return false;
    }
    std::copy(image.begin(), image.end(), bytes.begin());
    sha1_hex = image_sha1_hex;
    loaded = true;
    return true;
}

uint8_t GbaBios::read8(uint32_t offset) const {
    if (!loaded || offset > kSize - 1) return 0;
    return bytes[offset];
}

uint16_t GbaBios::read16(uint32_t offset) const {
    // Comparing with kSize - 2 instead of adding to the offset avoids a wrap: 0xFFFFFFFF + 1 would
    // become 0 and pass. Offset 0x3FFE is the last one served; 0x3FFF returns 0.
    if (!loaded || offset > kSize - 2) return 0;
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t GbaBios::read32(uint32_t offset) const {
    if (!loaded || offset > kSize - 4) return 0;
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

}  // namespace gba
