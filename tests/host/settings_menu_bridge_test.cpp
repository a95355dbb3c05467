// The session's settings-menu bridge against a window in a private X server: key by key what the
// menu's callbacks read and change, the requests they record and what goes to the game's fallbacks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host_window.h"
#include "runtime/session/run_options.h"
#include "runtime/session/settings_menu.h"
#include "tests/platform/test_files.h"
#include "tests/support/xvfb_display.h"

namespace corvex {
namespace {

using kwy::testing::TestDir;

// What the game's fallback callbacks saw.
struct Fallbacks {
    std::map<std::string, int> values;
    std::vector<std::string> actions;
    std::string text = "Hero";
};
// The fallback callbacks take no user pointer, so what they see has to live in a global. SetUp
// replaces it to keep one test's values out of the next.
Fallbacks g_fallbacks;

bool fallback_get(const char* key, int* value) {
    auto it = g_fallbacks.values.find(key);
    // False tells the bridge that the game does not know the key either, and value stays as it
    // was.
    if (it == g_fallbacks.values.end()) return false;
    *value = it->second;
    return true;
}
bool fallback_set(const char* key, int value) {
    // Stores under whatever key arrives, even one the game never listed. The fall-through test
    // relies on this to see a display key land here.
    g_fallbacks.values[key] = value;
    return true;
}
bool fallback_action(const char* key) {
    g_fallbacks.actions.emplace_back(key);
    return true;
}
bool fallback_enabled(const char* key) {
    // One key is refused so that a test can tell the game's answer from a default of enabled.
    return std::strcmp(key, "game.locked") != 0;
}
bool fallback_get_text(const char*, char* buffer, size_t size) {
    std::snprintf(buffer, size, "%s", g_fallbacks.text.c_str());
    return true;
}
bool fallback_set_text(const char*, const char* text) {
    g_fallbacks.text = text;
    return true;
}

const RecompRuntimeUiItem kGameItems[] = {
    {"game.difficulty", "Game", "Difficulty", nullptr, RECOMP_RUNTIME_UI_ITEM_RANGE, 0, 3, 1, nullptr, 0, nullptr},
    {"game.locked", "Game", "Locked", nullptr, RECOMP_RUNTIME_UI_ITEM_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"game.name", "Game", "Name", nullptr, RECOMP_RUNTIME_UI_ITEM_TEXT, 0, 0, 0, nullptr, 0, nullptr},
    {"game.sound_test", "Game", "Sound test", nullptr, RECOMP_RUNTIME_UI_ITEM_ACTION, 0, 0, 0, nullptr, 0, nullptr},
};

// This game's options, plus fallbacks and game items for the tests.
RunOptions game_options() {
    RunOptions o;
    o.title = "Quorvane: Halcyra";
    o.assist_menu = true;
    o.assist_tools_default = true;
    o.full_display_settings = true;
    o.hold_guest_in_menu = true;
    o.fast_forward_multiplier = 4;
    o.save_state_slots = 9;
    o.rewind_seconds = 15;
    o.menu_title = "KWY Recompiled";
    o.menu_subtitle = "Enhancements";
    o.offer_fixed_wide_view = true;
    // Equal to the 240 the window is opened with, so the fixed wide view offered above has nothing
    // wider to show and adds no item.
    o.max_view_width = 240;
    o.max_resize_view_width = 240;
    o.menu_items = kGameItems;
    // Must equal the number of entries in kGameItems, since the pointer alone carries no length.
    o.menu_item_count = 4;
    o.menu_get = fallback_get;
    o.menu_set = fallback_set;
    o.menu_action = fallback_action;
    o.menu_enabled = fallback_enabled;
    o.menu_get_text = fallback_get_text;
    o.menu_set_text = fallback_set_text;
    return o;
}

// Lets unique_ptr release a menu through the library's own destroy call instead of delete.
struct MenuDeleter {
    void operator()(RecompRuntimeUi* ui) const { recomp_runtime_ui_destroy(ui); }
};

// Drives the menu through the callbacks in its description, as the menu itself would, and then
// looks at the window, the context record or g_fallbacks for the effect. The helpers look items up
// by key, so the tests do not depend on item positions.
class HostMenuBridge : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here skips the test body, but TearDown still runs and has to cope with a
        // menu that was not built.
        ASSERT_FALSE(test::xvfb_display().empty()) << "Xvfb did not start";
        ::setenv("SDL_RENDER_DRIVER", "software", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        // Comes before build(), so the menu starts on known game values.
        g_fallbacks = Fallbacks{};
        g_fallbacks.values["game.difficulty"] = 2;
        ASSERT_TRUE(window.open(3, 240, 160, "bridge"));
        // Both configuration paths point into the test's own temporary directory, so saved
        // settings neither reach the user's files nor leak between tests.
        window.set_touch_config_dir(dir.path().c_str());
        window.load_input_config(dir.path().c_str(), options.assist_tools_default, options.fast_forward_multiplier);
        build();
    }
    void TearDown() override {
        // The window holds a plain pointer to the menu, so it is detached before the menu is
        // destroyed, and the window closes last.
        window.set_runtime_ui(nullptr);
        ui.reset();
        window.close();
    }
    // Call again after changing an option that shapes the item list, because the list is fixed
    // when the menu is created. Item pointers from the old menu are dead afterwards.
    void build() {
        // Detached first: the reset below destroys the old menu while the window could still point
        // at it.
        window.set_runtime_ui(nullptr);
        ui.reset(create_settings_menu(context, window, options, &gyro, 0));
        ASSERT_NE(ui, nullptr);
        window.set_runtime_ui(ui.get());
    }

