// The on-screen pad without a window: its layout and hit test, and its [Touch] settings file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/touch_config.h"
#include "host/touch_pad_layout.h"
#include "tests/platform/test_files.h"

namespace corvex {
namespace {

using kwy::testing::read_file;
using kwy::testing::TestDir;

// Checks the pad geometry and its settings text with plain values, without a window.
// compute_pad_layout() turns the drawable size, picture rectangle, insets and pixels per
// millimetre into button places, and pad_buttons_at() maps a point on that layout to key bits. The
// settings tests cover touch_config_text(), which rewrites a whole file's text, and the functions
// that load and save it in a folder. The landscape cases start from the input built here: a 1440
// pixel wide picture with 240 free on either side.
PadLayoutInput landscape_1080p() {
    PadLayoutInput in;
    in.drawable_w = 1920;
    in.drawable_h = 1080;
    in.game = OverlayRect{240, 0, 1440, 1080, 0};
    in.px_per_mm = 6.0f;
    return in;
}

// The tolerance absorbs float rounding in sizes that come from millimetres times density.
void expect_rect(const PadRect& r, float x, float y, float w, float h) {
    EXPECT_NEAR(r.x, x, 1e-3);
    EXPECT_NEAR(r.y, y, 1e-3);
    EXPECT_NEAR(r.w, w, 1e-3);
    EXPECT_NEAR(r.h, h, 1e-3);
}

TEST(HostTouchPadLayout, landscape_places_the_pad_beside_the_picture) {
    // At 6 pixels per millimetre the reach is 11.5 × 6 = 69. The D-pad is centred in the left
    // strip, 240 / 2 = 120. A and B lie around the right strip's centre, 1800,951, at 1.15 radii
    // across and 0.9 up or down: 1800 + 1.15 × 39 = 1844.85 and 951 - 0.9 × 39 = 915.9.
    const PadLayout l = compute_pad_layout(landscape_1080p());
    EXPECT_FLOAT_EQ(l.dpad_x, 120.0f);
    EXPECT_FLOAT_EQ(l.dpad_y, 951.0f);
    EXPECT_FLOAT_EQ(l.dpad_reach, 69.0f);
    EXPECT_FLOAT_EQ(l.dpad_arm, 54.0f);
    EXPECT_NEAR(l.a_x, 1844.85f, 1e-3);
    EXPECT_NEAR(l.a_y, 915.9f, 1e-3);
    EXPECT_NEAR(l.b_x, 1755.15f, 1e-3);
    EXPECT_NEAR(l.b_y, 986.1f, 1e-3);
    EXPECT_FLOAT_EQ(l.a_radius, 39.0f);
    expect_rect(l.select_rect, 876, 1029, 66, 27);
    expect_rect(l.start_rect, 978, 1029, 66, 27);
    expect_rect(l.l_rect, 24, 24, 108, 45);
    expect_rect(l.r_rect, 1788, 24, 108, 45);
    expect_rect(l.toggle_rect, 1854, 1027.44f, 48, 34.56f);

    // Without room beside the picture the pad sits at the edge margin.
    PadLayoutInput narrow = landscape_1080p();
    narrow.game = OverlayRect{0, 0, 1920, 1080, 0};
    const PadLayout n = compute_pad_layout(narrow);
    EXPECT_FLOAT_EQ(n.dpad_x, 24.0f + 69.0f);
    // 83.85 is half the width of the A and B cluster, 1.15 × 39 + 39, so A's right edge ends at
    // the 24 pixel margin.
    EXPECT_NEAR(n.a_x, 1920 - 24 - 83.85f + 1.15f * 39, 1e-3);
}

TEST(HostTouchPadLayout, portrait_scales_with_the_width_and_the_room) {
    PadLayoutInput in;
    in.drawable_w = 1080;
    in.drawable_h = 1920;
    in.game = OverlayRect{0, 0, 1080, 720, 0};
    in.px_per_mm = 16.0f;
    // 1080 / 16 = 67.5 mm is wide enough for full size, and 11.5 × 16 = 184. The shoulder buttons
    // start right at the picture's lower edge.
    const PadLayout wide = compute_pad_layout(in);
    EXPECT_FLOAT_EQ(wide.dpad_reach, 184.0f) << "u = 1";
    EXPECT_FLOAT_EQ(wide.l_rect.y, 720.0f);

    in.drawable_w = 640;  // 40 mm wide
    const PadLayout narrow = compute_pad_layout(in);
    EXPECT_NEAR(narrow.dpad_reach, 11.5f * 0.65f * 16.0f, 1e-3) << "never below 0.65";

    in.drawable_w = 1080;
    in.game.h = 1920 - 40 * 16;  // 40 mm below the picture: u = 40/50
    const PadLayout short_room = compute_pad_layout(in);
    EXPECT_NEAR(short_room.dpad_reach, 11.5f * 0.8f * 16.0f, 1e-3);
    // The room counts as room / 50, which meets the 0.65 floor at 32.5 mm. 30 mm would give 0.6,
    // so the room is ignored and full size returns.
    in.game.h = 1920 - 30 * 16;  // below 32.5 mm the room never shrinks the pad
    EXPECT_FLOAT_EQ(compute_pad_layout(in).dpad_reach, 184.0f);
}

TEST(HostTouchPadLayout, toggle_position_and_density_floor) {
    PadLayoutInput in = landscape_1080p();
    // The first inset is the left one. A toggle position of 0 is therefore held at x = 100, while
    // 1 on the other axis puts the button's lower edge at 1080, where no inset is set.
    in.insets[0] = 100;
    in.toggle_position_set = true;
    in.toggle_x = 0.0f;
    in.toggle_y = 1.0f;
    const PadLayout l = compute_pad_layout(in);
    expect_rect(l.toggle_rect, 100, 1080 - 34.56f, 48, 34.56f);  // kept inside the safe area

    in = landscape_1080p();
    in.px_per_mm = 0.0f;
    EXPECT_FLOAT_EQ(compute_pad_layout(in).dpad_reach, 11.5f) << "one pixel per millimetre";
}

TEST(HostTouchPadLayout, hit_test) {
    const PadLayout l = compute_pad_layout(landscape_1080p());
    // START ends at 978 + 66 = 1044 and the slop is 6 pixels here, so 1056 still hits. A and B
    // reach 1.3 × 39 = 50.7 pixels, and their centres are about 114 apart, so the two circles do
    // not overlap. The D-pad answers beyond its reach of 69, at 80 pixels, but no longer at 1.36
    // times the reach.
    const struct {
        float x, y;
        uint16_t keys;
    } cases[] = {
        {1056, 1040, kPadStart},  // 2 x slop right of START's right edge, inclusive
        {1057, 1040, 0},
        {150, 981, kPadDown},  // exactly diagonal: vertical
        {90, 921, kPadUp},
        {200, 951, kPadRight},
        {40, 955, kPadLeft},
        {125, 955, 0},  // dead zone
        {120 + 1.36f * 69, 951, 0},
        {1844.85f, 915.9f, kPadA},
        {1844.85f + 1.3f * 39 - 0.01f, 915.9f, kPadA},
        {1755.15f, 986.1f, kPadB},
        {30, 30, kPadL},
        {1890, 30, kPadR},
        {876 - 12, 1029, kPadSelect},
        {1878, 1044, 0},  // the toggle button is never a key
    };
    for (const auto& c : cases) EXPECT_EQ(pad_buttons_at(l, c.x, c.y, 6.0f), c.keys) << c.x << "," << c.y;
}

// Binary mode keeps the carriage returns and line feeds exactly as the test wrote them.
void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST(HostTouchConfig, the_section_moves_to_the_end_and_other_lines_stay) {
    // The two flags decide which lines are written: visibility_saved gives pad_visible,
    // toggle_position_set gives the toggle pair, and neither leaves a bare header. 0.123456789
    // comes out with six significant digits.
    TouchConfig shown;
    shown.visibility_saved = true;
    shown.pad_visible = true;
    TouchConfig dragged;
    dragged.toggle_position_set = true;
    dragged.toggle_x = 0.5f;
    dragged.toggle_y = 0.123456789f;
    const struct {
        const char* name;
        std::string old_text;
        TouchConfig config;
        std::string text;
    } cases[] = {
        {"missing file", "", TouchConfig{}, "[Touch]\n"},
        {"only the touch section", "[Touch]\npad_visible = 0\n", shown, "[Touch]\npad_visible = 1\n"},
        {"other sections kept, CRs dropped", "[Display]\r\nvsync = 1\r\n\r\n[Touch]\ntoggle_x = 3\n  [KeyMap]\nA = X\n\n\n",
         shown, "[Display]\nvsync = 1\n\n  [KeyMap]\nA = X\n\n[Touch]\npad_visible = 1\n"},
        {"blank-looking lines stay at the end", "[Display]\n \n", dragged,
         "[Display]\n \n\n[Touch]\ntoggle_x = 0.5\ntoggle_y = 0.123457\n"},
        {"lower-case header is not the writer's", "[touch]\npad_visible = 0\n", shown,
         "[touch]\npad_visible = 0\n\n[Touch]\npad_visible = 1\n"},
        {"no final line feed", "[Display]\nvsync = 1", TouchConfig{}, "[Display]\nvsync = 1\n\n[Touch]\n"},
    };
    // The old [Touch] section ends at the next header, even an indented one. Empty lines at the
    // end are cut before one separating line is added, but a line holding a space is content and
    // stays.
    for (const auto& c : cases) EXPECT_EQ(touch_config_text(c.old_text, c.config), c.text) << c.name;
}

TEST(HostTouchConfig, reading_clamps_and_follows_the_touch_switch) {
    TestDir dir;
    write_file(dir.path() / "config.ini",
               "[Display]\npad_visible = 1\n[touch]\npad_visible = abc\ntoggle_x = 1.7\ntoggle_y = -2\n"
               "[Touch]\ntoggle_y = 0.25 # comment\n");
    TouchConfig c;
    // Set beforehand so that false has to come from the file: abc reads as off and still counts as
    // a saved choice. The reader, unlike the writer, accepts [touch], and the later 0.25 replaces
    // the -2.
    c.pad_visible = true;
    read_touch_config(dir.path().string(), true, c);
    EXPECT_FALSE(c.pad_visible);
    EXPECT_TRUE(c.visibility_saved);
    EXPECT_TRUE(c.toggle_position_set);
    EXPECT_FLOAT_EQ(c.toggle_x, 1.0f);
    EXPECT_FLOAT_EQ(c.toggle_y, 0.25f);

    write_file(dir.path() / "config.ini", "[Touch]\npad_visible = 1\n");
    TouchConfig off;
    read_touch_config(dir.path().string(), false, off);
    EXPECT_FALSE(off.pad_visible) << "without touch controls the pad stays hidden";
    // The saved choice is noted even though its value is not applied.
    EXPECT_TRUE(off.visibility_saved);
    TouchConfig on;
    read_touch_config(dir.path().string(), true, on);
    EXPECT_TRUE(on.pad_visible);
}

TEST(HostTouchConfig, saving_goes_through_a_temporary_file_and_spares_an_unreadable_one) {
    TestDir dir;
    write_file(dir.path() / "config.ini", "[Display]\nvsync = 1\n[Touch]\npad_visible = 1\n");
    TouchConfig c;
    c.visibility_saved = true;
    save_touch_config_file(dir.path().string(), c);
    EXPECT_EQ(read_file(dir.path() / "config.ini"), "[Display]\nvsync = 1\n\n[Touch]\npad_visible = 0\n");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.ini.tmp"));

    TestDir other;
    // A directory of that name stands in for a file that cannot be read. Saving must then give up,
    // since writing without the old text would lose the other sections.
    std::filesystem::create_directory(other.path() / "config.ini");  // permission bits do not stop root
    save_touch_config_file(other.path().string(), c);
    EXPECT_TRUE(std::filesystem::is_directory(other.path() / "config.ini"));
    EXPECT_TRUE(std::filesystem::is_empty(other.path() / "config.ini"));

    save_touch_config_file("", c);  // no folder: nothing
}

}  // namespace
}  // namespace corvex
