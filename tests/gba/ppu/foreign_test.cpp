// Foreign presentation hooks: the replacement background with kept background pixels, the screen
// overlay, the sprite focus transform (validation, the placement rule, scaled drawing) in the native
// renderer and the extended view, and their removal by reset and state loads.

#include "gba/ppu/foreign.h"

#include <gtest/gtest.h>

#include <vector>

#include "gba/ppu/wide_view.h"
#include "gba/snapshot.h"
#include "tests/gba/ppu/scene.h"

namespace {

using namespace ppu_test;
namespace fp = gba::foreign_presentation_internal;

constexpr uint16_t kBackdrop = kSceneBackdrop;
constexpr uint16_t kBg0 = bgr(0, 0, 31);
constexpr uint16_t kObjLeft = bgr(31, 31, 0);
constexpr uint16_t kObjRight = bgr(0, 31, 31);

// Mode 0 with BG0 solid kBg0 at priority 1 (screen block 8, tile 1) and sprites enabled; OBJ tiles
// 1-4 (16-colour, 1D) form a 16x16 sprite whose left half is kObjLeft and right half kObjRight.
struct HookScene : Scene {
    HookScene() {
        fp::clear();
        reg16(kDispCnt, 0x1140);
        reg16(kBgCnt, 8 << 8 | 1);
        bg_color(0, kBackdrop);
        bg_color(1, kBg0);
        solid4(32, 1);
        for (uint32_t i = 0; i < 1024; ++i) map_entry(0x4000, i, 1);
        hide_all_objs();
        for (uint32_t t = 1; t <= 4; ++t) solid4(0x10000 + t * 32, (t % 2) ? 1 : 2);
        obj_color(1, kObjLeft);
        obj_color(2, kObjRight);
    }
    ~HookScene() { fp::clear(); }
    // A 16x16 regular sprite with tile 1 at (x, y), priority 1.
    void sprite16(uint32_t index, uint32_t x, uint32_t y, uint32_t tile = 1) {
        obj(index, static_cast<uint16_t>(y), static_cast<uint16_t>(1u << 14 | x), static_cast<uint16_t>(1u << 10 | tile));
    }
};

gba::GbaForeignObjFocusTransform focus(int16_t sx, int16_t sy, int16_t tx, int16_t ty, uint16_t hw, uint16_t hh) {
    gba::GbaForeignObjFocusTransform t{};
    t.version = 9;
    t.source_x = sx;
    t.source_y = sy;
    t.target_x = tx;
    t.target_y = ty;
    t.half_width = hw;
    t.half_height = hh;
    return t;
}

TEST(ForeignHooks, replacement_background_replaces_the_layers_and_keeps_chosen_pixels) {
    HookScene s;
    std::vector<uint16_t> picture(240 * 160);
    for (uint32_t i = 0; i < picture.size(); ++i) picture[i] = bgr(i % 240 % 32, 10, 3);
    s.sprite16(0, 100, 50);
    // Windows do not hide the picture: outside WIN0 only sprites are enabled.
    s.reg16(kDispCnt, 0x3140);
    s.reg16(kWin0H, 0 << 8 | 10);
    s.reg16(kWin0V, 0 << 8 | 160);
    s.reg16(kWinIn, 0x003F);
    s.reg16(kWinOut, 0x0010);
    fp::set_background(picture.data());
    s.render();
    EXPECT_EQ(s.px(5, 5), rgb(bgr(5, 10, 3)));
    EXPECT_EQ(s.px(40, 70), rgb(bgr(40 % 32, 10, 3)));
    EXPECT_EQ(s.px(100, 50), rgb(kObjLeft));  // sprites stay in front

    // Keep BG0 over the picture inside map tiles 0-3 x 0-3 and screen x 0-19, y 0-9.
    gba::GbaForeignObjFocusTransform keep = focus(0, 0, 0, 0, 0, 0);
    keep.kept_layers = 1;
    keep.keep_enable = 1;
    keep.map_width = 4;
    keep.map_height = 4;
    keep.screen_width = 20;
    keep.screen_height = 10;
    ASSERT_TRUE(fp::valid_foreign_obj_focus(&keep));
    fp::set_obj_focus(&keep);
    s.render();
    EXPECT_EQ(s.px(5, 5), rgb(kBg0));
    EXPECT_EQ(s.px(19, 9), rgb(bgr(19, 10, 3)));  // outside WIN0: BG0 is not shown, so not kept
    EXPECT_EQ(s.px(5, 10), rgb(bgr(5, 10, 3)));   // below the screen rectangle
    s.reg16(kBgHofs, 32);                         // map tile 4 at x 0: outside the map rectangle
    s.render();
    EXPECT_EQ(s.px(5, 5), rgb(bgr(5, 10, 3)));

    // The extended view draws its backgrounds as usual.
    s.ppu.set_view_margins(4, 4, 0, 0);
    std::vector<uint8_t> view(gba::kPpuFrameBufferBytes);
    s.ppu.render(view.data(), s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
    const uint8_t* p = view.data() + (5 * 248 + 4 + 5) * 3;
    EXPECT_EQ(static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]), rgb(kBg0));
}

