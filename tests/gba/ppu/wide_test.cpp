// The extended view: margins with and without providers, margin rows, pillarbox, windows that never
// reach the margin rows, sprites and strips in the margins, affine layers across the width, and the
// state load's pillarbox rule.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gba/ppu/wide_view.h"
#include "gba/snapshot.h"
#include "tests/gba/ppu/scene.h"

namespace {

using namespace ppu_test;

constexpr uint16_t kBackdrop = kSceneBackdrop;

// The colour of map column c (0-31) of the test layer: tile c + 1, solid 256-colour index c + 1.
constexpr uint16_t column_color(uint32_t c) {
    return bgr((c + 1) & 31u, (c + 1) >> 5, 5);
}
constexpr uint16_t kSpriteColor = bgr(31, 31, 0);
constexpr uint16_t kStripColor = bgr(0, 31, 31);

// Every hook global back to its session start-up value, before and after each test.
void reset_hooks() {
    g_ws_tilemap_provider = nullptr;
    g_ws_bg_xy_provider = nullptr;
    g_ws_bg_xy_provider_layers = 0xF;
    g_ws_bg_x_provider = nullptr;
    g_ws_bg_x_provider_layers = 0xF;
    g_ws_affine_filter_enabled = 0;
    g_ws_affine_filter_provider = nullptr;
    g_ws_obj_attr_x_provider = nullptr;
    g_ws_obj_x_provider = nullptr;
    g_ws_obj_native_clip = 0;
    g_ws_obj_margin_provider = nullptr;
    g_ws_pillarbox = 0;
    g_ws_pillarbox_left = 0;
    g_ws_pillarbox_right = 0;
    g_ws_authored_margin_layers = 0;
}

// Mode 0 with BG0: a 256x256 map of 256-colour tiles at screen block 8 whose column c shows tile
// c + 1 on every row; an 8x8 sprite tile 1 in OBJ colour 1. Margins 8 left, 16 right, 4 top, 4 bottom.
struct WideScene : Scene {
    std::vector<uint8_t> view = std::vector<uint8_t>(gba::kPpuFrameBufferBytes, 0x55);

    WideScene() {
        reset_hooks();
        reg16(kDispCnt, 0x0100);
        reg16(kBgCnt, 8 << 8 | 0x80);
        bg_color(0, kBackdrop);
        for (uint32_t c = 0; c < 32; ++c) {
            solid8((c + 1) * 64, static_cast<uint8_t>(c + 1));
            bg_color(c + 1, column_color(c));
            for (uint32_t r = 0; r < 32; ++r) map_entry(0x4000, r * 32 + c, static_cast<uint16_t>(c + 1));
        }
        hide_all_objs();
        solid4(0x10000 + 32, 1);
        obj_color(1, kSpriteColor);
        ppu.set_view_margins(8, 16, 4, 4);
    }
    ~WideScene() { reset_hooks(); }

