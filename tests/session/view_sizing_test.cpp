// View sizing: the size arithmetic as a table, and the step applied to a session of the stand-in game
// through a window stand-in that reports a drawable size.

#include "runtime/session/view_sizing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gba/ppu/wide_view.h"
#include "platform/thread.h"
#include "runtime/memory_bridge.h"
#include "runtime/session/session.h"
#include "tests/session/session_folder.h"

namespace {

using corvex::DrawableArea;
using corvex::RunOptions;
using corvex::ViewSize;

// Builds options holding only the size limits, the rest value-initialised. The two width caps are
// independent: the resize table keeps the first at 240 and still expects 284 columns, so only the
// second bounds a resize-driven view. A height cap of 0 leaves the view at 160 rows.
RunOptions limits(uint16_t max_view_width, uint16_t max_resize_view_width, uint16_t max_view_height,
                  float mm_per_guest_pixel = 0.0f) {
    RunOptions o{};
    o.max_view_width = max_view_width;
    o.max_resize_view_width = max_resize_view_width;
    o.max_view_height = max_view_height;
    o.mm_per_guest_pixel = mm_per_guest_pixel;
    return o;
}

// One row of the resize table. left and right are the columns added on each side of the native
// 240, so in every row they sum to expected.width - 240; added rows have no such split.
struct ResizeCase {
    const char* name;
    DrawableArea area;
    RunOptions options;
    // Chooses sizing by physical pixel size over sizing by aspect; the rows that set it also give
    // the area a px-per-mm value and the limits a non-zero mm_per_guest_pixel.
    bool density;
    // Forces 240x160 even where the window and limits would allow more: the row that sets it uses
    // the 1920x1080 area that otherwise gives 284 columns.
    bool native_view;
    ViewSize expected;
    uint32_t left;
    uint32_t right;
};

TEST(view_sizing, resize_driven_sizes) {
    const std::vector<ResizeCase> cases = {
        // (1920 x 160 + 540) / 1080 = 284 columns.
        {"wide window by aspect", {1920, 1080}, limits(240, 576, 0), false, false, {284, 160}, 22, 22},
        {"aspect capped by the game", {1920, 1080}, limits(240, 260, 0), false, false, {260, 160}, 10, 10},
        {"a cap above 576 counts as 576", {4000, 1000}, limits(240, 900, 0), false, false, {576, 160}, 168, 168},
        {"odd extra column goes right", {1460, 960}, limits(240, 576, 0), false, false, {243, 160}, 1, 2},
        // (1920 x 240 + 540) / 1080 = 427 rows, capped by the game's 400.
        {"portrait grows the height", {1080, 1920}, limits(240, 576, 400), false, false, {240, 400}, 0, 0},
        {"portrait without taller views", {1080, 1920}, limits(240, 576, 0), false, false, {240, 160}, 0, 0},
        {"exactly 3:2 tries the height", {480, 320}, limits(240, 576, 400), false, false, {240, 160}, 0, 0},
        {"the policy's native view", {1920, 1080}, limits(240, 576, 400), false, true, {240, 160}, 0, 0},
        {"empty drawable", {0, 1080}, limits(240, 576, 400), false, false, {240, 160}, 0, 0},
        // Scale min(8, 6.75, max(3.78 x 0.3, 1920 / 576, 1080 / 864)) = 3.33: 576 x 324.
        {"density capped by the widest view", {1920, 1080, 3.78f}, limits(240, 576, 864, 0.3f), true, false,
         {576, 324}, 168, 168},
        // Scale min(8, 6.75, max(3.78 x 1.5 = 5.67, 1.25, 1.67)) = 5.67: 339 x 190.
        {"density at the physical size", {1920, 1080, 3.78f}, limits(240, 400, 200, 1.5f), true, false,
         {339, 190}, 49, 50},
        // Below one host pixel per guest pixel: scale min(0.83, 0.625, 1.13) = 0.625, 320 x 160.
        {"density of a tiny window", {200, 100, 3.78f}, limits(240, 576, 864, 0.3f), true, false, {320, 160}, 40,
         40},
    };
    for (const ResizeCase& c : cases) {
        // Both margins are checked besides the size because an odd surplus splits unevenly: 243 -
        // 240 = 3 gives 1 left and 2 right, 339 - 240 = 99 gives 49 and 50.
        const ViewSize view = corvex::resize_driven_view(c.area, c.options, c.density, 1.0f, c.native_view);
        EXPECT_EQ(view.width, c.expected.width) << c.name;
        EXPECT_EQ(view.height, c.expected.height) << c.name;
        EXPECT_EQ(view.left(), c.left) << c.name;
        EXPECT_EQ(view.right(), c.right) << c.name;
    }
}

TEST(view_sizing, fixed_views) {
    struct Case {
        int mode;
        uint16_t max_view_width;
        uint32_t width;
    };
    // Mode 1 asks for 285 columns, cut to the game's maximum but never below 240: a maximum of 260
    // gives 260, 1000 gives 285, and 0 gives 240. Mode 0 stays at 240 even with room for 400.
    for (const Case& c : std::vector<Case>{
             {1, 400, 285}, {1, 260, 260}, {1, 240, 240}, {1, 0, 240}, {1, 1000, 285}, {0, 400, 240}}) {
        const ViewSize view = corvex::fixed_view(c.mode, limits(c.max_view_width, 0, 0));
        EXPECT_EQ(view.width, c.width) << "mode " << c.mode << " max " << c.max_view_width;
        EXPECT_EQ(view.height, 160u);
    }
}

// A window that reports a drawable size and accepts every surface.
class SizedWindow final : public corvex::ServicedWindow {
  public:
    bool is_open() const override { return true; }
    corvex::HostPumpResult pump() override { return {}; }
    bool wait_for_foreground() override { return true; }
    // Reads the fields at each call, so a test imitates a user resizing the window just by
    // assigning width or height between two steps.
    bool drawable_size(int* w, int* h) const override {
        *w = width;
        *h = height;
        return true;
    }
    // 96 pixels per inch: 96 / 25.4 = 3.78 per millimetre, the density the table rows use.
    float px_per_mm() const override { return 3.7795277f; }
    // Counts every call, so a test can tell that no surface change was requested from one that
    // asked for the same width again.
    bool set_surface_size(int w, int) override {
        ++surface_changes;
        surface_width = w;
        return true;
    }
    void set_view_margins(uint32_t left, uint32_t, uint32_t, uint32_t) override { margin_left = left; }
    void set_resize_driven_view(bool) override {}
    void set_presentation_anchor_top(bool) override {}

