// Background layers: text maps with scrolling, sizes, flips and colour depths; affine maps with and
// without wrap; the bitmap modes with page flip; mosaic.

#include <gtest/gtest.h>

#include "tests/gba/ppu/scene.h"

namespace {

using ppu_test::bgr;
using ppu_test::rgb;
using ppu_test::Scene;
using namespace ppu_test;

constexpr uint16_t kBackdrop = kSceneBackdrop;

// A 16-colour text BG0 (character base 0, screen base 0x800 x `screen_block`) whose tile k is solid
// colour k (1-15) with palette entry k = bgr(k, 0, 0).
struct TextScene : Scene {
    explicit TextScene(uint16_t bgcnt_extra = 0, uint32_t screen_block = 8) {
        reg16(kDispCnt, 0x0100);
        reg16(kBgCnt, static_cast<uint16_t>(screen_block << 8 | bgcnt_extra));
        bg_color(0, kBackdrop);
        for (uint8_t k = 1; k < 16; ++k) {
            solid4(k * 32u, k);
            bg_color(k, bgr(k, 0, 0));
        }
    }
};

TEST(TextBackground, scrolling_wraps_around_a_256_map) {
    TextScene s;
    // Map column c shows tile (c % 15) + 1; row 0 only is set, other rows show tile 0 (transparent).
    for (uint32_t c = 0; c < 32; ++c) s.map_entry(0x4000, c, static_cast<uint16_t>(c % 15 + 1));
    s.reg16(kBgHofs, 250);
    s.reg16(kBgHofs + 2, 0);
    s.render();
    for (uint32_t x = 0; x < 240; ++x) {
        const uint32_t mx = (250 + x) & 255;
        ASSERT_EQ(s.px(x, 3), rgb(bgr(mx / 8 % 15 + 1, 0, 0))) << "x " << x;
    }
    // Rows 8 and below read map row 1, which is empty: backdrop.
    EXPECT_EQ(s.px(0, 8), rgb(kBackdrop));

    // VOFS 252 puts map row 0 at lines 4-11 and wraps row 31 above it.
    s.reg16(kBgHofs + 2, 252);
    s.render();
    EXPECT_EQ(s.px(0, 3), rgb(kBackdrop));
    EXPECT_EQ(s.px(0, 4), rgb(bgr((250 / 8) % 15 + 1, 0, 0)));
    EXPECT_EQ(s.px(0, 11), rgb(bgr((250 / 8) % 15 + 1, 0, 0)));
    EXPECT_EQ(s.px(0, 12), rgb(kBackdrop));
}

TEST(TextBackground, large_maps_pick_their_screen_block) {
    // 512x512 (size 3): map position (300, 300) lies in block 3, tile row 5, column 5.
    TextScene big(0xC000, 8);
    big.map_entry(0x4000 + 3 * 0x800, 5 * 32 + 5, 7);
    big.map_entry(0x4000 + 0 * 0x800, 5 * 32 + 5, 2);
    big.reg16(kBgHofs, 300);
    big.reg16(kBgHofs + 2, 300);
    big.render();
    EXPECT_EQ(big.px(0, 0), rgb(bgr(7, 0, 0)));

    // 256x512 (size 2) with VOFS 256: rows come from block 1.
    TextScene tall(0x8000, 8);
    tall.map_entry(0x4000 + 1 * 0x800, 0, 9);
    tall.map_entry(0x4000, 0, 3);
    tall.reg16(kBgHofs + 2, 256);
    tall.render();
    EXPECT_EQ(tall.px(0, 0), rgb(bgr(9, 0, 0)));

    // 512x256 (size 1) with HOFS 256: columns come from block 1.
    TextScene wide(0x4000, 8);
    wide.map_entry(0x4000 + 1 * 0x800, 0, 11);
    wide.map_entry(0x4000, 0, 3);
    wide.reg16(kBgHofs, 256);
    wide.render();
    EXPECT_EQ(wide.px(0, 0), rgb(bgr(11, 0, 0)));
}

TEST(TextBackground, flips_and_palette_banks) {
    TextScene s;
    // Tile 20: a single pixel of nibble 5 at (1, 2), shown through palette bank 3.
    s.pixel4(20 * 32, 1, 2, 5);
    s.bg_color(3 * 16 + 5, bgr(0, 31, 0));
    s.map_entry(0x4000, 0, static_cast<uint16_t>(3 << 12 | 20));               // plain
    s.map_entry(0x4000, 1, static_cast<uint16_t>(3 << 12 | 0x400 | 20));       // horizontal flip
    s.map_entry(0x4000, 2, static_cast<uint16_t>(3 << 12 | 0x800 | 20));       // vertical flip
    s.map_entry(0x4000, 3, static_cast<uint16_t>(3 << 12 | 0xC00 | 20));       // both: rotated 180
    s.render();
    const uint32_t green = rgb(bgr(0, 31, 0));
    EXPECT_EQ(s.px(1, 2), green);
    EXPECT_EQ(s.px(8 + 6, 2), green);
    EXPECT_EQ(s.px(16 + 1, 5), green);
    EXPECT_EQ(s.px(24 + 6, 5), green);
    int opaque = 0;
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 32; ++x) opaque += s.px(x, y) != rgb(kBackdrop);
    EXPECT_EQ(opaque, 4);
}

