// The run look-up from palette indexes to stack candidates, against the one-pixel rule, for every run
// length around the 32-pixel steps of the vector form and both transparency rules.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gba/ppu/palette_lookup.h"
#include "tests/gba/ppu/scene.h"

namespace {

TEST(PaletteLookup, every_run_length_matches_the_pixel_rule) {
    std::vector<uint8_t> palette(512);
    ppu_test::SeededValues values(99);
    for (uint8_t& b : palette) b = static_cast<uint8_t>(values.next());
    std::vector<uint8_t> indexes(100);
    for (uint8_t& b : indexes) b = static_cast<uint8_t>(values.next());
    indexes[0] = 0x30;  // transparent with 16 colours, opaque with 256
    indexes[1] = 0;
    const uint32_t base = 0x12345u << 22 | 0x2Cu;
    for (const uint8_t opaque_bits : {uint8_t{0x0F}, uint8_t{0xFF}}) {
        for (uint32_t count = 0; count <= 97; ++count) {
            std::vector<uint32_t> out(count + 1, 0xABCDEF01u);
            gba::indexes_to_candidates(out.data(), indexes.data(), count, palette.data(), opaque_bits, base);
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t index = indexes[i];
                const uint32_t color = palette[index * 2] | palette[index * 2 + 1] << 8;
                const uint32_t expected = (index & opaque_bits) ? color << 6 | base : ~0u;
                ASSERT_EQ(out[i], expected) << "count " << count << " pixel " << i;
            }
            ASSERT_EQ(out[count], 0xABCDEF01u) << "wrote past the run of " << count;
        }
    }
}

}  // namespace
