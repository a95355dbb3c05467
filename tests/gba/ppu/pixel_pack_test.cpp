// The colour output against the per-pixel rule, for every run length around the 16-pixel steps of
// the vector form and up to the widest extended view, with bit 15 set on some colours.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gba/ppu/pixel_pack.h"
#include "tests/gba/ppu/scene.h"

namespace {

uint8_t expand5(uint32_t v) {
    return static_cast<uint8_t>(v << 3 | v >> 2);
}

TEST(PixelPack, every_run_length_matches_the_pixel_rule) {
    ppu_test::SeededValues values(7);
    std::vector<uint16_t> colors(600);
    for (uint16_t& c : colors) c = static_cast<uint16_t>(values.next());
    colors[0] = 0x7FFF;
    colors[1] = 0x8000;
    for (uint32_t count = 0; count <= colors.size(); ++count) {
        std::vector<uint8_t> out(count * 3 + 1, 0xA5);
        gba::colors_to_rgb24(out.data(), colors.data(), count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t c = colors[i];
            ASSERT_EQ(out[3 * i], expand5(c & 31)) << "count " << count << " pixel " << i << " red";
            ASSERT_EQ(out[3 * i + 1], expand5((c >> 5) & 31))
                << "count " << count << " pixel " << i << " green";
            ASSERT_EQ(out[3 * i + 2], expand5((c >> 10) & 31))
                << "count " << count << " pixel " << i << " blue";
        }
        ASSERT_EQ(out[count * 3], 0xA5) << "wrote past the run of " << count;
    }
}

}  // namespace