    const RecompRuntimeUiItem* item(const char* key) const {
        for (size_t i = 0; i < ui->desc.item_count; ++i) {
            if (std::strcmp(ui->desc.items[i].key, key) == 0) return &ui->desc.items[i];
        }
        // Null means this menu does not show the key, which some tests check for on purpose.
        return nullptr;
    }
    // The menu's item, or one made up for a key this game's menu does not show.
    const RecompRuntimeUiItem* any_item(const char* key) {
        if (const RecompRuntimeUiItem* found = item(key)) return found;
        // Only the key is filled in, which is enough for callbacks that choose by key. The key is
        // not copied, so the caller's string must outlive the item.
        RecompRuntimeUiItem made{};
        made.key = key;
        made_up.push_back(made);
        // A deque keeps its elements in place when it grows at the end, so pointers returned
        // earlier stay good.
        return &made_up.back();
    }
    int get(const char* key) {
        const RecompRuntimeUiItem* i = any_item(key);
        // An unlikely start value: a callback that reports success without writing would show up
        // as -12345.
        int value = -12345;
        EXPECT_TRUE(ui->desc.get_value(ui->desc.user, i, &value)) << key;
        return value;
    }
    // Goes through any_item, so keys outside the menu can be set too. act and enabled below use
    // item and need a key the menu shows; a missing item reads as enabled.
    bool set(const char* key, int value) { return ui->desc.set_value(ui->desc.user, any_item(key), value) != 0; }
    bool act(const char* key) { return ui->desc.activate(ui->desc.user, item(key)) != 0; }
    bool enabled(const char* key) { return ui->desc.item_enabled(ui->desc.user, item(key)) != 0; }
    std::vector<std::string> keys() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < ui->desc.item_count; ++i) out.emplace_back(ui->desc.items[i].key);
        return out;
    }

    TestDir dir;
    // The callbacks keep reading this object after the menu is built, so it must live as long as
    // the menu. The same holds for context and gyro, which are written through.
    RunOptions options = game_options();
    HostWindow window;
    RuntimeUiContext context;
    float gyro = 1.0f;
    std::unique_ptr<RecompRuntimeUi, MenuDeleter> ui;
    std::deque<RecompRuntimeUiItem> made_up;
};

TEST_F(HostMenuBridge, this_games_menu_has_its_items_in_order) {
    EXPECT_EQ(settings_menu_features(options), 0x1C33u);
    EXPECT_STREQ(ui->desc.title, "KWY Recompiled");
    EXPECT_STREQ(ui->desc.subtitle, "Enhancements");
    EXPECT_STREQ(ui->desc.theme, "gba");
    EXPECT_EQ(keys(), (std::vector<std::string>{
                          "display.fullscreen", "display.window_scale", "graphics.integer_scale",
                          "graphics.linear_filter", "audio.enabled", "audio.volume", "system.resume",
                          "assist.enabled", "system.state_slot", "system.save_state", "system.load_state",
                          "assist.fast_forward", "assist.fast_forward_speed", "assist.rewind", "display.fps_readout",
                          "display.aspect", "display.reset_defaults", "graphics.crt", "graphics.scanline_strength",
                          "graphics.color_profile", "performance.vsync", "performance.overlay",
                          "performance.presentation", "game.difficulty", "game.locked", "game.name",
                          "game.sound_test"}));
    // A section name is listed once, although the item order comes back to display and graphics
    // keys further down.
    EXPECT_EQ(std::vector<std::string>(ui->sections, ui->sections + ui->section_count),
              (std::vector<std::string>{"Display", "Graphics", "Audio", "System", "Assist Tools", "Performance",
                                        "Game"}));
    // The limit is 6 with the full display settings and 8 without them.
    EXPECT_EQ(item("display.window_scale")->max, 6);
    EXPECT_EQ(item("system.state_slot")->max, 9);
    // The record starts from the game's options: a multiplier of 4 and assist tools on by default,
    // with slots counted from 1.
    EXPECT_EQ(context.fast_forward_speed, 4);
    EXPECT_TRUE(context.assist_enabled);
    EXPECT_EQ(context.state_slot, 1);
}