TEST(ForeignHooks, screen_overlay_blends_over_the_backgrounds_behind_sprites) {
    HookScene s;
    const uint16_t colours[8] = {bgr(31, 0, 0), bgr(31, 0, 0), bgr(31, 0, 0), bgr(31, 0, 0),
                                 bgr(31, 0, 0), bgr(31, 0, 0), bgr(31, 0, 0), bgr(31, 0, 0)};
    const uint8_t alpha[8] = {16, 0, 17, 8, 16, 16, 16, 16};
    gba::GbaForeignScreenOverlay overlay{1, colours, alpha, 10, 20, 4, 2, 4, {}};
    fp::set_screen_overlay(&overlay);
    s.sprite16(0, 12, 21);
    s.render();
    EXPECT_EQ(s.px(10, 20), rgb(bgr(31, 0, 0)));  // alpha 16 replaces
    EXPECT_EQ(s.px(11, 20), rgb(kBg0));           // alpha 0 leaves
    EXPECT_EQ(s.px(12, 20), rgb(kBg0));           // alpha 17 leaves
    EXPECT_EQ(s.px(13, 20), rgb(bgr(16, 0, 16))); // (8 x 31 + 8 + 8 x 0) >> 4 and likewise for blue
    EXPECT_EQ(s.px(10, 21), rgb(bgr(31, 0, 0)));
    EXPECT_EQ(s.px(12, 21), rgb(kObjLeft));       // the sprite covers it
    EXPECT_EQ(s.px(10, 22), rgb(kBg0));           // past its height

    // Where windows are in use the control needs BG2's bit.
    s.reg16(kDispCnt, 0x3140);
    s.reg16(kWin0H, 0 << 8 | 240);
    s.reg16(kWin0V, 0 << 8 | 160);
    s.reg16(kWinIn, 0x0013);
    s.render();
    EXPECT_EQ(s.px(10, 20), rgb(kBg0));
    s.reg16(kDispCnt, 0x1140);

    // In the extended view it sits at the native position.
    s.ppu.set_view_margins(4, 4, 0, 0);
    std::vector<uint8_t> view(gba::kPpuFrameBufferBytes);
    s.ppu.render(view.data(), s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
    const uint8_t* p = view.data() + (20 * 248 + 4 + 10) * 3;
    EXPECT_EQ(static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]), rgb(bgr(31, 0, 0)));
    s.ppu.set_view_margins(0, 0, 0, 0);

    // A malformed overlay, or one under a replacement background, draws nothing.
    overlay.reserved[3] = 1;
    s.render();
    EXPECT_EQ(s.px(10, 20), rgb(kBg0));
    overlay.reserved[3] = 0;
    overlay.stride = 3;
    s.render();
    EXPECT_EQ(s.px(10, 20), rgb(kBg0));
    overlay.stride = 4;
    std::vector<uint16_t> picture(240 * 160, bgr(0, 31, 0));
    fp::set_background(picture.data());
    s.render();
    EXPECT_EQ(s.px(10, 20), rgb(bgr(0, 31, 0)));
}

