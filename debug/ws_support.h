#pragma once
// What the two widescreen research probes share: their environment settings, the owner grid that
// records which world position the game's block routine last drew into each tilemap slot, and the
// floor division their coordinate maths needs.

#include <array>
#include <cstdint>

namespace corvex {

// A guest address (or other unsigned setting) from the environment: decimal, 0x hexadecimal or
// leading-0 octal, the whole text. Unset, empty, text that does not parse wholly or a value above
// 32 bits reads as 0, which every setting treats as "not configured".
uint32_t ws_env_address(const char* name);

// Set, not empty, and not starting with '0'.
bool ws_env_on(const char* name);

// One slot per entry of a 32 x 32 tilemap, row-major.
struct WsOwnerSlot {
    int16_t x = 0;
    int16_t y = 0;
    uint8_t valid = 0;
};
inline constexpr int kWsOwnerSlots = 1024;
using WsOwnerGrid = std::array<WsOwnerSlot, kWsOwnerSlots>;

// Marks slot `index` (taken modulo 1,024) as valid with world position (x, y).
inline void ws_mark_slot(WsOwnerGrid& grid, uint32_t index, int16_t x, int16_t y) {
    WsOwnerSlot& slot = grid[index % kWsOwnerSlots];
    slot.x = x;
    slot.y = y;
    slot.valid = 1;
}

// a / b rounded toward negative infinity (b > 0): pixels left of the native window belong to the
// tile column before 0, not to column 0.
inline int ws_floor_div(int a, int b) {
    const int q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

}  // namespace corvex