    int width = 1920;
    int height = 1080;
    int surface_changes = 0;
    int surface_width = 0;
    uint32_t margin_left = 0;
};

// Filled by the capture-free lambdas a test installs as hooks. They outlive a single test, so a
// test zeroes a counter before relying on it.
uint32_t g_announced_left = 0;
int g_announcements = 0;
int g_frame_starts = 0;

class view_sizing_session : public kwy_test::SessionFolder {
  protected:
    void play(const std::vector<std::string>& extra, const std::function<void(corvex::Session&)>& body) {
        std::string error;
        ASSERT_TRUE(corvex::platform::run_with_stack(
            [&] {
                corvex::Session s(options);
                std::vector<std::string> words = {(dir / "KWYRecomp").string(), "--bios", "bios.bin", "--rom",
                                                  "game.gba", "--window"};
                words.insert(words.end(), extra.begin(), extra.end());
                std::vector<char*> argv;
                // Takes pointers into the strings, so words must be complete by now: a later
                // insertion could reallocate the vector and leave argv dangling.
                for (std::string& w : words) argv.push_back(w.data());
                ::testing::internal::CaptureStdout();
                ::testing::internal::CaptureStderr();
                const bool started = corvex::start_session(s, static_cast<int>(argv.size()), argv.data());
                if (started) {
                    // Attached only after start-up succeeded. The window belongs to the fixture,
                    // so it outlives the session and its counters can still be read after play.
                    s.serviced_window = &window;
                    body(s);
                    corvex::shut_down(s);
                }
                ::testing::internal::GetCapturedStdout();
                // Collected after shut_down, so err also holds what shutdown prints.
                err = ::testing::internal::GetCapturedStderr();
                // The session dies with this lambda, so the process-wide bus and PPU pointers are
                // cleared before anything else can use them.
                corvex::set_active_bus(nullptr);
                corvex::set_active_ppu(nullptr);
                // Comes last because a fatal assertion returns from the lambda at once; placed
                // earlier, it would leave the output captured and the active pointers set.
                ASSERT_TRUE(started) << err;
            },
            corvex::platform::kGuestStackBytes, &error))
            << error;
        corvex::set_dispatch_tables(&corvex::kGeneratedDispatchTables);
        // These globals survive the session; zeroing them keeps one test's wide view from leaking
        // into the next.
        g_ws_view_width = g_ws_extra_left = g_ws_extra_right = g_ws_extra = g_ws_active = 0;
    }