TEST(ForeignHooks, focus_transform_validation) {
    const gba::GbaForeignObjFocusTransform base = focus(100, 80, 50, 40, 20, 20);
    EXPECT_TRUE(fp::valid_foreign_obj_focus(&base));
    EXPECT_FALSE(fp::valid_foreign_obj_focus(nullptr));
    struct Case {
        const char* name;
        void (*change)(gba::GbaForeignObjFocusTransform&);
        bool valid;
    };
    const Case cases[] = {
        {"version 8", [](auto& t) { t.version = 8; }, false},
        {"half width 241", [](auto& t) { t.half_width = 241; }, false},
        {"half height 161", [](auto& t) { t.half_height = 161; }, false},
        {"scale without ranges", [](auto& t) { t.scale = 200; }, false},
        {"flags 64", [](auto& t) { t.flags = 64; }, false},
        {"mask rule without ranges", [](auto& t) { t.flags = 0x20; }, false},
        {"ranges without range A", [](auto& t) { t.flags = 0x4; }, false},
        {"ranges", [](auto& t) { t.flags = 0x24, t.range_a_count = 4, t.scale = 128; }, true},
        {"scale 127", [](auto& t) { t.flags = 0x4, t.range_a_count = 4, t.scale = 127; }, false},
        {"range A past 1024", [](auto& t) { t.flags = 0x4, t.range_a_start = 1000, t.range_a_count = 25; }, false},
        {"range B past 1024", [](auto& t) { t.flags = 0x4, t.range_a_count = 1, t.range_b_start = 1024, t.range_b_count = 1; }, false},
        {"reserved", [](auto& t) { t.reserved1 = 1; }, false},
        {"keep without layers", [](auto& t) { t.keep_enable = 1; }, false},
        {"keep without rectangles", [](auto& t) { t.keep_enable = 1, t.kept_layers = 1; }, false},
        {"keep", [](auto& t) { t.keep_enable = 1, t.kept_layers = 3, t.map_width = 64, t.map_height = 1, t.screen_width = 240, t.screen_height = 160; }, true},
        {"map past 64 tiles", [](auto& t) { t.keep_enable = 1, t.kept_layers = 3, t.map_x = 1, t.map_width = 64, t.map_height = 1, t.screen_width = 1, t.screen_height = 1; }, false},
        {"screen past 160", [](auto& t) { t.keep_enable = 1, t.kept_layers = 3, t.map_width = 1, t.map_height = 1, t.screen_y = 1, t.screen_width = 1, t.screen_height = 160; }, false},
    };
    for (const Case& c : cases) {
        gba::GbaForeignObjFocusTransform t = base;
        c.change(t);
        EXPECT_EQ(fp::valid_foreign_obj_focus(&t), c.valid) << c.name;
    }
}

TEST(ForeignHooks, focus_transform_moves_scales_and_hides_sprites) {
    gba::GbaForeignObjFocusTransform t = focus(100, 80, 50, 40, 20, 20);
    int x = 104;
    int y = 84;
    // Without an installed transform nothing changes.
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 16, 16, 1, true, 0), std::make_pair(0, 256));
    fp::set_obj_focus(&t);
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 16, 16, 1, true, 0), std::make_pair(1, 256));
    EXPECT_EQ(x, 54);
    EXPECT_EQ(y, 44);
    // Far away (corner and centre outside): unchanged. Corner outside but centre inside: moved,
    // unless only the corner counts.
    x = 150, y = 84;
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 16, 16, 1, true, 0).first, 0);
    x = 75, y = 84;
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 16, 16, 1, true, 0).first, 1);
    t.flags = 0x2;
    x = 75, y = 84;
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 16, 16, 1, true, 0).first, 0);

    // Tile ranges with a scale: regular sprites scale, rounding halves away from zero; affine ones
    // only move.
    t.flags = 0x4;
    t.range_a_start = 1;
    t.range_a_count = 4;
    t.scale = 128;
    x = 97, y = 83;
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 16, 16, 2, true, 0), std::make_pair(1, 128));
    EXPECT_EQ(x, 50 - 2);  // -3 x 0.5 = -1.5
    EXPECT_EQ(y, 40 + 2);  // 3 x 0.5 = 1.5
    x = 97, y = 83;
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 32, 32, 2, false, 0), std::make_pair(1, 256));
    // Unselected sprites near the focus: hidden by 0x10, or by 0x8 when 32 wide or tall.
    x = 100, y = 80;
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 16, 16, 9, true, 0).first, 0);
    t.flags = 0x4 | 0x8;
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 16, 16, 9, true, 0).first, 0);
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 32, 16, 9, true, 0).first, 2);
    t.flags = 0x4 | 0x10;
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 16, 16, 9, true, 0).first, 2);
    // 0x20: unselected sprites anywhere show only with their mask bit.
    t.flags = 0x4 | 0x20;
    x = 0, y = 0;
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 16, 16, 9, true, 70).first, 2);
    t.sprite_mask[1] = 1ull << 6;
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 16, 16, 9, true, 70).first, 0);
    EXPECT_EQ(fp::apply_foreign_obj_focus(x, y, 0, 16, 9, true, 71), std::make_pair(0, 256));
    fp::clear();
}