TEST(TextBackground, colors256_and_data_past_vram) {
    TextScene s(0x0080);
    s.pixel8(3 * 64, 0, 0, 200);
    s.pixel8(3 * 64, 1, 0, 0);
    s.bg_color(200, bgr(1, 2, 3));
    s.map_entry(0x4000, 0, 3);
    s.render();
    EXPECT_EQ(s.px(0, 0), rgb(bgr(1, 2, 3)));
    EXPECT_EQ(s.px(1, 0), rgb(kBackdrop));  // index 0 is transparent

    // Character base 3 (0xC000) with tile 1023 would read at 0x1BFC0: transparent.
    TextScene past(0x008C);
    for (uint32_t i = 0x17F00; i < 0x18000; ++i) past.vram[i] = 1;
    past.map_entry(0x4000, 0, 1023);
    past.map_entry(0x4000, 1, 0x17F00 / 64 - 0xC000 / 64);  // last tile that still fits
    past.render();
    EXPECT_EQ(past.px(0, 0), rgb(kBackdrop));
    EXPECT_EQ(past.px(8, 0), rgb(bgr(1, 0, 0)));
}

TEST(TextBackground, mosaic_repeats_blocks) {
    TextScene s(0x0040);
    // Tile 30 has a distinct colour per column: column c has nibble c + 1.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s.pixel4(30 * 32, x, y, static_cast<uint8_t>(x + 1 + y));
    s.map_entry(0x4000, 0, 30);
    s.reg16(kMosaic, 0x0013);  // H 4, V 2
    s.render();
    for (uint32_t x = 0; x < 8; ++x) {
        const uint32_t column = x - x % 4;
        EXPECT_EQ(s.px(x, 0), rgb(bgr(column + 1, 0, 0))) << x;
        EXPECT_EQ(s.px(x, 1), rgb(bgr(column + 1, 0, 0))) << x;  // line 1 shows line 0
        EXPECT_EQ(s.px(x, 3), rgb(bgr(column + 3, 0, 0))) << x;  // line 3 shows line 2
    }
}

TEST(AffineBackground, without_wrap_shows_nothing_outside_the_map) {
    AffineScene s;
    s.params(2, 256, 0, 0, 256, -16 * 256, 0);
    s.render();
    EXPECT_EQ(s.px(0, 0), rgb(kBackdrop));   // tx -16
    EXPECT_EQ(s.px(15, 0), rgb(kBackdrop));  // tx -1
    for (uint32_t x = 16; x < 144; ++x) ASSERT_EQ(s.px(x, 5), AffineScene::column(x - 16)) << x;
    EXPECT_EQ(s.px(144, 5), rgb(kBackdrop));  // tx 128
    EXPECT_EQ(s.px(20, 128), rgb(kBackdrop)); // ty 128
}

TEST(AffineBackground, wrap_repeats_the_map) {
    AffineScene s(2, 2, 0x2000);
    s.params(2, 256, 0, 0, 256, -16 * 256, 0);
    s.render();
    for (uint32_t x = 0; x < 240; ++x) ASSERT_EQ(s.px(x, 150), AffineScene::column(static_cast<int32_t>(x) - 16)) << x;
}

