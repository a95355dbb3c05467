// The tile-row decode of text lines against the pixel rule: texel x of row y of a tile, with the
// entry's flips, bank and depth, for random map entries and every row of the tile.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gba/ppu/tile_rows.h"
#include "tests/gba/ppu/scene.h"

namespace {

uint8_t expected_index(const std::vector<uint8_t>& vram, uint16_t entry, uint32_t char_base, uint32_t y,
                       uint32_t x, bool colors256) {
    const uint32_t tx = (entry & 0x400) ? 7 - x : x;
    const uint32_t ty = (entry & 0x800) ? 7 - (y & 7) : (y & 7);
    const uint32_t tile = entry & 0x3FF;
    if (colors256) {
        const uint32_t address = char_base + tile * 64 + ty * 8 + tx;
        return address < vram.size() ? vram[address] : 0;
    }
    const uint8_t pair = vram[char_base + tile * 32 + ty * 4 + tx / 2];
    return static_cast<uint8_t>((entry >> 12) << 4 | ((tx & 1) ? pair >> 4 : pair & 15));
}

TEST(TileRows, rows_follow_the_texel_rule_for_both_depths_and_flips) {
    std::vector<uint8_t> vram(0x18000);
    ppu_test::SeededValues values(7);
    for (uint8_t& b : vram) b = static_cast<uint8_t>(values.next());
    for (const bool colors256 : {false, true}) {
        // Character base 0xC000 with 256 colours reaches past VRAM from tile 512 up.
        for (const uint32_t char_base : {0x0000u, 0x4000u, 0xC000u}) {
            for (uint32_t y = 0; y < 16; ++y) {
                uint16_t entries[gba::kLineTiles];
                for (uint16_t& e : entries) e = static_cast<uint16_t>(values.next());
                uint64_t rows[gba::kLineTiles];
                gba::decode_tile_rows(rows, entries, vram.data(), char_base, y, colors256);
                for (uint32_t t = 0; t < gba::kLineTiles; ++t) {
                    for (uint32_t x = 0; x < 8; ++x) {
                        ASSERT_EQ(static_cast<uint8_t>(rows[t] >> (8 * x)),
                                  expected_index(vram, entries[t], char_base, y, x, colors256))
                            << "entry " << entries[t] << " base " << char_base << " y " << y << " x " << x
                            << (colors256 ? " 256" : " 16") << " colours";
                    }
                }
            }
        }
    }
}

}  // namespace