TEST_F(HostMenuBridge, feature_masks_follow_the_options) {
    RunOptions o;
    // The mask of a default RunOptions is the base for the steps below, which change one option
    // object further and further. Turning on assist_menu takes 0x6000 away.
    EXPECT_EQ(settings_menu_features(o), 0x7C23u);
    o.assist_menu = true;
    EXPECT_EQ(settings_menu_features(o), 0x1C23u);
    o.offer_fixed_wide_view = true;
    o.max_view_width = 240;
    EXPECT_EQ(settings_menu_features(o), 0x1C23u);  // no wider view to offer
    o.max_view_width = 400;
    // A width of 400 exceeds the native 240, so the wide view now counts and adds 0x4.
    EXPECT_EQ(settings_menu_features(o), 0x1C27u);
    o.offer_fixed_wide_view = false;
    o.offer_adaptive_view = true;
    o.max_resize_view_width = 400;
    EXPECT_EQ(settings_menu_features(o), 0x1C23u);  // adaptive only with the opt-in
    o.resize_view_opt_in = true;
    o.full_display_settings = true;
    // Two options were switched on since the last check, and together they add 0x14.
    EXPECT_EQ(settings_menu_features(o), 0x1C37u);
}

TEST_F(HostMenuBridge, keys_read_and_change_the_window_and_the_record) {
    // Out-of-range values are accepted and clamped, not refused: slot 50 becomes 9, speed 1
    // becomes 2, gyro 10 becomes 25. The rows run in order on one menu, so the checks after the
    // loop see the last value written for a key.
    const struct {
        const char* key;
        int value;
        int expected;  // what the key reads afterwards
    } cases[] = {
        {"system.state_slot", 0, 1},          {"system.state_slot", -4, 1},
        {"system.state_slot", 50, 9},         {"system.state_slot", 4, 4},
        {"graphics.crt", 4, 4},               {"graphics.crt", 2, 2},
        {"graphics.crt", 9, 4},               {"assist.fast_forward_speed", 1, 2},
        {"assist.fast_forward_speed", 11, 10}, {"input.gyro_sensitivity", 150, 150},
        {"input.gyro_sensitivity", 10, 25},   {"input.gyro_sensitivity", 1000, 400},
        {"audio.volume", 35, 35},             {"display.view_mode", 1, 1},
        {"display.aspect", 1, 1},             {"graphics.scanline_strength", 55, 55},
        {"graphics.color_profile", 1, 1},     {"performance.overlay", 1, 1},
        {"display.fps_readout", 1, 1},        {"graphics.linear_filter", 1, 1},
        {"graphics.integer_scale", 1, 1},     {"display.window_scale", 2, 2},
    };
    // This game's menu lacks the gyro item by default, so the option is set and the menu built
    // again.
    options.gyro_menu_item = true;
    build();
    for (const auto& c : cases) {
        ASSERT_TRUE(set(c.key, c.value)) << c.key;
        EXPECT_EQ(get(c.key), c.expected) << c.key << " := " << c.value;
    }
    // The menu works in percent and the game in a factor: the last gyro row was clamped to 400,
    // which is 4.0.
    EXPECT_FLOAT_EQ(gyro, 4.0f);
    // A change of view mode is also flagged in the record, so the session can notice it.
    EXPECT_TRUE(context.view_mode_changed);
    EXPECT_EQ(window.window_scale(), 2);
    EXPECT_EQ(window.display_settings().color_profile, ColorProfile::GbaLike);
}

