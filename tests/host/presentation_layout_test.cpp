// Where the picture goes in the window and the scanline mask over it, as tables of known answers.

#include "host/presentation_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex {
namespace {

// The expected rectangle reads x, y, width, height and whole-number scale, with scale 0 where no
// such scale is reported.
struct LayoutCase {
    const char* name;
    int32_t surface_w, surface_h, drawable_w, drawable_h;
    bool resize_driven;
    ScaleMode scale_mode;
    AspectMode aspect;
    OverlayRect expected;
};

TEST(HostWindowLayout, RectangleAndIntegerScaleForEachRule) {
    // Fitting 240x160 into 1280x720 is limited by height: 720 * 240 / 160 = 1080 wide, leaving
    // (1280 - 1080) / 2 = 100 at the left. Integer mode takes the smaller of 1280 / 240 = 5 and
    // 720 / 160 = 4. In a 200x100 drawable that would be 0, hence the fallback to fit. Odd
    // remainders round down, as in (600 - 533) / 2 = 33. A 400x160 surface reduces to 5:2, and 4x1
    // has no room for even one 5x2 step, so the result is empty.
    const LayoutCase cases[] = {
        {"fit_wide", 240, 160, 1280, 720, false, ScaleMode::Fit, AspectMode::Native, {100, 0, 1080, 720, 0}},
        {"integer", 240, 160, 1280, 720, false, ScaleMode::Integer, AspectMode::Native, {160, 40, 960, 640, 4}},
        {"stretch", 240, 160, 1280, 720, false, ScaleMode::Fit, AspectMode::Stretch, {0, 0, 1280, 720, 0}},
        {"fit_tall", 240, 160, 800, 600, false, ScaleMode::Fit, AspectMode::Native, {0, 33, 800, 533, 0}},
        {"fit_same_aspect", 240, 160, 720, 480, false, ScaleMode::Fit, AspectMode::Native, {0, 0, 720, 480, 0}},
        {"integer_falls_back_to_fit", 240, 160, 200, 100, false, ScaleMode::Integer, AspectMode::Native,
         {25, 0, 150, 100, 0}},
        {"extended_steps", 400, 160, 1280, 720, false, ScaleMode::Fit, AspectMode::Native, {0, 104, 1280, 512, 0}},
        {"extended_whole_scale", 400, 160, 1200, 480, false, ScaleMode::Fit, AspectMode::Native,
         {0, 0, 1200, 480, 3}},
        {"extended_too_small", 400, 160, 4, 1, false, ScaleMode::Fit, AspectMode::Native, {0, 0, 0, 0, 0}},
        {"resize_driven_wide", 240, 160, 1000, 600, true, ScaleMode::Fit, AspectMode::Native, {50, 0, 900, 600, 0}},
        {"resize_driven_exact", 240, 160, 960, 640, true, ScaleMode::Fit, AspectMode::Native, {0, 0, 960, 640, 4}},
        {"empty_drawable", 240, 160, 0, 720, false, ScaleMode::Fit, AspectMode::Native, {0, 0, 0, 0, 0}},
    };
    for (const LayoutCase& c : cases) {
        LayoutRequest q;
        q.surface_width = c.surface_w;
        q.surface_height = c.surface_h;
        q.drawable_width = c.drawable_w;
        q.drawable_height = c.drawable_h;
        // Any size other than 240x160 counts as extended, so the 400x160 rows take that path
        // without a column of their own.
        q.extended_surface = c.surface_w != 240 || c.surface_h != 160;
        q.resize_driven_view = c.resize_driven;
        q.scale_mode = c.scale_mode;
        q.aspect = c.aspect;
        const OverlayRect r = compute_layout(q);
        // The expectations below are shared by all rows, so the trace is what tells which row
        // failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(r.x, c.expected.x);
        EXPECT_EQ(r.y, c.expected.y);
        EXPECT_EQ(r.w, c.expected.w);
        EXPECT_EQ(r.h, c.expected.h);
        EXPECT_EQ(r.scale, c.expected.scale);
    }
}

// The resize-driven comparison of drawable and surface products must not overflow 32 bits.
TEST(HostWindowLayout, ResizeDrivenComparisonIsSixtyFourBit) {
    // Both cross products are 4800000000 (30000000 * 160 and 20000000 * 240), above the 32-bit
    // limit of 4294967296. Being equal, they mean the picture fills the drawable, at scale
    // 30000000 / 240 = 125000.
    LayoutRequest q;
    q.surface_width = 240;
    q.surface_height = 160;
    q.drawable_width = 30000000;
    q.drawable_height = 20000000;
    q.resize_driven_view = true;
    const OverlayRect r = compute_layout(q);
    EXPECT_EQ(r.w, 30000000);
    EXPECT_EQ(r.h, 20000000);
    EXPECT_EQ(r.scale, 125000);
}

TEST(HostWindowLayout, AnchorTopPlacesPortraitPictureAtTheInset) {
    // The picture is 600x400 in a 600x1000 drawable, so the inset can be at most 600. The request
    // is changed step by step: the last check still has the anchor and the inset of 5000 set, yet
    // gives the centred (1000 - 400) / 2 = 300.
    LayoutRequest q;
    q.surface_width = 240;
    q.surface_height = 160;
    q.drawable_width = 600;
    q.drawable_height = 1000;
    q.resize_driven_view = true;
    q.anchor_top = true;
    q.top_inset = 48;
    EXPECT_EQ(compute_layout(q).y, 48);
    q.top_inset = 5000;  // never below the bottom edge
    EXPECT_EQ(compute_layout(q).y, 1000 - 400);
    q.resize_driven_view = false;  // the native surface ignores the anchor
    EXPECT_EQ(compute_layout(q).y, 300);
}

struct ScanlineCase {
    const char* name;
    int32_t strength;
    CrtPreset preset;
    int32_t drawn_height;
    std::vector<uint8_t> first_line;  // the rows of guest line 0; every guest line repeats them
};

TEST(HostWindowLayout, ScanlineAlphasPerGuestLine) {
    // At 320 rows a guest line has two rows, at 480 three. Strength 40 peaks at 0.2 * 255 = 51 and
    // strength 100 at 0.5 * 255 = 127.5, rounded to 128. With three rows the preset mostly shows
    // in the middle one: 30 for soft, 26 for lite, 18 for strong.
    const ScanlineCase cases[] = {
        {"lite_40_at_320", 40, CrtPreset::Lite, 320, {0, 51}},
        {"lite_40_at_480", 40, CrtPreset::Lite, 480, {3, 26, 48}},
        {"soft_40_at_480", 40, CrtPreset::Soft, 480, {7, 30, 48}},
        {"strong_40_at_480", 40, CrtPreset::Strong, 480, {1, 18, 46}},
        {"lite_100_at_320", 100, CrtPreset::Lite, 320, {0, 128}},
        {"custom_is_linear", 40, CrtPreset::Custom, 320, {0, 51}},
    };
    for (const ScanlineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> alphas = scanline_alphas(
            scanline_amplitude(c.strength), scanline_exponent(static_cast<uint8_t>(c.preset)), 160, c.drawn_height);
        // The size must match before the loop, which would pass without checking anything on an
        // empty mask.
        ASSERT_EQ(alphas.size(), static_cast<size_t>(c.drawn_height));
        const size_t per_line = c.first_line.size();
        for (size_t row = 0; row < alphas.size(); ++row) {
            ASSERT_EQ(alphas[row], c.first_line[row % per_line]) << "row " << row;
        }
    }
}

// An empty list, rather than one full of zeros, is the sign that there is no mask to draw.
TEST(HostWindowLayout, ScanlinesDrawNothingWithoutStrengthOrRoom) {
    EXPECT_TRUE(scanline_alphas(scanline_amplitude(40), 1.0, 160, 300).empty());  // below two rows a line
    EXPECT_TRUE(scanline_alphas(scanline_amplitude(0), 1.0, 160, 480).empty());
    EXPECT_TRUE(scanline_alphas(scanline_amplitude(-20), 1.0, 160, 480).empty());  // clamped to 0
    // Strength is capped at 100, which gives the largest amplitude of 0.5.
    EXPECT_EQ(scanline_amplitude(250), 0.5);
    EXPECT_EQ(scanline_exponent(9), 1.0);  // an unknown stored preset shapes like lite
}

}  // namespace
}  // namespace corvex
