// Colour correction table: screen kinds by name, reference entries of every kind and gamut, the
// gamma adjustment and frame mapping.

#include "gba/ppu/color_lut.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using corvex::runtime::ColorLut;
using corvex::runtime::ColorSettings;
using corvex::runtime::ScreenKind;

using Rgb = std::array<int, 3>;

// Red varies fastest and every entry takes three bytes, so (31, 0, 0) starts at byte 93 and (31,
// 31, 31) at byte 98301, the last entry. Nothing is range-checked: each component must be below
// 32, and the table must exist, which rules out the raw kind.
Rgb entry(const ColorLut& lut, uint32_t r, uint32_t g, uint32_t b) {
    const uint8_t* e = lut.table.get() + (r + 32 * g + 1024 * b) * 3;
    return {e[0], e[1], e[2]};
}

ColorLut make(ScreenKind kind, uint32_t gamut = 0, double adjust = -1.0) {
    ColorSettings settings;
    settings.kind = kind;
    settings.gamut = gamut;
    settings.gamma_adjust = adjust;
    return ColorLut(settings);
}

TEST(ColorLut, screen_kind_names) {
    const char* names[] = {"raw", "unlit", "frontlit", "backlit", "classic"};
    for (uint32_t i = 0; i < 5; ++i) {
        // Starting from classic means a lookup that returned true without storing a kind would
        // fail for the first four names; for "classic" itself only the return value tells.
        ScreenKind kind = ScreenKind::classic;
        ASSERT_TRUE(corvex::runtime::screen_kind_from_name(names[i], kind)) << names[i];
        EXPECT_EQ(static_cast<uint32_t>(kind), i);
    }
    // Matching is exact in case and spacing, and a failed lookup must leave the caller's kind as
    // it was.
    for (const char* bad : {"Raw", " unlit", "backlit ", "", "lcd"}) {
        ScreenKind kind = ScreenKind::backlit;
        EXPECT_FALSE(corvex::runtime::screen_kind_from_name(bad, kind)) << "'" << bad << "'";
        EXPECT_EQ(kind, ScreenKind::backlit);
    }
}

TEST(ColorLut, black_and_white_of_every_kind) {
    struct Case {
        ScreenKind kind;
        Rgb black;
        Rgb white;
    };
    const Case cases[] = {
        {ScreenKind::unlit, {66, 66, 66}, {245, 245, 245}},
        {ScreenKind::frontlit, {48, 48, 48}, {245, 245, 245}},
        {ScreenKind::backlit, {7, 7, 7}, {248, 248, 248}},
        {ScreenKind::classic, {0, 0, 0}, {252, 238, 242}},
    };
    for (const Case& c : cases) {
        // Black and white are neutral, so one expected pair serves both gamuts.
        for (uint32_t gamut : {0u, 1u}) {
            const ColorLut lut = make(c.kind, gamut);
            // Stops here on a null table, because entry() would read through it.
            ASSERT_TRUE(lut.table);
            EXPECT_FALSE(lut.identity);
            SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " gamut " << gamut);
            EXPECT_EQ(entry(lut, 0, 0, 0), c.black);
            EXPECT_EQ(entry(lut, 31, 31, 31), c.white);
        }
    }
}

TEST(ColorLut, gamut_changes_saturated_colours_only) {
    const ColorLut srgb = make(ScreenKind::unlit, 0);
    const ColorLut p3 = make(ScreenKind::unlit, 1);
    EXPECT_EQ(entry(srgb, 31, 0, 0), (Rgb{236, 105, 120}));
    EXPECT_EQ(entry(p3, 31, 0, 0), (Rgb{220, 113, 122}));
    // Equal components give the same result in both gamuts, so the whole grey ramp is compared,
    // not just its ends.
    for (uint32_t v = 0; v < 32; ++v) EXPECT_EQ(entry(srgb, v, v, v), entry(p3, v, v, v)) << v;
}

TEST(ColorLut, gamma_adjustment_is_clamped) {
    // The tables for 1.0 and 2.0 must match byte for byte, which puts the upper limit at 1.0 or
    // below. A negative value gives the same table as 0.7. 98304 is 32 x 32 x 32 entries of three
    // bytes.
    const ColorLut one = make(ScreenKind::unlit, 0, 1.0);
    const ColorLut two = make(ScreenKind::unlit, 0, 2.0);
    const ColorLut zero = make(ScreenKind::unlit, 0, 0.0);
    const ColorLut standard = make(ScreenKind::unlit, 0, 0.7);
    const ColorLut fallback = make(ScreenKind::unlit, 0, -3.0);
    EXPECT_EQ(std::vector<uint8_t>(one.table.get(), one.table.get() + 98304),
              std::vector<uint8_t>(two.table.get(), two.table.get() + 98304));
    EXPECT_EQ(std::vector<uint8_t>(standard.table.get(), standard.table.get() + 98304),
              std::vector<uint8_t>(fallback.table.get(), fallback.table.get() + 98304));
    // A lower gamma brightens mid-greys.
    EXPECT_GT(entry(zero, 16, 16, 16)[0], entry(standard, 16, 16, 16)[0]);
    // The backlit gamma ignores the adjustment.
    const ColorLut b0 = make(ScreenKind::backlit, 0, 0.0);
    const ColorLut b1 = make(ScreenKind::backlit, 0, 1.0);
    EXPECT_EQ(entry(b0, 16, 8, 4), entry(b1, 16, 8, 4));
}

TEST(ColorLut, map_rgb888) {
    // White, black and (255, 7, 0). The 7 must land on index 0, as 7 >> 3 does; rounding to the
    // nearest of 32 levels would give 1 and miss the entry compared below.
    const std::vector<uint8_t> frame = {255, 255, 255, 0, 0, 0, 255, 7, 0};
    const ColorLut raw = make(ScreenKind::raw);
    EXPECT_TRUE(raw.identity);
    EXPECT_FALSE(raw.table);
    // The filler 9 occurs nowhere in the frame, so any byte the identity path fails to copy shows
    // up.
    std::vector<uint8_t> out(frame.size(), 9);
    raw.map_rgb888(frame.data(), out.data(), 3, 1);
    EXPECT_EQ(out, frame);

    const ColorLut classic = make(ScreenKind::classic);
    std::vector<uint8_t> in_place = frame;
    // Source and destination are the same buffer, so each pixel must be read in full before it is
    // overwritten.
    classic.map_rgb888(in_place.data(), in_place.data(), 1, 3);
    EXPECT_EQ(std::vector<uint8_t>(in_place.begin(), in_place.begin() + 6),
              (std::vector<uint8_t>{252, 238, 242, 0, 0, 0}));
    const Rgb red = entry(classic, 31, 0, 0);
    EXPECT_EQ((Rgb{in_place[6], in_place[7], in_place[8]}), red);

    // An empty or negative dimension must write nothing. The buffer starts as a copy of the frame,
    // and classic turns white into (252, 238, 242), so a mapped first pixel would be noticed.
    std::vector<uint8_t> untouched = frame;
    classic.map_rgb888(frame.data(), untouched.data(), 0, 3);
    classic.map_rgb888(frame.data(), untouched.data(), 3, -1);
    EXPECT_EQ(untouched, frame);
}

}  // namespace