TEST_F(HostMenuBridge, crt_off_keeps_the_preset) {
    // Value 4 is the custom preset. Zero is no preset but the off switch, so the chosen preset
    // must survive it.
    ASSERT_TRUE(set("graphics.crt", 4));
    EXPECT_TRUE(window.display_settings().crt_enabled);
    EXPECT_EQ(window.display_settings().crt_preset, CrtPreset::Custom);
    ASSERT_TRUE(set("graphics.crt", 0));
    EXPECT_EQ(get("graphics.crt"), 0);
    EXPECT_FALSE(window.display_settings().crt_enabled);
    EXPECT_EQ(window.display_settings().crt_preset, CrtPreset::Custom);
    EXPECT_FALSE(enabled("graphics.scanline_strength"));
    ASSERT_TRUE(set("graphics.crt", 1));
    EXPECT_TRUE(enabled("graphics.scanline_strength"));
}

TEST_F(HostMenuBridge, window_scale_shows_the_item_range_and_does_not_shrink_at_hotkey_scales) {
    window.adjust_scale(4);  // 3 + 4 = 7, beyond the item's 6
    ASSERT_EQ(window.window_scale(), 7);
    // The getter clamps to the item's range, so the menu shows 6 while the window is really at 7.
    EXPECT_EQ(get("display.window_scale"), 6);
    recomp_runtime_ui_open(ui.get());
    recomp_runtime_ui_enter_section(ui.get(), 0);
    // Row 1 of the first section, since full screen is row 0.
    ui->current_row = 1;  // "Window scale"
    // From the shown 6 a step up has nowhere to go and reports no change. Writing the clamped 6
    // back would shrink the window from 7.
    EXPECT_FALSE(recomp_runtime_ui_adjust_current(ui.get(), +1, 0, 0));
    EXPECT_EQ(window.window_scale(), 7);
}

TEST_F(HostMenuBridge, assist_switch_gates_its_items_and_clears_fast_forward) {
    ASSERT_TRUE(set("assist.fast_forward", 1));
    EXPECT_TRUE(context.fast_forward);
    EXPECT_TRUE(enabled("assist.fast_forward"));
    EXPECT_TRUE(enabled("system.state_slot"));
    EXPECT_TRUE(enabled("system.save_state"));
    EXPECT_TRUE(enabled("assist.rewind"));
    ASSERT_TRUE(set("assist.enabled", 0));
    EXPECT_FALSE(context.assist_enabled);
    // Fast forward is cleared along with the switch. Otherwise it would stay on while its own item
    // is disabled and could not be turned off there.
    EXPECT_FALSE(context.fast_forward);
    EXPECT_FALSE(enabled("assist.fast_forward"));
    EXPECT_FALSE(enabled("assist.fast_forward_speed"));
    EXPECT_FALSE(enabled("system.state_slot"));
    EXPECT_FALSE(enabled("system.save_state"));
    EXPECT_FALSE(enabled("system.load_state"));
    EXPECT_FALSE(enabled("assist.rewind"));
    // The switch itself stays enabled, or assist tools could not be turned on again from the menu.
    EXPECT_TRUE(enabled("assist.enabled"));
    EXPECT_TRUE(enabled("graphics.linear_filter"));
}

TEST_F(HostMenuBridge, aspect_and_full_screen_gate_their_items) {
    EXPECT_TRUE(enabled("graphics.integer_scale"));
    ASSERT_TRUE(set("display.aspect", 1));
    // A non-native aspect disables whole-number scaling, while the window size can still be
    // chosen.
    EXPECT_FALSE(enabled("graphics.integer_scale"));
    EXPECT_TRUE(enabled("display.window_scale"));
}

TEST_F(HostMenuBridge, actions_record_requests_and_close_the_menu) {
    const struct {
        const char* key;
        // A pointer to member lets one loop check both request fields of the record.
        int RuntimeUiContext::*request;
    } requests[] = {{"system.save_state", &RuntimeUiContext::save_request},
                    {"system.load_state", &RuntimeUiContext::load_request}};
    ASSERT_TRUE(set("system.state_slot", 3));
    for (const auto& r : requests) {
        // Reopened in each round because the action closes the menu, and a closed menu would make
        // the last check meaningless.
        recomp_runtime_ui_open(ui.get());
        ASSERT_TRUE(act(r.key)) << r.key;
        // The request carries the slot number, not just a flag.
        EXPECT_EQ(context.*r.request, 3) << r.key;
        EXPECT_FALSE(recomp_runtime_ui_is_open(ui.get())) << r.key;
    }
    recomp_runtime_ui_open(ui.get());
    ASSERT_TRUE(act("assist.rewind"));
    EXPECT_TRUE(context.rewind_request);
    EXPECT_FALSE(recomp_runtime_ui_is_open(ui.get()));
    recomp_runtime_ui_open(ui.get());
    // Resume leaves no request behind; closing the menu is its whole effect.
    ASSERT_TRUE(act("system.resume"));
    EXPECT_FALSE(recomp_runtime_ui_is_open(ui.get()));
}

