#pragma once
// CRC-32 of IEEE 802.3 (the one of zlib and PNG): optional asset checks and guest-code checksums.

#include <cstdint>

namespace gba {

// Reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final inversion. The empty input gives 0.
uint32_t crc32(const void* data, uint64_t length);

}  // namespace gba
