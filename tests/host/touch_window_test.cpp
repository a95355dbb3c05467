// Touch input on the game window in a private X server (software renderer for exact pixels): the
// configuration line, the pad drawn over the picture, the performance readout, and finger and mouse
// events pushed into SDL's queue reaching the pad, the toggle button, the touch hub and the menu.

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_window.h"
#include "host/runtime_ui.h"
#include "host/touch_hub.h"
#include "tests/platform/test_files.h"
#include "tests/support/xvfb_display.h"

namespace corvex {
namespace {

using kwy::testing::read_file;
using kwy::testing::TestDir;
using test::XWindowShot;

constexpr SDL_TouchID kTouchDevice = 77;

// A one-item settings menu, so the gestures that open the menu have one to open.
struct OneItemMenu {
    RecompRuntimeUiItem item{};
    RecompRuntimeUi* ui = nullptr;
    OneItemMenu() {
        item.key = "k";
        item.section = "Only";
        item.label = "k";
        item.type = RECOMP_RUNTIME_UI_ITEM_TOGGLE;
        item.max = 1;
        RecompRuntimeUiDesc d{};
        d.items = &item;
        d.item_count = 1;
        d.get_value = [](void*, const RecompRuntimeUiItem*, int* out) {
            *out = 0;
            return 1;
        };
        ui = recomp_runtime_ui_create(&d);
    }
    ~OneItemMenu() { recomp_runtime_ui_destroy(ui); }
    bool open() const { return recomp_runtime_ui_is_open(ui) != 0; }
};

class HostTouchWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(test::xvfb_display().empty()) << "Xvfb did not start";
        ::setenv("SDL_RENDER_DRIVER", "software", 1);
        TouchHub::instance().reset_for_tests();
    }
    void TearDown() override {
        window_.set_runtime_ui(nullptr);
        window_.close();
        ::unsetenv("CORVEX_TOUCH_CONTROLS");
        ::unsetenv("CORVEX_TOUCH_DPI");
    }

    // A 720x480 window with touch controls at 6 px/mm and `config` as config.ini.
    void open_touch_window(const std::string& config, bool game_policy = false, bool mouse_as_touch = false) {
        ::setenv("CORVEX_TOUCH_CONTROLS", "1", 1);
        ::setenv("CORVEX_TOUCH_DPI", "152.4", 1);
        write_config(config);
        ASSERT_TRUE(window_.open(3, 240, 160, "touch"));
        window_.configure_touch(game_policy, 0, -1, mouse_as_touch);
        window_.set_touch_config_dir(dir_.path().c_str());
        present_white();
        for (int i = 0; i < 3; ++i) window_.pump();
    }
    void write_config(const std::string& text) {
        std::ofstream out(dir_.path() / "config.ini", std::ios::binary);
        out << text;
    }
    void present_white() {
        const std::vector<unsigned char> white(240 * 160 * 3, 255);
        window_.present(white.data());
    }
    static XWindowShot shot() {
        XWindowShot s;
        EXPECT_TRUE(test::x_window_shot(&s));
        return s;
    }
    HostPumpResult finger(Uint32 type, SDL_FingerID id, float x, float y) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.touchId = kTouchDevice;
        e.tfinger.fingerId = id;
        e.tfinger.x = x / 720.0f;
        e.tfinger.y = y / 480.0f;
        SDL_PushEvent(&e);
        return window_.pump();
    }

    TestDir dir_;
    HostWindow window_;
};

void expect_rgb_near(uint32_t rgb, int r, int g, int b, const char* where) {
    EXPECT_NEAR(test::red_of(rgb), r, 3) << where;
    EXPECT_NEAR(test::green_of(rgb), g, 3) << where;
    EXPECT_NEAR(test::blue_of(rgb), b, 3) << where;
}

