#pragma once
// Cycles of one bus access, wait states included, for one WAITCNT setting: by region (the low nibble
// of the address's top byte), sequential flag and width. The I/O block rebuilds its table whenever
// WAITCNT changes, so the bus and translated code look costs up instead of decoding WAITCNT at every
// access.
//
// By region: game image windows 8-13 from WAITCNT's first/second fields, the save area 14 from bits
// 0-1 whatever the width, EWRAM 3 (6 for a word), palette and VRAM 1 (2 for a word), everything else
// 1. No prefetch buffer: bit 14 changes nothing (on purpose).

#include <array>
#include <cstdint>

namespace gba {

struct WaitStates {
    // Index: region * 4 + sequential * 2 + word. Translated code indexes the same layout
    // (runtime/translated_code_api.h).
    std::array<uint8_t, 64> cycles{};

    static WaitStates for_waitcnt(uint16_t waitcnt);

    static constexpr uint32_t index(uint32_t address, uint8_t size, bool sequential) {
        return ((address >> 24) & 0xFu) * 4u + (sequential ? 2u : 0u) + (size == 4 ? 1u : 0u);
    }
    uint32_t of(uint32_t address, uint8_t size, bool sequential) const {
        return cycles[index(address, size, sequential)];
    }
};

}  // namespace gba