    SizedWindow window;
    std::string err;
};

// The command-line switch alone is not enough without the game's opt-in. Choosing mode 1 then
// still yields 240 columns, so the step reports no change, yet it must consume the changed flag.
TEST_F(view_sizing_session, this_games_options_keep_the_native_view) {
    play({"--resize-view"}, [&](corvex::Session& s) {
        EXPECT_FALSE(s.resize_driven_view) << "the game has not opted in";
        EXPECT_FALSE(corvex::size_view(s));
        s.menu.view_mode = 1;
        s.menu.view_mode_changed = true;
        EXPECT_FALSE(corvex::size_view(s));
        EXPECT_FALSE(s.menu.view_mode_changed);
        EXPECT_EQ(s.ppu->view_width(), 240u);
        EXPECT_EQ(s.ppu->view_height(), 160u);
    });
    EXPECT_EQ(window.surface_changes, 0);
}

// Drives one session through three views: 284 columns from the window's shape, 240 after it
// narrows, then the fixed 285. The repeated call in between must do nothing.
TEST_F(view_sizing_session, applies_a_new_view_once) {
    // Leaves room for the full 285 columns of fixed mode 1 in the last step.
    options.max_view_width = 400;
    options.max_resize_view_width = 576;
    options.resize_view_opt_in = true;
    options.on_extended_view = [](uint32_t left, uint32_t) {
        g_announced_left = left;
        ++g_announcements;
    };
    options.on_frame_start = [](const corvex::FrameStartInfo*) { ++g_frame_starts; };
    g_announcements = 0;
    play({"--resize-view"}, [&](corvex::Session& s) {
        ASSERT_TRUE(s.resize_driven_view);
        s.args.quiet = false;  // a window session is quiet; the line is wanted here
        // Reset inside the body so that frame starts during start-up are not counted, only those
        // caused by size_view.
        g_frame_starts = 0;
        EXPECT_TRUE(corvex::size_view(s));
        EXPECT_EQ(s.ppu->view_width(), 284u);
        EXPECT_EQ(s.ppu->margin_left, 22u);
        EXPECT_EQ(window.surface_width, 284);
        EXPECT_EQ(window.margin_left, 22u);
        // Three bytes per pixel at the new size: 284 x 160 x 3 = 136320.
        EXPECT_EQ(s.frame.size(), size_t{284} * 160 * 3);
        EXPECT_EQ(s.args.view_width, 284);
        EXPECT_EQ(g_ws_view_width, 284);
        EXPECT_EQ(g_ws_active, 1);
        EXPECT_EQ(g_frame_starts, 1);
        EXPECT_FALSE(corvex::size_view(s)) << "nothing changed";

        window.width = 1600;  // (1600 x 160 + 540) / 1080 = 237 columns: back to 240
        EXPECT_TRUE(corvex::size_view(s));
        EXPECT_EQ(s.ppu->view_width(), 240u);
        EXPECT_EQ(g_ws_active, 0);

        // Picking a fixed mode ends resize-driven sizing, so the 1600-wide window no longer
        // matters.
        s.menu.view_mode = 1;
        s.menu.view_mode_changed = true;
        EXPECT_TRUE(corvex::size_view(s));
        EXPECT_FALSE(s.resize_driven_view);
        EXPECT_EQ(s.ppu->view_width(), 285u);
        // One frame start per applied view; the call that changed nothing added none.
        EXPECT_EQ(g_frame_starts, 3);
    });
    // The count matters most here: 285 columns also have a left margin of 22, so the margin alone
    // would not reveal a second announcement.
    EXPECT_EQ(g_announcements, 1) << "the extended view is announced once";
    EXPECT_EQ(g_announced_left, 22u);
    EXPECT_NE(err.find("[corvex:runtime] resize-driven view: drawable=1920x1080 logical=284x160 margins=22/22\n"),
              std::string::npos)
        << err;
}

}  // namespace