TEST(AffineBackground, scaling_and_per_line_steps) {
    // PA = 512 samples every second texel; PB = 256 moves each line one texel right.
    AffineScene s(2, 3);
    s.params(3, 512, 256, 0, 256, 0, 0);
    s.render();
    EXPECT_EQ(s.px(4, 0), AffineScene::column(8));
    EXPECT_EQ(s.px(60, 0), AffineScene::column(120));
    EXPECT_EQ(s.px(64, 0), rgb(kBackdrop));
    EXPECT_EQ(s.px(0, 10), AffineScene::column(10));
}

TEST(AffineBackground, mode1_mixes_text_and_affine) {
    AffineScene s(1, 2);
    // BG0 text: one solid tile at the top-left using colour 20, priority 0; BG2 priority 1.
    s.reg16(kDispCnt, 0x0501);
    s.reg16(kBgCnt, 0x1000);  // screen base 0x8000, char base 0
    s.reg16(kBgCnt + 4, 0x0801);
    s.solid4(40 * 32, 4);
    s.bg_color(4, bgr(0, 0, 31));
    s.map_entry(0x8000, 0, 40);
    s.render();
    EXPECT_EQ(s.px(0, 0), rgb(bgr(0, 0, 31)));
    EXPECT_EQ(s.px(8, 0), AffineScene::column(8));
}

TEST(AffineBackground, mosaic_samples_block_corners) {
    AffineScene s(2, 2, 0x0040);
    s.params(2, 256, 0, 0, 256, 5 * 256, 0);
    s.reg16(kMosaic, 0x0009);  // H 10
    s.render();
    EXPECT_EQ(s.px(9, 0), AffineScene::column(5));    // column 0's texel
    EXPECT_EQ(s.px(10, 0), AffineScene::column(15));  // column 10's texel
}

TEST(BitmapBackground, mode3_colours_are_always_opaque) {
    Scene s;
    s.reg16(kDispCnt, 0x0403);
    s.bg_color(0, kBackdrop);
    s.params_identity();
    s.vram[(10 * 240 + 20) * 2] = 0x1F;  // red at (20, 10)
    s.render();
    EXPECT_EQ(s.px(20, 10), rgb(bgr(31, 0, 0)));
    EXPECT_EQ(s.px(21, 10), 0u);  // colour 0 is black, not the backdrop
    EXPECT_EQ(s.px(239, 159), 0u);
}

TEST(BitmapBackground, mode4_page_flip_and_transparent_index) {
    Scene s;
    s.bg_color(0, kBackdrop);
    s.bg_color(7, bgr(0, 31, 0));
    s.bg_color(9, bgr(0, 0, 31));
    s.params_identity();
    s.vram[5 * 240 + 6] = 7;
    s.vram[0xA000 + 5 * 240 + 6] = 9;
    s.reg16(kDispCnt, 0x0404);
    s.render();
    EXPECT_EQ(s.px(6, 5), rgb(bgr(0, 31, 0)));
    EXPECT_EQ(s.px(7, 5), rgb(kBackdrop));
    s.reg16(kDispCnt, 0x0414);
    s.render();
    EXPECT_EQ(s.px(6, 5), rgb(bgr(0, 0, 31)));
}

TEST(BitmapBackground, mode5_is_160_by_128_with_two_pages) {
    Scene s;
    s.bg_color(0, kBackdrop);
    s.params_identity();
    for (uint32_t i = 0; i < 160 * 128; ++i) {
        s.vram[i * 2] = 0x1F;               // page 0 red
        s.vram[0xA000 + i * 2 + 1] = 0x7C;  // page 1 blue
    }
    s.reg16(kDispCnt, 0x0405);
    s.render();
    EXPECT_EQ(s.px(159, 127), rgb(bgr(31, 0, 0)));
    EXPECT_EQ(s.px(160, 0), rgb(kBackdrop));
    EXPECT_EQ(s.px(0, 128), rgb(kBackdrop));
    s.reg16(kDispCnt, 0x0415);
    s.render();
    EXPECT_EQ(s.px(0, 0), rgb(bgr(0, 0, 31)));
}

}  // namespace