    uint32_t width() const { return ppu.view_width(); }
    void draw() { ppu.render(view.data(), dispcnt(), io.data(), vram.data(), oam.data(), palette.data()); }
    // The pixel at native (x, y); both may lie in the margins.
    uint32_t at(int x, int y) const {
        const size_t offset = (static_cast<size_t>(y + 4) * width() + static_cast<size_t>(x + 8)) * 3;
        return static_cast<uint32_t>(view[offset]) << 16 | view[offset + 1] << 8 | view[offset + 2];
    }
    // An 8x8 sprite at raw 9-bit x and y.
    void sprite(uint32_t index, uint32_t raw_x, uint32_t y, uint32_t priority = 0) {
        obj(index, static_cast<uint16_t>(y), static_cast<uint16_t>(raw_x & 0x1FFu),
            static_cast<uint16_t>(priority << 10 | 1));
    }
};

uint32_t map_pixel(int x) {
    return rgb(column_color((static_cast<uint32_t>(x) & 255u) >> 3));
}

TEST(WideView, backgrounds_continue_into_the_side_margins_and_margin_rows_are_black) {
    WideScene s;
    s.draw();
    EXPECT_EQ(s.width(), 264u);
    for (int x : {-8, -1, 0, 100, 239, 240, 255}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(s.at(x, 0), map_pixel(x));
        EXPECT_EQ(s.at(x, 159), map_pixel(x));
        EXPECT_EQ(s.at(x, -1), 0u);
        EXPECT_EQ(s.at(x, 163), 0u);
    }
    // Forced blank whitens the whole width of native rows only.
    s.reg16(kDispCnt, 0x0180);
    s.draw();
    EXPECT_EQ(s.at(-8, 10), 0xFFFFFFu);
    EXPECT_EQ(s.at(255, 10), 0xFFFFFFu);
    EXPECT_EQ(s.at(0, -4), 0u);
}

// Entry of tile 5 for rows above the picture, the VRAM entry below it, nothing at the sides.
int test_tilemap(uint32_t, int x, int y, uint16_t* entry) {
    if (y < 0) {
        *entry = 5;
        return 1;
    }
    if (y >= 160) return 2;
    return x < 0 ? 0 : 2;
}

TEST(WideView, authored_margin_rows_come_from_the_tilemap_provider) {
    WideScene s;
    g_ws_tilemap_provider = test_tilemap;
    s.draw();
    // Without authored margins the rows stay black; the side margins ask the provider.
    EXPECT_EQ(s.at(20, -2), 0u);
    EXPECT_EQ(s.at(-3, 20), rgb(kBackdrop));   // provider result 0: transparent
    EXPECT_EQ(s.at(245, 20), map_pixel(245));  // result 2: the VRAM entry
    EXPECT_EQ(s.at(20, 20), map_pixel(20));    // native pixels never ask

    g_ws_authored_margin_layers = 1;
    s.draw();
    EXPECT_EQ(s.at(20, -2), rgb(column_color(4)));
    EXPECT_EQ(s.at(20, 161), map_pixel(20));
    // The pillarbox keeps the rows black again.
    g_ws_pillarbox = 1;
    s.draw();
    EXPECT_EQ(s.at(20, -2), 0u);
}

TEST(WideView, pillarbox_blackens_side_margins_while_a_background_is_enabled) {
    WideScene s;
    s.reg16(kDispCnt, 0x1140);  // BG0 and sprites
    s.sprite(0, 508, 30);       // x -4: half in the left margin
    g_ws_pillarbox = 1;
    s.draw();
    EXPECT_EQ(s.at(-8, 10), 0u);
    EXPECT_EQ(s.at(-2, 30), 0u);
    EXPECT_EQ(s.at(250, 10), 0u);
    EXPECT_EQ(s.at(0, 10), map_pixel(0));
    EXPECT_EQ(s.at(2, 30), rgb(kSpriteColor));

    // With every background off the margins show the backdrop and the sprite.
    s.reg16(kDispCnt, 0x1040);
    s.draw();
    EXPECT_EQ(s.at(-8, 10), rgb(kBackdrop));
    EXPECT_EQ(s.at(-2, 30), rgb(kSpriteColor));

    // One side only.
    g_ws_pillarbox = 0;
    g_ws_pillarbox_right = 1;
    s.reg16(kDispCnt, 0x1140);
    s.draw();
    EXPECT_EQ(s.at(-8, 10), map_pixel(-8));
    EXPECT_EQ(s.at(250, 10), 0u);
}

TEST(WideView, windows_never_reach_the_margin_rows) {
    WideScene s;
    g_ws_tilemap_provider = [](uint32_t, int, int, uint16_t*) { return 2; };
    g_ws_authored_margin_layers = 1;
    // WIN0 over the whole width from line 100 with a bottom edge past 160; inside it BG0 brightens to
    // white, outside it nothing takes effect.
    s.reg16(kDispCnt, 0x2100);
    s.reg16(kWin0H, 0 << 8 | 240);
    s.reg16(kWin0V, 100 << 8 | 200);
    s.reg16(kWinIn, 0x0021);
    s.reg16(kWinOut, 0x0001);
    s.reg16(kBldCnt, 0x0081);
    s.reg16(kBldY, 16);
    s.draw();
    EXPECT_EQ(s.at(10, 99), map_pixel(10));
    EXPECT_EQ(s.at(10, 100), 0xFFFFFFu);
    EXPECT_EQ(s.at(10, 159), 0xFFFFFFu);
    EXPECT_EQ(s.at(10, 160), map_pixel(10));
    EXPECT_EQ(s.at(10, 163), map_pixel(10));
    // Margin columns take the outside control.
    EXPECT_EQ(s.at(-5, 120), map_pixel(-5));
}

TEST(WideView, tilemap_provider_margins_follow_uniform_window_control) {
    WideScene s;
    g_ws_tilemap_provider = [](uint32_t, int, int, uint16_t*) { return 2; };
    s.reg16(kDispCnt, 0x2100);
    s.reg16(kWin0V, 0 << 8 | 160);
    s.reg16(kWinOut, 0x0000);
    // WIN0 over all native columns: every native column has WININ, so the margins use it too.
    s.reg16(kWin0H, 0 << 8 | 240);
    s.reg16(kWinIn, 0x0001);
    s.draw();
    EXPECT_EQ(s.at(-4, 50), map_pixel(-4));
    EXPECT_EQ(s.at(250, 50), map_pixel(250));
    // WIN0 over the left half only: the native columns differ, so the margins are black.
    s.reg16(kWin0H, 0 << 8 | 120);
    s.draw();
    EXPECT_EQ(s.at(-4, 50), 0u);
    EXPECT_EQ(s.at(250, 50), 0u);
    EXPECT_EQ(s.at(10, 50), map_pixel(10));
    EXPECT_EQ(s.at(200, 50), rgb(kBackdrop));
}

int mirror_x(uint32_t, int view_column, int, int* new_x) {
    // Margin columns show the native columns at the opposite edge.
    const int x = view_column - 8;
    if (x >= 0 && x < 240) return 0;
    *new_x = x < 0 ? x + 240 : x - 240;
    return 1;
}

int hide_bg0_left_half(uint32_t bg, int x, int, int*, int*) {
    return (bg == 0 && x < 120) ? -1 : 0;
}

TEST(WideView, position_providers_move_and_hide_text_pixels) {
    WideScene s;
    s.reg16(kBgCnt, 8 << 8 | 0x80);
    s.reg16(kBgHofs, 3);
    g_ws_bg_x_provider = mirror_x;
    s.draw();
    EXPECT_EQ(s.at(-8, 10), map_pixel(232 + 3));
    EXPECT_EQ(s.at(241, 10), map_pixel(1 + 3));
    EXPECT_EQ(s.at(50, 10), map_pixel(50 + 3));
    // The layer mask keeps the provider away from BG0.
    g_ws_bg_x_provider_layers = 0xE;
    s.draw();
    EXPECT_EQ(s.at(-8, 10), map_pixel(-8 + 3));

    g_ws_bg_x_provider = nullptr;
    g_ws_bg_xy_provider = hide_bg0_left_half;
    s.draw();
    EXPECT_EQ(s.at(-8, 10), rgb(kBackdrop));
    EXPECT_EQ(s.at(119, 10), rgb(kBackdrop));
    EXPECT_EQ(s.at(120, 10), map_pixel(123));
}

TEST(WideView, sprites_reach_into_the_margins) {
    WideScene s;
    s.reg16(kDispCnt, 0x1040);
    s.sprite(0, 250, 20);  // right margin is 16 columns: x 240-255
    s.sprite(1, 508, 40);  // x -4
    s.draw();
    EXPECT_EQ(s.at(250, 20), rgb(kSpriteColor));
    EXPECT_EQ(s.at(255, 27), rgb(kSpriteColor));
    EXPECT_EQ(s.at(-4, 40), rgb(kSpriteColor));
    EXPECT_EQ(s.at(3, 40), rgb(kSpriteColor));
    EXPECT_EQ(s.at(4, 40), rgb(kBackdrop));
    // Sprites never appear in margin rows.
    s.sprite(2, 20, 158);
    s.draw();
    EXPECT_EQ(s.at(20, 159), rgb(kSpriteColor));
    EXPECT_EQ(s.at(20, 160), 0u);

    g_ws_obj_native_clip = 1;
    s.draw();
    EXPECT_EQ(s.at(250, 20), rgb(kBackdrop));
    EXPECT_EQ(s.at(-4, 40), rgb(kBackdrop));
    EXPECT_EQ(s.at(3, 40), rgb(kSpriteColor));

    // The x providers place a sprite: the attribute provider first, then the raw-field provider.
    g_ws_obj_native_clip = 0;
    g_ws_obj_x_provider = [](uint32_t raw, int* x) {
        *x = static_cast<int>(raw) + 100;
        return 1;
    };
    s.draw();
    EXPECT_EQ(s.at(20 + 100, 159), rgb(kSpriteColor));
    g_ws_obj_attr_x_provider = [](uint32_t index, uint32_t, uint32_t, uint32_t, int* x) {
        *x = 200;
        return index == 2 ? 1 : 0;
    };
    s.draw();
    EXPECT_EQ(s.at(200, 159), rgb(kSpriteColor));
    EXPECT_EQ(s.at(120, 159), rgb(kBackdrop));
}

// A strip across the whole view on every row: entry j at native x j - 8.
std::vector<WsMarginStripEntry> g_strip;
const WsMarginStripEntry* test_strip(int, int* first_x, int* count, int) {
    *first_x = -8;
    *count = static_cast<int>(g_strip.size());
    return g_strip.data();
}

TEST(WideView, margin_strips_fill_margin_pixels_behind_equal_sprites) {
    WideScene s;
    s.reg16(kDispCnt, 0x1040);
    g_strip.assign(264, WsMarginStripEntry{kStripColor, 1, 5});
    g_strip[1] = {0x8000 | kStripColor, 1, 5};  // transparent: x -7
    g_strip[2] = {kStripColor, 4, 5};           // priority 4: x -6
    g_ws_obj_margin_provider = test_strip;
    s.sprite(5, 508, 60, 1);  // x -4, same rank as the strip (priority 1, order 5)
    s.draw();
    EXPECT_EQ(s.at(-8, 10), rgb(kStripColor));
    EXPECT_EQ(s.at(-7, 10), rgb(kBackdrop));
    EXPECT_EQ(s.at(-6, 10), rgb(kBackdrop));
    EXPECT_EQ(s.at(250, 10), rgb(kStripColor));
    EXPECT_EQ(s.at(-8, -2), 0u);              // margin rows stay black without authored content
    EXPECT_EQ(s.at(10, 10), rgb(kBackdrop));  // native columns of native rows are skipped
    EXPECT_EQ(s.at(-3, 61), rgb(kSpriteColor));

    // Invalid strips draw nothing; the pillarbox turns strips off.
    g_strip.assign(577, WsMarginStripEntry{kStripColor, 1, 5});
    s.draw();
    EXPECT_EQ(s.at(-8, 10), rgb(kBackdrop));
    g_strip.assign(264, WsMarginStripEntry{kStripColor, 1, 5});
    g_ws_pillarbox = 1;
    s.draw();
    EXPECT_EQ(s.at(-8, 10), rgb(kBackdrop));
}

TEST(WideView, affine_layers_repeat_into_the_margins_and_filter) {
    AffineScene s(2, 2, 0x2000);  // 128x128 map with wrap
    reset_hooks();
    s.ppu.set_view_margins(8, 8, 0, 0);
    std::vector<uint8_t> view(gba::kPpuFrameBufferBytes);
    s.ppu.render(view.data(), s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
    auto at = [&](int x, int y) {
        const uint8_t* p = view.data() + (static_cast<size_t>(y) * 256 + static_cast<size_t>(x + 8)) * 3;
        return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
    };
    EXPECT_EQ(at(-1, 5), AffineScene::column(127));
    EXPECT_EQ(at(-8, 5), AffineScene::column(120));
    EXPECT_EQ(at(245, 5), AffineScene::column(245));

    // Half-texel steps with the filter on: x 15 samples texel 7 (red 1) at fraction 128 next to
    // texel 8 (red 2): (128 x 256 x 1 + 128 x 256 x 2 + 0x8000) >> 16 = 2.
    s.params(2, 128, 0, 0, 256, 0, 0);
    g_ws_affine_filter_enabled = 1;
    g_ws_affine_filter_provider = [](uint32_t, int) { return 1; };
    s.ppu.render(view.data(), s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
    EXPECT_EQ(at(15, 5), rgb(bgr(2, 0, 0)));
    EXPECT_EQ(at(14, 5), rgb(bgr(1, 0, 0)));  // x 14: texel 7, fraction 0
    g_ws_affine_filter_enabled = 0;
    s.ppu.render(view.data(), s.dispcnt(), s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
    EXPECT_EQ(at(15, 5), rgb(bgr(1, 0, 0)));
    reset_hooks();
}

TEST(WideView, loading_a_state_with_margins_pillarboxes_unless_authored) {
    gba::GbaPpu source;
    corvex::debug::SnapshotWriter writer;
    source.serialize(writer);
    for (int authored : {0, 1}) {
        reset_hooks();
        g_ws_authored_margin_layers = authored;
        g_ws_pillarbox_left = 1;
        g_ws_pillarbox_right = 1;
        gba::GbaPpu ppu;
        ppu.set_view_margins(4, 4, 0, 0);
        corvex::debug::SnapshotReader reader(writer.buffer);
        ppu.deserialize(reader);
        EXPECT_EQ(g_ws_pillarbox, authored ? 0 : 1);
        EXPECT_EQ(g_ws_pillarbox_left, 0);
        EXPECT_EQ(g_ws_pillarbox_right, 0);
    }
    // Without margins the flags are left alone.
    reset_hooks();
    g_ws_pillarbox_left = 1;
    gba::GbaPpu ppu;
    corvex::debug::SnapshotReader reader(writer.buffer);
    ppu.deserialize(reader);
    EXPECT_EQ(g_ws_pillarbox_left, 1);
    EXPECT_EQ(g_ws_pillarbox, 0);
    reset_hooks();
}

}  // namespace

namespace {

// Providers that answer with wild values, so that the random-state test below reaches every branch.
uint32_t g_wild = 1;
int wild() {
    g_wild ^= g_wild << 13;
    g_wild ^= g_wild >> 17;
    g_wild ^= g_wild << 5;
    return static_cast<int>(g_wild % 1400) - 700;
}
std::vector<WsMarginStripEntry> g_wild_strip(600);

// Bytes with an inaccessible page right after the last one (or right before the first): any read or
// write past that edge faults in every build, not only under a sanitizer.
class GuardedBytes {
  public:
    GuardedBytes(size_t size, bool guard_after) : size_(size) {
        const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        const size_t body = (size + page - 1) / page * page;
        length_ = body + 2 * page;
        void* region = ::mmap(nullptr, length_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region == MAP_FAILED) std::abort();
        base_ = static_cast<uint8_t*>(region);
        ::mprotect(base_ + page, body, PROT_READ | PROT_WRITE);
        data_ = guard_after ? base_ + page + body - size : base_ + page;
    }
    ~GuardedBytes() { ::munmap(base_, length_); }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    uint8_t* data() { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t length_ = 0;
};

// One random state rendered whole and line by line, every memory and the frame in guarded bytes
// (guard after the end, or before the start).
void render_random_state(uint32_t seed, bool guard_after) {
    reset_hooks();
    g_wild = seed * 2654435761u | 1u;
    GuardedBytes io(0x60, guard_after), vram(0x18000, guard_after), oam(0x400, guard_after),
        palette(0x400, guard_after);
    for (GuardedBytes* bytes : {&io, &vram, &oam, &palette}) {
        for (size_t i = 0; i < bytes->size(); ++i) bytes->data()[i] = static_cast<uint8_t>(wild());
    }
    for (auto& e : g_wild_strip)
        e = {static_cast<uint16_t>(wild()), static_cast<uint8_t>(wild() & 7), static_cast<uint8_t>(wild())};
    if (seed % 2 == 0) {
        g_ws_tilemap_provider = [](uint32_t, int, int, uint16_t* entry) {
            *entry = static_cast<uint16_t>(wild());
            return wild() % 3;
        };
        g_ws_bg_xy_provider = [](uint32_t, int, int, int* x, int* y) {
            *x = wild();
            *y = wild();
            return wild() % 2;
        };
        g_ws_bg_x_provider = [](uint32_t, int, int, int* x) {
            *x = wild();
            return wild() % 2;
        };
        g_ws_affine_filter_enabled = 1;
        g_ws_affine_filter_provider = [](uint32_t, int) { return 1; };
        g_ws_obj_x_provider = [](uint32_t, int* x) {
            *x = wild();
            return 1;
        };
        g_ws_obj_margin_provider = [](int, int* first_x, int* count, int) -> const WsMarginStripEntry* {
            *first_x = wild();
            *count = 1 + (wild() + 700) % 600;
            return *count <= 576 ? g_wild_strip.data() : nullptr;
        };
        g_ws_authored_margin_layers = seed % 4 == 0;
    }
    const uint16_t dispcnt = static_cast<uint16_t>(wild() & 0xFF7F);
    gba::GbaPpu ppu;
    ppu.set_view_margins(static_cast<uint32_t>(wild() + 700) % 200, static_cast<uint32_t>(wild() + 700) % 200,
                         static_cast<uint32_t>(wild() + 700) % 400,
                         static_cast<uint32_t>(wild() + 700) % 400);
    GuardedBytes frame(static_cast<size_t>(ppu.view_width()) * ppu.view_height() * 3, guard_after);
    ppu.render(frame.data(), dispcnt, io.data(), vram.data(), oam.data(), palette.data());
    for (uint32_t line = 0; line < 160; ++line) {
        ppu.render_scanline(line, dispcnt, io.data(), vram.data(), oam.data(), palette.data());
    }
    reset_hooks();
}

// Random registers, memories and margins (seeds 1-16, fixed), with and without wild providers: no
// read or write may leave the memories or the view's frame. Each buffer sits against an
// inaccessible page, once at its end and once at its start, so a stray access kills the child
// process (which names the seed) instead of passing unnoticed.
TEST(WideViewDeathTest, random_states_stay_inside_the_memories_and_the_view) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            for (uint32_t seed = 1; seed <= 16; ++seed) {
                for (const bool guard_after : {true, false}) {
                    std::fprintf(stderr, "seed %u, guard %s\n", seed, guard_after ? "after" : "before");
                    render_random_state(seed, guard_after);
                }
            }
            std::fprintf(stderr, "all states rendered\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "all states rendered");
}

}  // namespace