TEST_F(HostMenuBridge, reset_defaults_keeps_the_menu_open_and_saves) {
    // Moves several settings off their defaults first, so that a reset which skips one of them is
    // noticed.
    ASSERT_TRUE(set("graphics.crt", 3));
    ASSERT_TRUE(set("display.aspect", 1));
    ASSERT_TRUE(set("performance.overlay", 1));
    ASSERT_TRUE(set("display.window_scale", 5));
    recomp_runtime_ui_open(ui.get());
    ASSERT_TRUE(act("display.reset_defaults"));
    EXPECT_TRUE(recomp_runtime_ui_is_open(ui.get()));
    const DisplaySettings d = window.display_settings();
    EXPECT_EQ(d.window_scale, 3);
    EXPECT_EQ(d.scanline_strength, 40);
    EXPECT_FALSE(d.crt_enabled);
    EXPECT_EQ(d.aspect, AspectMode::Native);
    // The settings record and the live window are checked apart: the window must really go back
    // from 5 to 3.
    EXPECT_EQ(window.window_scale(), 3);
    // Comparing whole records also covers the fields not named above.
    EXPECT_EQ(d, DisplaySettings{});
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "config.ini"));
}

TEST_F(HostMenuBridge, unknown_keys_go_to_the_games_fallbacks) {
    EXPECT_EQ(get("game.difficulty"), 2);
    ASSERT_TRUE(set("game.difficulty", 3));
    EXPECT_EQ(g_fallbacks.values["game.difficulty"], 3);
    ASSERT_TRUE(act("game.sound_test"));
    EXPECT_EQ(g_fallbacks.actions, std::vector<std::string>{"game.sound_test"});
    EXPECT_FALSE(enabled("game.locked"));
    char text[16];
    ASSERT_TRUE(ui->desc.get_text(ui->desc.user, item("game.name"), text, sizeof text));
    EXPECT_STREQ(text, "Hero");
    // A buffer of size 0 has no room even for the closing zero, so the call is refused.
    EXPECT_FALSE(ui->desc.get_text(ui->desc.user, item("game.name"), text, 0));
    ASSERT_TRUE(ui->desc.commit_text(ui->desc.user, item("game.name"), "Ayla"));
    EXPECT_EQ(g_fallbacks.text, "Ayla");

    // The menu is not rebuilt here, so these checks also show that the bridge looks the callbacks
    // up at the time of each call. Without a callback, the key counts as not handled.
    options.menu_get = nullptr;
    options.menu_action = nullptr;
    options.menu_set_text = nullptr;
    int value = 0;
    EXPECT_FALSE(ui->desc.get_value(ui->desc.user, item("game.difficulty"), &value));
    EXPECT_FALSE(act("game.sound_test"));
    EXPECT_FALSE(ui->desc.commit_text(ui->desc.user, item("game.name"), "x"));
}

TEST_F(HostMenuBridge, without_full_display_settings_their_keys_fall_through) {
    options.full_display_settings = false;
    build();
    EXPECT_EQ(item("graphics.crt"), nullptr);
    EXPECT_EQ(item("display.window_scale")->max, 8);
    RecompRuntimeUiItem crt{};
    crt.key = "graphics.crt";
    EXPECT_TRUE(ui->desc.set_value(ui->desc.user, &crt, 2));  // the fallback took it
    EXPECT_EQ(g_fallbacks.values["graphics.crt"], 2);
    // The window must stay untouched, or the key would have been handled twice.
    EXPECT_FALSE(window.display_settings().crt_enabled);
}

TEST_F(HostMenuBridge, missing_arguments_are_not_handled) {
    int value = 0;
    EXPECT_FALSE(ui->desc.get_value(nullptr, item("audio.volume"), &value));
    EXPECT_FALSE(ui->desc.get_value(ui->desc.user, nullptr, &value));
    EXPECT_FALSE(ui->desc.get_value(ui->desc.user, item("audio.volume"), nullptr));
    EXPECT_FALSE(ui->desc.set_value(nullptr, item("audio.volume"), 5));
    // A missing user or item counts as enabled, unlike reads and writes, which report that nothing
    // was handled.
    EXPECT_TRUE(ui->desc.item_enabled(nullptr, item("audio.volume")));
    EXPECT_TRUE(ui->desc.item_enabled(ui->desc.user, nullptr));
}

}  // namespace
}  // namespace corvex
