#include "gba/bios.h"

#include "gba/sha1.h"

#include <fstream>

namespace gba {

bool GbaBios::load_from_file(const std::string& path, const std::string& expected, std::string* error) {
    loaded = false;
    sha1_hex.clear();
    auto fail = [error](std::string text) {
        if (error) *error = std::move(text);
        return false;
    };

    std::ifstream file(path, std::ios::binary);
    if (!file) return fail("open failed: " + path);

    // The size is taken as 64 bits so a file of 4 GiB + 16 KiB cannot pass as 16 KiB.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    file.seekg(0, std::ios::beg);
    if (size != static_cast<std::streamoff>(kSize)) {
        const std::string got = size < 0 ? std::string("<seek failed>") : std::to_string(size);
        return fail("BIOS size mismatch: expected " + std::to_string(kSize) + " bytes, got " + got);
    }

    file.read(reinterpret_cast<char*>(bytes.data()), kSize);
    if (file.gcount() != static_cast<std::streamsize>(kSize)) {
        return fail("short read from BIOS file: " + path);
    }

    sha1_hex = sha1(bytes.data(), bytes.size()).hex();
    if (!expected.empty() && expected != sha1_hex) {
        return fail("BIOS SHA-1 mismatch: got " + sha1_hex + " expected " + expected);
    }
    loaded = true;
    return true;
}

uint8_t GbaBios::read8(uint32_t offset) const {
    if (!loaded || offset > kSize - 1) return 0;
    return bytes[offset];
}

uint16_t GbaBios::read16(uint32_t offset) const {
    if (!loaded || offset > kSize - 2) return 0;
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

uint32_t GbaBios::read32(uint32_t offset) const {
    if (!loaded || offset > kSize - 4) return 0;
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

}  // namespace gba
