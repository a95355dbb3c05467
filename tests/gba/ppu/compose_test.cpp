// Line composition: priority between backgrounds and sprites, windows 0/1/OBJ, colour effects with
// their rounding, and forced blank.

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/gba/ppu/scene.h"

namespace {

using namespace ppu_test;

constexpr uint16_t kBackdrop = kSceneBackdrop;

// BG0-BG3 as full-screen text layers in mode 0: BG n uses screen block 8 + n, character base 0, and
// every map entry shows tile n + 1, which is solid colour n + 1. Sprites use OBJ tile 1, solid.
struct LayerScene : Scene {
    LayerScene() {
        bg_color(0, kBackdrop);
        for (uint32_t n = 0; n < 4; ++n) {
            solid4((n + 1) * 32, static_cast<uint8_t>(n + 1));
            for (uint32_t i = 0; i < 1024; ++i) map_entry(0x800 * (8 + n), i, static_cast<uint16_t>(n + 1));
            reg16(kBgCnt + 2 * n, static_cast<uint16_t>((8 + n) << 8));
        }
        hide_all_objs();
        solid4(0x10000 + 32, 1);
        solid4(0x10000 + 64, 2);
    }
    void layer_color(uint32_t n, uint16_t color) { bg_color(n + 1, color); }
    void priority(uint32_t n, uint16_t p) { reg16(kBgCnt + 2 * n, static_cast<uint16_t>((8 + n) << 8 | p)); }
    // An 8x8 sprite at (x, y) drawn with OBJ tile 1 (colour OBJ 1) or tile 2 (colour OBJ 2).
    void sprite(uint32_t index, uint32_t x, uint32_t y, uint32_t priority, uint32_t mode = 0, uint32_t tile = 1) {
        obj(index, static_cast<uint16_t>(mode << 10 | y), static_cast<uint16_t>(x), static_cast<uint16_t>(priority << 10 | tile));
    }
};

constexpr uint16_t kRed = bgr(31, 0, 0);
constexpr uint16_t kGreen = bgr(0, 31, 0);
constexpr uint16_t kBlue = bgr(0, 0, 31);
constexpr uint16_t kGrey = bgr(10, 10, 10);

TEST(Compose, forced_blank_and_empty_lines) {
    LayerScene s;
    s.reg16(kDispCnt, 0x1F80);
    s.render();
    EXPECT_EQ(s.px(0, 0), 0xFFFFFFu);
    EXPECT_EQ(s.px(239, 159), 0xFFFFFFu);

    s.reg16(kDispCnt, 0x0000);
    s.render();
    EXPECT_EQ(s.px(17, 93), rgb(kBackdrop));

    // Brighten by 16 with the backdrop as first target: white.
    s.reg16(kBldCnt, 0x00A0);
    s.reg16(kBldY, 16);
    s.render();
    EXPECT_EQ(s.px(17, 93), 0xFFFFFFu);
}

TEST(Compose, a_line_outside_the_picture_writes_nothing) {
    LayerScene s;
    s.reg16(kDispCnt, 0x0100);
    std::fill(s.ppu.work_frame.begin(), s.ppu.work_frame.end(), 0xAB);
    s.ppu.render_scanline(160, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
    EXPECT_TRUE(std::all_of(s.ppu.work_frame.begin(), s.ppu.work_frame.end(), [](uint8_t b) { return b == 0xAB; }));
}

TEST(Compose, priority_ties_between_layers) {
    LayerScene s;
    s.layer_color(0, kRed);
    s.layer_color(1, kGreen);
    s.obj_color(1, kBlue);
    s.obj_color(2, kGrey);
    s.reg16(kDispCnt, 0x1300);

    // Equal priority: BG0 in front of BG1; a sprite in front of both.
    s.sprite(0, 0, 0, 0);
    s.render();
    EXPECT_EQ(s.px(0, 0), rgb(kBlue));
    EXPECT_EQ(s.px(8, 0), rgb(kRed));

    // BG0 at priority 0, sprite at 1: BG0 in front.
    s.priority(1, 1);
    s.sprite(0, 0, 0, 1);
    s.render();
    EXPECT_EQ(s.px(0, 0), rgb(kRed));
    // BG0 at 1 too: the sprite wins the tie.
    s.priority(0, 1);
    s.render();
    EXPECT_EQ(s.px(0, 0), rgb(kBlue));

    // Two sprites of one priority: the lower OAM index is in front, whatever the order in OAM.
    s.sprite(5, 4, 0, 1, 0, 2);
    s.render();
    EXPECT_EQ(s.px(4, 0), rgb(kBlue));
    s.sprite(0, 0, 0, 2);  // sprite 0 now behind sprite 5 by priority
    s.render();
    EXPECT_EQ(s.px(4, 0), rgb(kGrey));
    EXPECT_EQ(s.px(0, 0), rgb(kRed));
}

TEST(Compose, window0_and_window1_select_layers) {
    LayerScene s;
    s.layer_color(0, kRed);
    s.layer_color(1, kGreen);
    s.priority(1, 1);
    s.reg16(kDispCnt, 0x6300);
    s.reg16(kWin0H, 10 << 8 | 20);
    s.reg16(kWin0V, 5 << 8 | 15);
    s.reg16(kWin1H, 15 << 8 | 40);
    s.reg16(kWin1V, 0 << 8 | 160);
    s.reg16(kWinIn, 0x0002 << 8 | 0x0001);  // WIN0: BG0; WIN1: BG1
    s.reg16(kWinOut, 0x0000);                // outside: nothing
    s.render();
    EXPECT_EQ(s.px(10, 5), rgb(kRed));
    EXPECT_EQ(s.px(19, 14), rgb(kRed));     // WIN0 wins where both cover
    EXPECT_EQ(s.px(20, 14), rgb(kGreen));   // WIN1 only
    EXPECT_EQ(s.px(15, 15), rgb(kGreen));   // below WIN0
    EXPECT_EQ(s.px(9, 5), rgb(kBackdrop));  // outside
    EXPECT_EQ(s.px(40, 0), rgb(kBackdrop));
}

TEST(Compose, windows_never_wrap) {
    LayerScene s;
    s.layer_color(0, kRed);
    s.reg16(kDispCnt, 0x2100);
    s.reg16(kWinIn, 0x0001);
    // Y1 40, Y2 20: lines 40-159. X1 200, X2 10: x 200-239 (the console would wrap both).
    s.reg16(kWin0V, 40 << 8 | 20);
    s.reg16(kWin0H, 200 << 8 | 10);
    s.render();
    EXPECT_EQ(s.px(200, 40), rgb(kRed));
    EXPECT_EQ(s.px(239, 159), rgb(kRed));
    EXPECT_EQ(s.px(199, 40), rgb(kBackdrop));
    EXPECT_EQ(s.px(5, 40), rgb(kBackdrop));
    EXPECT_EQ(s.px(200, 39), rgb(kBackdrop));
    EXPECT_EQ(s.px(200, 5), rgb(kBackdrop));

    // Y2 above 160 and X2 above 240 reach the screen edge; equal edges cover nothing.
    s.reg16(kWin0V, 150 << 8 | 200);
    s.reg16(kWin0H, 230 << 8 | 250);
    s.render();
    EXPECT_EQ(s.px(239, 159), rgb(kRed));
    s.reg16(kWin0V, 50 << 8 | 50);
    s.render();
    EXPECT_EQ(s.px(235, 50), rgb(kBackdrop));
}

TEST(Compose, obj_window_follows_opaque_texels_even_with_sprites_off) {
    LayerScene s;
    s.layer_color(0, kRed);
    s.layer_color(1, kGreen);
    s.priority(1, 1);
    s.obj_color(1, kBlue);
    // Sprite 3 is an OBJ-window sprite with one opaque column; OBJ display is off.
    for (uint32_t i = 0; i < 32; ++i) s.vram[0x10000 + 3 * 32 + i] = 0;
    for (int y = 0; y < 8; ++y) s.pixel4(0x10000 + 3 * 32, 2, y, 1);
    s.sprite(3, 50, 60, 0, 2, 3);
    s.reg16(kDispCnt, 0x8300);
    s.reg16(kWinOut, 0x0002 << 8 | 0x0001);  // OBJ window: BG1; outside: BG0
    s.render();
    EXPECT_EQ(s.px(52, 60), rgb(kGreen));
    EXPECT_EQ(s.px(51, 60), rgb(kRed));
    EXPECT_EQ(s.px(52, 68), rgb(kRed));

    // With sprites on, the window sprite itself is never visible.
    s.reg16(kDispCnt, 0x9300);
    s.render();
    EXPECT_EQ(s.px(52, 60), rgb(kGreen));
}

TEST(Compose, window_obj_bit_hides_sprites) {
    LayerScene s;
    s.layer_color(0, kRed);
    s.obj_color(1, kBlue);
    s.sprite(0, 4, 4, 0);
    s.reg16(kDispCnt, 0x3100);
    s.reg16(kWin0H, 0 << 8 | 8);
    s.reg16(kWin0V, 0 << 8 | 160);
    s.reg16(kWinIn, 0x0011);   // BG0 and sprites
    s.reg16(kWinOut, 0x0001);  // BG0 only
    s.render();
    EXPECT_EQ(s.px(7, 4), rgb(kBlue));
    EXPECT_EQ(s.px(8, 4), rgb(kRed));
}

TEST(Compose, window_effects_bit_gates_first_targets) {
    LayerScene s;
    s.layer_color(0, bgr(20, 20, 20));
    s.reg16(kDispCnt, 0x2100);
    s.reg16(kWin0H, 0 << 8 | 8);
    s.reg16(kWin0V, 0 << 8 | 160);
    s.reg16(kWinIn, 0x0021);   // BG0 with effects
    s.reg16(kWinOut, 0x0001);  // BG0 without effects
    s.reg16(kBldCnt, 0x00C1);  // darken BG0
    s.reg16(kBldY, 16);
    s.render();
    EXPECT_EQ(s.px(0, 0), 0u);
    EXPECT_EQ(s.px(8, 0), rgb(bgr(20, 20, 20)));
}

// Two full-screen layers with given colours: BG0 on top of BG1.
struct BlendScene : LayerScene {
    BlendScene(uint16_t top, uint16_t bottom) {
        layer_color(0, top);
        layer_color(1, bottom);
        priority(1, 1);
        reg16(kDispCnt, 0x0300);
    }
};

TEST(Effects, alpha_blend_rounds_and_clamps) {
    struct Case {
        uint16_t top;
        uint16_t bottom;
        uint16_t alpha;
        uint16_t expected;
    };
    const Case cases[] = {
        // (7 x 5 + 9 x 10 + 8) >> 4 = 8; green (7 x 12 + 9 x 4 + 8) >> 4 = 8 -> 4; blue 0.
        {bgr(5, 6, 0), bgr(10, 2, 0), 9 << 8 | 7, bgr(8, 4, 0)},
        // EVA = EVB = 31 count as 16: white over white stays white.
        {bgr(31, 31, 31), bgr(31, 31, 31), 31 << 8 | 31, bgr(31, 31, 31)},
        // 16 + 16 saturates at 31.
        {bgr(20, 20, 20), bgr(20, 20, 20), 16 << 8 | 16, bgr(31, 31, 31)},
        // Green 10 with bit 15 set over green 10: 8/8 gives (8 x 21 + 8 x 20 + 8) >> 4 = 21 -> 10.
        {static_cast<uint16_t>(0x8000 | bgr(0, 10, 0)), bgr(0, 10, 0), 8 << 8 | 8, bgr(0, 10, 0)},
        // EVA 16, EVB 0: the extra green bit is dropped by the final shift.
        {static_cast<uint16_t>(0x8000 | bgr(0, 10, 0)), bgr(0, 10, 0), 16, bgr(0, 10, 0)},
        // Green 1 with bit 15 over green 1 with bit 15, 12/12: (12 x 3 + 12 x 3 + 8) >> 4 = 5 -> 2.
        {static_cast<uint16_t>(0x8000 | bgr(0, 1, 0)), static_cast<uint16_t>(0x8000 | bgr(0, 1, 0)), 12 << 8 | 12,
         bgr(0, 2, 0)},
    };
    for (const Case& c : cases) {
        BlendScene s(c.top, c.bottom);
        s.reg16(kBldCnt, 0x0241);  // BG0 first, BG1 second, alpha
        s.reg16(kBldAlpha, c.alpha);
        s.render();
        EXPECT_EQ(s.px(3, 3), rgb(c.expected)) << std::hex << c.top << " over " << c.bottom;
    }
    // Without BG1 as second target nothing blends.
    BlendScene s(bgr(5, 6, 0), bgr(10, 2, 0));
    s.reg16(kBldCnt, 0x0041);
    s.reg16(kBldAlpha, 9 << 8 | 7);
    s.render();
    EXPECT_EQ(s.px(3, 3), rgb(bgr(5, 6, 0)));
}

TEST(Effects, brighten_and_darken_round_differently) {
    struct Case {
        uint16_t effect;
        uint16_t color;
        uint16_t evy;
        uint16_t expected;
    };
    const Case cases[] = {
        // Brighten by 5: red 10 + ((21 x 5 + 8) >> 4) = 17; green (20 + ((43 x 5 + 8) >> 4)) >> 1 = 16;
        // blue 0 + ((31 x 5 + 8) >> 4) = 10.
        {2, bgr(10, 10, 0), 5, bgr(17, 16, 10)},
        // Darken by 5: red 10 - ((50 + 7) >> 4) = 7; green (20 - ((100 + 7) >> 4)) >> 1 = 7;
        // blue 31 - ((155 + 7) >> 4) = 21.
        {3, bgr(10, 10, 31), 5, bgr(7, 7, 21)},
        // Darken by 1 leaves small values alone ((v + 7) >> 4 = 0 for v up to 8) and takes 1 off 9-24.
        {3, bgr(8, 4, 9), 1, bgr(8, 4, 8)},
        // EVY above 16 counts as 16.
        {2, bgr(3, 3, 3), 31, bgr(31, 31, 31)},
        {3, bgr(3, 3, 3), 20, bgr(0, 0, 0)},
        // EVY 0 changes nothing.
        {2, bgr(3, 3, 3), 0, bgr(3, 3, 3)},
    };
    for (const Case& c : cases) {
        BlendScene s(c.color, 0);
        s.reg16(kBldCnt, static_cast<uint16_t>(c.effect << 6 | 0x0001));
        s.reg16(kBldY, c.evy);
        s.render();
        EXPECT_EQ(s.px(3, 3), rgb(c.expected)) << "effect " << c.effect << " evy " << c.evy;
    }
}

TEST(Effects, semi_transparent_sprites) {
    BlendScene s(bgr(0, 0, 20), bgr(0, 20, 0));
    s.obj_color(1, bgr(20, 0, 0));
    s.obj_color(2, bgr(0, 0, 10));
    s.reg16(kDispCnt, 0x1300);
    s.reg16(kBldAlpha, 8 << 8 | 8);
    s.sprite(0, 0, 0, 0, 1);

    // Effect 0: a semi-transparent sprite still blends over a second target (BG0 here).
    s.reg16(kBldCnt, 0x0100);
    s.render();
    EXPECT_EQ(s.px(0, 0), rgb(bgr(10, 0, 10)));
    // Nothing below is a second target: with darken selected it is darkened instead.
    s.reg16(kBldCnt, 0x00C0);
    s.reg16(kBldY, 8);
    s.render();
    EXPECT_EQ(s.px(0, 0), rgb(bgr(20 - ((160 + 7) >> 4), 0, 0)));

    // A normal sprite with OBJ named as first target is not darkened.
    s.sprite(0, 0, 0, 0, 0);
    s.reg16(kBldCnt, 0x00D0);
    s.render();
    EXPECT_EQ(s.px(0, 0), rgb(bgr(20, 0, 0)));

    // Two semi-transparent sprites over each other with OBJ as second target: no blend, the front
    // one shows as is.
    s.sprite(0, 0, 0, 0, 1);
    s.sprite(1, 0, 0, 0, 1, 2);
    s.reg16(kBldCnt, 0x1050);
    s.render();
    EXPECT_EQ(s.px(0, 0), rgb(bgr(20, 0, 0)));
}

}  // namespace

namespace {

// Random registers and memories in exactly sized buffers: under the sanitizer build any read past
// VRAM, OAM, palette or the register bytes fails here. The seed is in the trace.
TEST(Compose, random_state_stays_inside_the_memories) {
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        uint32_t state = seed * 2654435761u;
        auto next = [&state] {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return state;
        };
        std::vector<uint8_t> io(0x60), vram(0x18000), oam(0x400), palette(0x400);
        for (auto* bytes : {&io, &vram, &oam, &palette}) {
            for (uint8_t& b : *bytes) b = static_cast<uint8_t>(next());
        }
        const uint16_t dispcnt = static_cast<uint16_t>(next() & 0xFF7F);  // not forced blank
        gba::GbaPpu ppu;
        for (uint32_t line = 0; line < 160; ++line) {
            ppu.render_scanline(line, dispcnt, io.data(), vram.data(), oam.data(), palette.data());
        }
        std::vector<uint8_t> frame(gba::kPpuNativeFrameBytes);
        ppu.render(frame.data(), dispcnt, io.data(), vram.data(), oam.data(), palette.data());
        // Without affine or bitmap layers (modes 0, 6, 7) nothing depends on the running reference
        // points, so the whole-frame render equals the line-by-line one.
        const uint32_t mode = dispcnt & 7u;
        if (mode == 0 || mode >= 6) {
            EXPECT_TRUE(std::equal(frame.begin(), frame.end(), ppu.work_frame.begin()));
        }
    }
}

}  // namespace
