// Sprites: every shape and size, placement at the screen edges, flips, tile mapping, affine and
// double-size sprites, mosaic, bitmap-mode tiles, a full OAM on one line and OAM written between
// lines, positions and priorities alike.

#include <gtest/gtest.h>

#include "tests/gba/ppu/scene.h"

namespace {

using namespace ppu_test;

constexpr uint16_t kBackdrop = kSceneBackdrop;
constexpr uint16_t kOpaque = bgr(0, 31, 0);

struct SpriteScene : Scene {
    explicit SpriteScene(uint16_t dispcnt = 0x1040) {
        reg16(kDispCnt, dispcnt);
        bg_color(0, kBackdrop);
        hide_all_objs();
        for (uint8_t k = 1; k < 16; ++k) obj_color(k, bgr(k, 0, 0));
        for (uint32_t i = 1; i < 256; ++i) obj_color(i, bgr(i & 31, i >> 5, 0));
    }
    // Every 16-colour OBJ tile solid nibble 15 (colour kOpaque).
    void solid_tiles() {
        for (uint32_t a = 0x10000; a < 0x18000; ++a) vram[a] = 0xFF;
        obj_color(15, kOpaque);
    }
    // Texel (x, y) of a 256-colour sprite `width` pixels wide at `tile`, one-dimensional mapping.
    void texel8_1d(uint32_t tile, uint32_t width, uint32_t x, uint32_t y, uint8_t index) {
        const uint32_t t = tile + 2 * ((x >> 3) + (y >> 3) * (width / 8));
        vram[0x10000 + t * 32 + (y & 7) * 8 + (x & 7)] = index;
    }
    uint32_t obj_rgb(uint32_t index) const { return rgb(static_cast<uint16_t>(palette[0x200 + index * 2] | palette[0x201 + index * 2] << 8)); }
};

TEST(Sprites, every_shape_and_size_covers_its_box) {
    const uint32_t sizes[3][4][2] = {{{8, 8}, {16, 16}, {32, 32}, {64, 64}},
                                     {{16, 8}, {32, 8}, {32, 16}, {64, 32}},
                                     {{8, 16}, {8, 32}, {16, 32}, {32, 64}}};
    for (uint16_t shape = 0; shape < 3; ++shape) {
        for (uint16_t size = 0; size < 4; ++size) {
            SpriteScene s;
            s.solid_tiles();
            s.obj(0, static_cast<uint16_t>(shape << 14 | 20), static_cast<uint16_t>(size << 14 | 10), 0);
            s.render();
            const uint32_t w = sizes[shape][size][0];
            const uint32_t h = sizes[shape][size][1];
            SCOPED_TRACE(testing::Message() << "shape " << shape << " size " << size);
            EXPECT_EQ(s.px(10, 20), rgb(kOpaque));
            EXPECT_EQ(s.px(10 + w - 1, 20 + h - 1), rgb(kOpaque));
            EXPECT_EQ(s.px(10 + w, 20), rgb(kBackdrop));
            EXPECT_EQ(s.px(10, 20 + h), rgb(kBackdrop));
            EXPECT_EQ(s.px(9, 20), rgb(kBackdrop));
            EXPECT_EQ(s.px(10, 19), rgb(kBackdrop));
        }
    }
    // Shape 3 and disabled entries draw nothing.
    SpriteScene s;
    s.solid_tiles();
    s.obj(0, 0xC000 | 20, 10, 0);
    s.obj(1, 0x0200 | 20, 10, 0);
    s.render();
    EXPECT_EQ(s.px(10, 20), rgb(kBackdrop));
}

TEST(Sprites, placement_at_the_screen_edges) {
    SpriteScene s;
    s.solid_tiles();
    s.obj(0, 200, 0xC000 | 100, 0);  // 64x64 at Y 200 = -56: lines 0-7
    s.render();
    EXPECT_EQ(s.px(100, 7), rgb(kOpaque));
    EXPECT_EQ(s.px(100, 8), rgb(kBackdrop));

    SpriteScene edge;
    // 8x8 at X 511 (-1): its column c has nibble c + 1, so screen x 0 shows column 1.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) edge.pixel4(0x10000, x, y, static_cast<uint8_t>(x + 1));
    edge.obj(0, 30, 511, 0);
    edge.render();
    EXPECT_EQ(edge.px(0, 30), edge.obj_rgb(2));
    EXPECT_EQ(edge.px(6, 30), edge.obj_rgb(8));
    EXPECT_EQ(edge.px(7, 30), rgb(kBackdrop));
}

TEST(Sprites, flips_mirror_the_tile) {
    SpriteScene s;
    // Tile 1: one texel of nibble 3 at (1, 2).
    s.pixel4(0x10000 + 32, 1, 2, 3);
    s.obj(0, 0, 0, 1);
    s.obj(1, 0, 16 | 0x1000, 1);
    s.obj(2, 0, 32 | 0x2000, 1);
    s.obj(3, 0, 48 | 0x3000, 1);
    s.render();
    EXPECT_EQ(s.px(1, 2), s.obj_rgb(3));
    EXPECT_EQ(s.px(16 + 6, 2), s.obj_rgb(3));
    EXPECT_EQ(s.px(32 + 1, 5), s.obj_rgb(3));
    EXPECT_EQ(s.px(48 + 6, 5), s.obj_rgb(3));
}

TEST(Sprites, tile_mapping_one_and_two_dimensional) {
    struct Case {
        bool one_d;
        bool colors256;
        uint32_t lower_left;  // tile holding the lower-left 8x8 block of a 16x16 sprite at tile 2
    };
    const Case cases[] = {{true, false, 4}, {false, false, 34}, {true, true, 6}, {false, true, 34}};
    for (const Case& c : cases) {
        SpriteScene s(c.one_d ? 0x1040 : 0x1000);
        s.obj_color(1, kOpaque);
        for (uint32_t i = 0; i < (c.colors256 ? 64u : 32u); ++i) s.vram[0x10000 + c.lower_left * 32 + i] = 0x11;
        s.obj(0, static_cast<uint16_t>(c.colors256 ? 0x2000 : 0), 0x4000, 2);
        s.render();
        SCOPED_TRACE(testing::Message() << "1d " << c.one_d << " 256 " << c.colors256);
        EXPECT_EQ(s.px(0, 8), c.colors256 ? s.obj_rgb(0x11) : rgb(kOpaque));
        EXPECT_EQ(s.px(7, 15), c.colors256 ? s.obj_rgb(0x11) : rgb(kOpaque));
        EXPECT_EQ(s.px(0, 0), rgb(kBackdrop));
        EXPECT_EQ(s.px(8, 8), rgb(kBackdrop));
    }
}

TEST(Sprites, affine_double_size_centres_the_image) {
    SpriteScene s;
    s.solid_tiles();
    s.obj_affine(3, 256, 0, 0, 256);
    // 32x32, affine group 3, double size: a 64x64 box at (50, 30) with the image at (66, 46).
    s.obj(0, 0x0300 | 30, static_cast<uint16_t>(0x8000 | 3 << 9 | 50), 0);
    s.render();
    EXPECT_EQ(s.px(66, 46), rgb(kOpaque));
    EXPECT_EQ(s.px(97, 77), rgb(kOpaque));
    EXPECT_EQ(s.px(65, 46), rgb(kBackdrop));
    EXPECT_EQ(s.px(98, 77), rgb(kBackdrop));
    EXPECT_EQ(s.px(66, 45), rgb(kBackdrop));
    EXPECT_EQ(s.px(66, 78), rgb(kBackdrop));
}

TEST(Sprites, affine_scaling_and_rotation) {
    SpriteScene s;
    // 16x16 256-colour sprite, column c has index c + 1.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) s.texel8_1d(0, 16, x, y, static_cast<uint8_t>(x + 1 + 16 * (y & 1)));
    s.obj_affine(0, 128, 0, 0, 128);  // twice as large: texel = 8 + floor((i - 8) / 2)
    s.obj(0, 0x2100 | 100, 0x4000 | 100, 0);
    s.render();
    for (uint32_t i = 0; i < 16; ++i) {
        const int32_t texel = 8 + ((static_cast<int32_t>(i) - 8) >> 1);
        EXPECT_EQ(s.px(100 + i, 108), s.obj_rgb(texel + 1)) << i;  // row r = 0 -> texel row 8
    }
    // A quarter turn: PA 0, PB -256, PC 256, PD 0 maps screen column c to texel row 8 + c.
    s.obj_affine(0, 0, -256, 256, 0);
    s.render();
    EXPECT_EQ(s.px(100 + 8, 100 + 8), s.obj_rgb(8 + 1));   // c 0, r 0 -> texel (8, 8): row 8 is even
    EXPECT_EQ(s.px(100 + 9, 100 + 8), s.obj_rgb(8 + 17));  // c 1, r 0 -> texel (8, 9)
    EXPECT_EQ(s.px(100 + 8, 100 + 9), s.obj_rgb(7 + 1));   // c 0, r 1 -> texel (7, 8)
}

TEST(Sprites, mosaic_snaps_columns_and_rows) {
    SpriteScene s;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) s.pixel4(0x10000, x, y, static_cast<uint8_t>(x + 1 + (y & 1) * 8));
    s.reg16(kMosaic, 0x1300);  // OBJ H 4, V 2
    s.obj(0, 0x1000 | 10, 2, 0);
    s.obj(1, 0x1000 | 41, 2, 0);
    s.render();
    // Columns: x 2, 3 fall before the sprite's first block (x 0) and are skipped; x 4-7 show column 2.
    EXPECT_EQ(s.px(3, 11), rgb(kBackdrop));
    EXPECT_EQ(s.px(4, 11), s.obj_rgb(2 + 1));
    EXPECT_EQ(s.px(8, 11), s.obj_rgb(6 + 1));
    // Rows: line 11 shows mosaic line 10 (row 0, not row 1).
    EXPECT_EQ(s.px(5, 11), s.obj_rgb(2 + 1));
    // A sprite at Y 41: on line 41 the mosaic line 40 lies above it, so it is not drawn; line 42 is
    // its row 1.
    EXPECT_EQ(s.px(4, 41), rgb(kBackdrop));
    EXPECT_EQ(s.px(4, 42), s.obj_rgb(2 + 1 + 8));
}