TEST_F(HostTouchWindow, configuration_line_names_the_defaults) {
    ASSERT_TRUE(window_.open(3, 240, 160, "touch"));
    ::testing::internal::CaptureStderr();
    window_.configure_touch(false, 0, -1, false);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("host_window: touch policy=none claims=0x0 pad=hidden(default) emulation=off px_per_mm=3.78 "
                       "insets=0,0,0,0\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(window_.touch_pad_visible());
    EXPECT_EQ(TouchHub::instance().gesture_config().long_press_ms, 650u);
}

TEST_F(HostTouchWindow, the_pad_is_drawn_over_the_picture) {
    open_touch_window("[Touch]\npad_visible = 1\n");
    EXPECT_TRUE(window_.touch_pad_visible());
    present_white();
    const XWindowShot s = shot();
    ASSERT_EQ(s.width, 720);
    // The D-pad's base fill (0x961C100C) once over white in an arm, twice where the arms cross.
    expect_rgb_near(s.at(93, 301), 112, 114, 121, "vertical arm");
    expect_rgb_near(s.at(93, 351), 53, 56, 66, "centre");
    EXPECT_EQ(s.at(360, 100), 0xFFFFFFu) << "the picture away from the pad";
}

TEST_F(HostTouchWindow, the_performance_readout_sits_in_the_corner) {
    open_touch_window("");
    window_.set_perf_overlay_hotkey(true);
    SDL_Event f10{};
    f10.type = SDL_KEYDOWN;
    f10.key.keysym.sym = SDLK_F10;
    f10.key.keysym.scancode = SDL_SCANCODE_F10;
    SDL_PushEvent(&f10);
    window_.pump();
    ASSERT_TRUE(window_.perf_overlay());
    present_white();
    expect_rgb_near(shot().at(8, 8), 85, 85, 85, "readout background");
}

TEST_F(HostTouchWindow, fingers_press_pad_keys_and_the_toggle_button) {
    open_touch_window("[Touch]\npad_visible = 1\n", true);
    // A at (657, 315.9): the cluster sits at the edge margin, A 1.15 radii right of it.
    EXPECT_EQ(finger(SDL_FINGERDOWN, 1, 657, 316).keyinput, 0x3FE);
    EXPECT_EQ(finger(SDL_FINGERMOTION, 1, 567, 386).keyinput, 0x3FD) << "slid onto B";
    EXPECT_EQ(finger(SDL_FINGERMOTION, 1, 612, 351).keyinput, 0x3FF) << "between the buttons";
    EXPECT_EQ(finger(SDL_FINGERUP, 1, 612, 351).keyinput, 0x3FF);

    // A tap on the toggle button (centre 678, 444.72) hides the pad and saves it.
    finger(SDL_FINGERDOWN, 2, 678, 445);
    finger(SDL_FINGERUP, 2, 679, 445);
    EXPECT_FALSE(window_.touch_pad_visible());
    EXPECT_EQ(read_file(dir_.path() / "config.ini"), "[Touch]\npad_visible = 0\n");
    EXPECT_EQ(finger(SDL_FINGERDOWN, 3, 657, 316).keyinput, 0x3FF) << "a hidden pad presses nothing";
    finger(SDL_FINGERUP, 3, 657, 316);

    // Dragged more than 2.5 mm, the toggle button moves and its place is saved on release.
    finger(SDL_FINGERDOWN, 4, 678, 445);
    finger(SDL_FINGERMOTION, 4, 500, 300);
    finger(SDL_FINGERUP, 4, 360, 240);
    EXPECT_FALSE(window_.touch_pad_visible());
    const std::string saved = read_file(dir_.path() / "config.ini");
    EXPECT_EQ(saved.rfind("[Touch]\npad_visible = 0\ntoggle_x = 0.5\ntoggle_y = 0.49", 0), 0u) << saved;
}

TEST_F(HostTouchWindow, touches_off_the_pad_reach_the_hub) {
    open_touch_window("[Touch]\npad_visible = 1\n", true);
    finger(SDL_FINGERDOWN, 0x80000005, 360, 120);
    finger(SDL_FINGERUP, 0x80000005, 360, 120);
    const TouchDrainResult d = TouchHub::instance().drain(9, 0);
    ASSERT_EQ(d.events.size(), 2u);
    EXPECT_EQ(d.events[0].pointer, 5) << "the low 31 bits of the finger id";
    EXPECT_EQ(d.events[0].source, TouchSource::Finger);
    EXPECT_FLOAT_EQ(d.events[0].vx, 120.0f);
    EXPECT_FLOAT_EQ(d.events[0].vy, 40.0f);
    EXPECT_TRUE(d.events[0].in_view);
    ASSERT_EQ(d.gestures.size(), 1u);
    EXPECT_EQ(d.gestures[0].kind, GestureKind::Tap);
}

TEST_F(HostTouchWindow, menu_gestures_open_the_menu_and_guard_their_touches) {
    open_touch_window("", false, true);
    OneItemMenu menu;
    window_.set_runtime_ui(menu.ui);
    SDL_Event middle{};
    middle.type = SDL_MOUSEBUTTONDOWN;
    middle.button.button = SDL_BUTTON_MIDDLE;
    middle.button.which = 0;
    middle.button.x = 100;
    middle.button.y = 100;
    SDL_PushEvent(&middle);
    window_.pump();
    EXPECT_TRUE(menu.open()) << "three-finger tap from the middle button";
    recomp_runtime_ui_close(menu.ui);

    // Back (Backspace while the mouse stands in for touch), unclaimed, also opens it; the guard then
    // swallows touches for 250 ms.
    SDL_Event back{};
    back.type = SDL_KEYDOWN;
    back.key.keysym.sym = SDLK_BACKSPACE;
    back.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
    SDL_PushEvent(&back);
    window_.pump();
    EXPECT_TRUE(menu.open());
    recomp_runtime_ui_close(menu.ui);
    finger(SDL_FINGERDOWN, 9, 360, 120);
    finger(SDL_FINGERUP, 9, 360, 120);
    EXPECT_TRUE(TouchHub::instance().drain(1, 0).events.empty()) << "swallowed by the guard";
    SDL_Delay(300);
    finger(SDL_FINGERDOWN, 10, 360, 120);
    EXPECT_EQ(TouchHub::instance().drain(2, 0).events.size(), 1u);
}

}  // namespace
}  // namespace corvex
