#pragma once
// The tile rows of a text background's line as palette indexes: the step between a line's map entries
// and its colours. On hosts with AVX-512 the 31 rows are fetched and spread 16 at a time.

#include <cstdint>

namespace gba {

// The eight 4-bit texels of a 16-colour tile row word, texel c (nibble c) in byte c: the halves, then
// the bytes, then the nibbles spread apart.
inline uint64_t nibbles_to_bytes(uint32_t row) {
    uint64_t spread = row;
    spread = (spread | spread << 16) & 0x0000FFFF0000FFFFull;
    spread = (spread | spread << 8) & 0x00FF00FF00FF00FFull;
    return (spread | spread << 4) & 0x0F0F0F0F0F0F0F0Full;
}

// The number of map entries, and so tile rows, that cover a 240-pixel line at any fine scroll.
inline constexpr uint32_t kLineTiles = 31;

// rows[t] for t < kLineTiles: row `y` % 8 of the tile that map entry entries[t] names, from character
// base `char_base` of `vram` (96 KiB), pixel c in byte c with both of the entry's flips applied. With
// 16 colours byte c is bank x 16 + nibble c (nibble 0 stays transparent); with 256 colours it is the
// texel byte, and a row at or past the end of VRAM reads as all transparent.
void decode_tile_rows(uint64_t* rows, const uint16_t* entries, const uint8_t* vram, uint32_t char_base,
                      uint32_t y, bool colors256);

}  // namespace gba