TEST(Sprites, bitmap_modes_use_only_the_upper_tiles) {
    SpriteScene s(0x1043);
    s.solid_tiles();
    s.obj(0, 10, 10, 100);
    s.obj(1, 10, 30, 512);
    s.render();
    EXPECT_EQ(s.px(10, 10), rgb(kBackdrop));
    EXPECT_EQ(s.px(30, 10), rgb(kOpaque));
}

TEST(Sprites, a_full_oam_on_one_line_is_drawn) {
    SpriteScene s;
    // Sprite i at X = 2i - 16 shows only its column 0, in a colour of palette bank i % 16.
    for (int y = 0; y < 8; ++y) s.pixel4(0x10000, 0, y, 1);
    for (uint32_t bank = 0; bank < 16; ++bank) s.obj_color(bank * 16 + 1, bgr(bank, 31 - bank, 5));
    for (uint32_t i = 0; i < 128; ++i) {
        s.obj(i, 40, static_cast<uint16_t>((2 * i - 16) & 0x1FF), static_cast<uint16_t>((i % 16) << 12));
    }
    s.render();
    for (uint32_t i = 8; i < 128; ++i) {
        ASSERT_EQ(s.px(2 * i - 16, 40), rgb(bgr(i % 16, 31 - i % 16, 5))) << "sprite " << i;
        ASSERT_EQ(s.px(2 * i - 15, 40), rgb(kBackdrop));
    }
}

