/*
 * Draws the settings menu into plain 32-bit pixel buffers and reads single pixels or small bands
 * back. Each test opens a menu over the same three items and renders it onto a buffer that starts
 * white, so a dimmed pixel, a panel pixel and an untouched one can be told apart. Drawing also
 * changes the menu, because the status message counts down with each draw. The coordinates follow
 * from a layout whose measures are multiplied by a whole factor taken from the buffer height.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/runtime_ui_render.h"

namespace {

// Lets the smart pointer call the C destroy function, so a menu is released even when a failed
// assertion leaves the test early.
struct MenuDeleter {
    void operator()(RecompRuntimeUi* ui) const { recomp_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<RecompRuntimeUi, MenuDeleter>;

constexpr uint32_t kAccent = 0xFF766CF0;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// Every item reads as 1, which the toggle shows as "On".
int get_value(void*, const RecompRuntimeUiItem*, int* out) {
    *out = 1;
    return 1;
}

// The second column is the section. Two items share "Alpha", so the menu has two sections, and the
// toggle is the first row of section 0.
const RecompRuntimeUiItem kItems[] = {
    {"a.toggle", "Alpha", "Toggle", "Help of the toggle", RECOMP_RUNTIME_UI_ITEM_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"a.level", "Alpha", "Level", nullptr, RECOMP_RUNTIME_UI_ITEM_RANGE, 0, 10, 1, nullptr, 0, nullptr},
    {"b.go", "Beta", "Go", nullptr, RECOMP_RUNTIME_UI_ITEM_ACTION, 0, 0, 0, nullptr, 0, nullptr},
};

// Fields not set here stay zero or null. A null title makes the menu show "Settings".
Menu open_menu(const char* title, const char* subtitle = nullptr) {
    RecompRuntimeUiDesc desc{};
    desc.title = title;
    desc.subtitle = subtitle;
    desc.items = kItems;
    desc.item_count = 3;
    desc.get_value = get_value;
    desc.theme = "gba";
    Menu ui(recomp_runtime_ui_create(&desc));
    recomp_runtime_ui_open(ui.get());
    return ui;
}

struct Buffer {
    int width, height;
    std::vector<uint32_t> pixels;
    Buffer(int w, int h) : width(w), height(h), pixels(size_t(w) * h, kWhite) {}
    uint32_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
    // The last argument is the stride in bytes, here with no padding between rows.
    void render(RecompRuntimeUi* ui) { recomp_runtime_ui_render_argb8888(ui, pixels.data(), width, height, width * 4); }
    // Pixels of a horizontal band that are neither the panel nor the highlight behind the text.
    int marks(int x0, int x1, int y0, int y1, uint32_t background) const {
        // The ranges are half-open, so x1 and y1 can be given as the edge just past the text.
        int n = 0;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) n += at(x, y) != background;
        }
        return n;
    }
};

TEST(HostMenuArgb, dims_the_picture_and_draws_the_bordered_panel) {
    Menu ui = open_menu(nullptr);
    Buffer b(240, 160);
    b.render(ui.get());
    // White dims from 255 to 0x7D, which is 125.
    EXPECT_EQ(b.at(0, 0), 0xFF7D7D7Du);
    EXPECT_EQ(b.at(239, 159), 0xFF7D7D7Du);
    EXPECT_EQ(b.at(6, 6), kAccent);
    // The far corner is inclusive: 6 + 228 - 1 = 233 across and 160 - 6 - 1 = 153 down.
    EXPECT_EQ(b.at(233, 153), kAccent);  // f = 1, a 228-pixel panel from x = 6
    EXPECT_EQ(b.at(234, 100), 0xFF7D7D7Du);
    EXPECT_EQ(b.at(8, 8), 0xFF1D1B2Fu);
    // The title "Settings" stands in the accent colour at (14, 14).
    EXPECT_GT(b.marks(14, 14 + 8 * 6, 14, 21, 0xFF1D1B2F), 0);
}

TEST(HostMenuArgb, scales_by_whole_multiples_of_224_lines) {
    Menu ui = open_menu("Title");
    // 448 / 224 = 2, so the margin of 6 becomes 12, the width of 228 becomes 456 and the border is
    // two pixels thick. The 160-line buffers are below one multiple and use 1.
    Buffer b(480, 448);
    b.render(ui.get());
    EXPECT_EQ(b.at(12, 12), kAccent);
    EXPECT_EQ(b.at(13, 13), kAccent);
    EXPECT_EQ(b.at(14, 14), 0xFF1D1B2Fu);
    EXPECT_EQ(b.at(11, 40), 0xFF7D7D7Du);
    EXPECT_EQ(b.at(12 + 456 - 1, 40), kAccent);
    EXPECT_EQ(b.at(12 + 456, 40), 0xFF7D7D7Du);
}

TEST(HostMenuArgb, rows_show_sections_then_items_with_values_and_the_footer) {
    Menu ui = open_menu("Title", "Sub");
    Buffer top(240, 160);
    top.render(ui.get());
    const uint32_t highlight = 0xFF292545;
    EXPECT_EQ(top.at(10, 36), highlight);  // the current section's row from y = 35
    EXPECT_GT(top.marks(14, 100, 38, 45, highlight), 0);
    // Rows are 15 pixels apart: the first row's text starts at y = 38 and the second's at 53, each
    // 7 pixels high.
    EXPECT_GT(top.marks(14, 100, 53, 60, 0xFF1D1B2F), 0);  // the second section's name
    EXPECT_GT(top.marks(14, 226, 160 - 31, 160 - 24, 0xFF1D1B2F), 0);  // footer hint

    recomp_runtime_ui_enter_section(ui.get(), 0);
    // A fresh buffer, since drawing again over the first would dim its already dimmed picture
    // further.
    Buffer inside(240, 160);
    inside.render(ui.get());
    // "On" right-aligned against x = 226 in the accent colour on the current row.
    int accent = 0;
    for (int y = 38; y < 45; ++y) {
        for (int x = 200; x < 226; ++x) accent += inside.at(x, y) == kAccent;
    }
    EXPECT_GT(accent, 0);
}

TEST(HostMenuArgb, status_counts_down_one_frame_per_draw) {
    Menu ui = open_menu("Title");
    ui->status_frames = 2;
    std::snprintf(ui->status_text, sizeof ui->status_text, "Saved");
    Buffer b(240, 160);
    b.render(ui.get());
    EXPECT_EQ(ui->status_frames, 1);
    // Three draws from a count of 2 give 1, 0 and 0, so the counter stops at zero.
    b.render(ui.get());
    b.render(ui.get());
    EXPECT_EQ(ui->status_frames, 0);
}

TEST(HostMenuArgb, refuses_bad_arguments_and_a_closed_menu) {
    Menu ui = open_menu("Title");
    Buffer b(240, 160);
    // One byte less than a row of 240 pixels needs. None of these calls may touch the buffer, so
    // the white checks at the end cover them all together with the closed menu.
    recomp_runtime_ui_render_argb8888(ui.get(), b.pixels.data(), 240, 160, 4 * 240 - 1);
    recomp_runtime_ui_render_argb8888(ui.get(), b.pixels.data(), 0, 160, 0);
    recomp_runtime_ui_render_argb8888(ui.get(), nullptr, 240, 160, 960);
    recomp_runtime_ui_render_argb8888(nullptr, b.pixels.data(), 240, 160, 960);
    recomp_runtime_ui_close(ui.get());
    b.render(ui.get());
    EXPECT_EQ(b.at(0, 0), kWhite);
    EXPECT_EQ(b.at(8, 8), kWhite);
}

TEST(HostMenuArgb, high_bytes_are_skipped_and_lower_case_draws_as_upper_case) {
    Buffer upper(240, 160), lower(240, 160), accented(240, 160);
    // The literal is split because B and C are hex digits and would otherwise be read as part of
    // the \xA9 escape.
    Menu a = open_menu("ABC"), b = open_menu("abc"), c = open_menu("A\xC3\xA9" "BC");
    upper.render(a.get());
    lower.render(b.get());
    accented.render(c.get());
    EXPECT_EQ(upper.pixels, lower.pixels);
    // The two bytes of "é" draw nothing and take no room: "ABC" again.
    EXPECT_EQ(upper.pixels, accented.pixels);
}

TEST(HostMenuArgb, honours_the_stride) {
    Menu ui = open_menu("Title");
    // Each row has 256 - 240 = 16 words of padding. Index 240 is the first of them, and 256 * 6 +
    // 6 is the panel corner at (6, 6).
    const int stride_words = 256;
    std::vector<uint32_t> pixels(size_t(stride_words) * 160, kWhite);
    recomp_runtime_ui_render_argb8888(ui.get(), pixels.data(), 240, 160, stride_words * 4);
    EXPECT_EQ(pixels[0], 0xFF7D7D7Du);
    EXPECT_EQ(pixels[240], kWhite);  // the padding after each row is left alone
    EXPECT_EQ(pixels[size_t(stride_words) * 6 + 6], kAccent);
}

}  // namespace