TEST(ForeignHooks, focused_sprites_are_drawn_moved_and_scaled) {
    HookScene s;
    s.sprite16(0, 104, 84);
    gba::GbaForeignObjFocusTransform t = focus(100, 80, 50, 40, 20, 20);
    t.flags = 0x4;
    t.range_a_start = 1;
    t.range_a_count = 1;
    t.scale = 128;
    fp::set_obj_focus(&t);
    s.render();
    // Moved to (52, 42) and drawn 8 x 8: columns sample texels 1, 3, ..., 15.
    EXPECT_EQ(s.px(52, 42), rgb(kObjLeft));
    EXPECT_EQ(s.px(55, 49), rgb(kObjLeft));
    EXPECT_EQ(s.px(56, 42), rgb(kObjRight));
    EXPECT_EQ(s.px(59, 49), rgb(kObjRight));
    EXPECT_EQ(s.px(60, 42), rgb(kBg0));
    EXPECT_EQ(s.px(52, 50), rgb(kBg0));
    EXPECT_EQ(s.px(104, 84), rgb(kBg0));

    // A transform with version 8 is ignored entirely.
    t.version = 8;
    s.render();
    EXPECT_EQ(s.px(104, 84), rgb(kObjLeft));
    EXPECT_EQ(s.px(52, 42), rgb(kBg0));

    // Ranges that miss the sprite's tile with the mask rule and an empty mask hide it, in the
    // extended view too.
    t.version = 9;
    t.flags = 0x24;
    t.range_a_start = 500;
    s.render();
    EXPECT_EQ(s.px(104, 84), rgb(kBg0));
    s.ppu.set_view_margins(4, 4, 0, 0);
    std::vector<uint8_t> view(gba::kPpuFrameBufferBytes);
    s.ppu.render(view.data(), s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
    const uint8_t* p = view.data() + (84 * 248 + 4 + 104) * 3;
    EXPECT_EQ(static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]), rgb(kBg0));
}

TEST(ForeignHooks, reset_and_state_loads_remove_them) {
    HookScene s;
    std::vector<uint16_t> picture(240 * 160);
    const gba::GbaForeignScreenOverlay overlay{};
    const gba::GbaForeignObjFocusTransform transform = focus(0, 0, 0, 0, 0, 0);
    const auto install = [&] {
        fp::set_background(picture.data());
        fp::set_obj_focus(&transform);
        fp::set_screen_overlay(&overlay);
        EXPECT_EQ(fp::background(), picture.data());
        EXPECT_EQ(fp::obj_focus(), &transform);
        EXPECT_EQ(fp::screen_overlay(), &overlay);
    };
    install();
    s.ppu.reset();
    EXPECT_EQ(fp::background(), nullptr);
    EXPECT_EQ(fp::obj_focus(), nullptr);
    EXPECT_EQ(fp::screen_overlay(), nullptr);

    install();
    corvex::debug::SnapshotWriter out;
    s.ppu.serialize(out);
    corvex::debug::SnapshotReader in(out.buffer);
    s.ppu.deserialize(in);
    EXPECT_EQ(fp::background(), nullptr);
    EXPECT_EQ(fp::obj_focus(), nullptr);
    EXPECT_EQ(fp::screen_overlay(), nullptr);
}

}  // namespace