// The line renderer keeps the sprites of every line between calls; an OAM write between two lines
// must show from the next line on, and the old place must clear.
TEST(Sprites, oam_written_between_lines_shows_from_the_next_line) {
    SpriteScene s;
    s.solid_tiles();
    s.obj(0, 0, 0, 0);  // 8x8 at (0, 0)
    const auto line_px = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = s.ppu.latched_frame.data() + (y * 240 + x) * 3;
        return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    };
    for (uint32_t frame = 0; frame < 2; ++frame) {
        s.obj(0, 0, 0, 0);
        s.obj(5, 0x0200, 0, 0);
        for (uint32_t line = 0; line < 160; ++line) {
            if (line == 4) s.obj(0, 0, 100, 0);      // moves right, same rows
            if (line == 10) s.obj(5, 8, 50, 0);      // appears at rows 8-15
            if (line == 13) s.obj(0, 0x0200, 0, 0);  // hidden
            s.ppu.render_scanline(line, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
        }
        s.ppu.mark_framebuffer_latched();
        SCOPED_TRACE(frame);
        EXPECT_EQ(line_px(0, 3), rgb(kOpaque));
        EXPECT_EQ(line_px(100, 3), rgb(kBackdrop));
        EXPECT_EQ(line_px(0, 4), rgb(kBackdrop));
        EXPECT_EQ(line_px(100, 7), rgb(kOpaque));
        EXPECT_EQ(line_px(50, 9), rgb(kBackdrop));
        EXPECT_EQ(line_px(50, 10), rgb(kOpaque));
        EXPECT_EQ(line_px(50, 15), rgb(kOpaque));
        EXPECT_EQ(line_px(50, 16), rgb(kBackdrop));
    }
}

// The kept lines also hold the drawing order: a priority written between two lines, with nothing
// else moving, must reorder overlapping sprites from the next line on.
TEST(Sprites, priority_written_between_lines_reorders_from_the_next_line) {
    SpriteScene s;
    s.solid_tiles();
    const uint16_t front = bgr(31, 0, 0);
    const uint16_t back = bgr(0, 0, 31);
    s.obj_color(15, front);  // bank 0
    s.obj_color(31, back);   // bank 1
    const auto line_px = [&](uint32_t x, uint32_t y) {
        const uint8_t* p = s.ppu.latched_frame.data() + (y * 240 + x) * 3;
        return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    };
    s.obj(0, 0, 20, 1 << 10);  // bank 0, priority 1
    s.obj(1, 0, 20, 1 << 12);  // bank 1, priority 0: in front
    for (uint32_t line = 0; line < 160; ++line) {
        if (line == 4) s.obj(0, 0, 20, 0);  // priority 0: the lower index wins now
        s.ppu.render_scanline(line, s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
    }
    s.ppu.mark_framebuffer_latched();
    EXPECT_EQ(line_px(20, 3), rgb(back));
    EXPECT_EQ(line_px(20, 4), rgb(front));
    EXPECT_EQ(line_px(27, 7), rgb(front));
}

}  // namespace
