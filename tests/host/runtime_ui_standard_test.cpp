/*
 * Checks the menu built from standard feature bits: which items appear, in what order and
 * sections, and with which ranges and choice values. The tests fill a RecompRuntimeUiStandardDesc,
 * often through build(), and then read the finished menu's own arrays with keys(), sections() and
 * find(). One test also opens a menu and adjusts it, with callbacks that share view_mode_value.
 */
#include "host/runtime_ui_standard.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The object comes from a C-style create call, so it must be released through
// recomp_runtime_ui_destroy and not by a plain delete.
struct MenuDeleter {
    void operator()(RecompRuntimeUi* ui) const { recomp_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<RecompRuntimeUi, MenuDeleter>;

// Starts from a zeroed description, so no callbacks are installed. extra_count must match the
// length of extras. A null result from creation comes back as an empty Menu, which callers can
// test like a bool.
Menu build(uint64_t features, const RecompRuntimeUiItem* extras = nullptr, size_t extra_count = 0,
           int32_t view_modes = 0, int32_t max_window_scale = 0) {
    RecompRuntimeUiStandardDesc desc{};
    desc.base.title = "Test";
    desc.features = features;
    desc.view_modes = view_modes;
    desc.max_window_scale = max_window_scale;
    desc.extra_items = extras;
    desc.extra_count = extra_count;
    return Menu(recomp_runtime_ui_create_standard(&desc));
}

// Reads the menu's own item list rather than the input, so the result shows the final order of
// standard and extra items together.
std::vector<std::string> keys(const RecompRuntimeUi* ui) {
    std::vector<std::string> out;
    for (size_t i = 0; i < ui->desc.item_count; ++i) out.push_back(ui->desc.items[i].key);
    return out;
}

std::vector<std::string> sections(const RecompRuntimeUi* ui) {
    return std::vector<std::string>(ui->sections, ui->sections + ui->section_count);
}

// Returns null for a missing key. Several tests dereference the result at once, so there the key
// has to be in the menu.
const RecompRuntimeUiItem* find(const RecompRuntimeUi* ui, const std::string& key) {
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        if (key == ui->desc.items[i].key) return &ui->desc.items[i];
    }
    return nullptr;
}

TEST(HostMenuStandard, fmv_filter_comes_between_texture_filter_and_resolution_scale) {
    // 0x10040 sets bits 6 and 16. They are ten apart, yet their items are neighbours in the full
    // list below, so menu order does not follow bit numbers.
    Menu ui = build(0x10040);
    ASSERT_TRUE(ui);
    EXPECT_EQ(keys(ui.get()), (std::vector<std::string>{"graphics.texture_filter", "graphics.fmv_filter"}));
    EXPECT_EQ(sections(ui.get()), std::vector<std::string>{"Graphics"});

    // 0x1FFFF sets bits 0 to 16, which give the 17 keys below. The view mode item is listed even
    // though view_modes is 0 here.
    Menu all = build(0x1FFFF);
    ASSERT_TRUE(all);
    EXPECT_EQ(keys(all.get()),
              (std::vector<std::string>{"display.fullscreen", "display.window_scale", "display.view_mode",
                                        "display.widescreen_hud", "graphics.integer_scale", "graphics.linear_filter",
                                        "graphics.texture_filter", "graphics.fmv_filter", "graphics.resolution_scale",
                                        "graphics.color_correction", "graphics.lcd_ghosting", "audio.enabled",
                                        "audio.volume", "system.resume", "system.save_state", "system.load_state",
                                        "system.reset"}));
    EXPECT_EQ(sections(all.get()), (std::vector<std::string>{"Display", "Graphics", "Audio", "System"}));
}

TEST(HostMenuStandard, items_carry_their_labels_ranges_and_help) {
    Menu ui = build(0x1FFFF);
    ASSERT_TRUE(ui);
    // choices is 0 for ranges, toggles and actions. For the two CHOICE rows it equals max - min +
    // 1, such as 3 - 0 + 1 = 4 for the FMV filter.
    const struct {
        const char* key;
        const char* label;
        int32_t type, min, max, step;
        size_t choices;
        const char* help;
    } cases[] = {
        {"display.fullscreen", "Fullscreen", RECOMP_RUNTIME_UI_ITEM_CHOICE, 0, 2, 1, 3,
         "Choose windowed or fullscreen output."},
        {"display.window_scale", "Window scale", RECOMP_RUNTIME_UI_ITEM_RANGE, 1, 8, 1, 0,
         "Resize the window in native-size steps."},
        {"display.widescreen_hud", "Edge HUD", RECOMP_RUNTIME_UI_ITEM_TOGGLE, 0, 1, 1, 0,
         "Anchor status groups to widescreen edges."},
        {"graphics.fmv_filter", "FMV filtering", RECOMP_RUNTIME_UI_ITEM_CHOICE, 0, 3, 1, 4,
         "Choose how full-motion video is scaled up."},
        {"graphics.resolution_scale", "Resolution scale", RECOMP_RUNTIME_UI_ITEM_RANGE, 1, 8, 1, 0,
         "Set the internal rendering resolution."},
        {"audio.volume", "Volume", RECOMP_RUNTIME_UI_ITEM_RANGE, 0, 100, 5, 0, "Set the in-game mixer volume."},
        {"system.reset", "Reset game", RECOMP_RUNTIME_UI_ITEM_ACTION, 0, 0, 0, 0, "Reset the emulated machine."},
    };
    for (const auto& c : cases) {
        const RecompRuntimeUiItem* item = find(ui.get(), c.key);
        ASSERT_NE(item, nullptr) << c.key;
        EXPECT_STREQ(item->label, c.label);
        EXPECT_EQ(item->type, c.type) << c.key;
        EXPECT_EQ(item->min, c.min) << c.key;
        EXPECT_EQ(item->max, c.max) << c.key;
        EXPECT_EQ(item->step, c.step) << c.key;
        EXPECT_EQ(item->choice_count, c.choices) << c.key;
        EXPECT_STREQ(item->help, c.help);
    }
    EXPECT_STREQ(find(ui.get(), "graphics.fmv_filter")->choices[3], "Bicubic");
}

TEST(HostMenuStandard, window_scale_top_of_zero_means_eight) {
    Menu ui = build(0x3, nullptr, 0, 0, 0);
    ASSERT_TRUE(ui);
    EXPECT_EQ(ui->desc.item_count, 2u);
    EXPECT_EQ(sections(ui.get()), std::vector<std::string>{"Display"});
    EXPECT_EQ(find(ui.get(), "display.window_scale")->max, 8);
    Menu capped = build(0x3, nullptr, 0, 0, 6);
    EXPECT_EQ(find(capped.get(), "display.window_scale")->max, 6);
}

// The callbacks ignore their user pointer and share this variable, so a test must set it before it
// relies on a value.
int view_mode_value = 2;
// Returning 1 tells the menu that *out holds a value.
int get_view_mode(void*, const RecompRuntimeUiItem*, int* out) {
    *out = view_mode_value;
    return 1;
}
int set_view_mode(void*, const RecompRuntimeUiItem*, int value) {
    view_mode_value = value;
    return 1;
}

TEST(HostMenuStandard, view_mode_offers_native_and_the_chosen_modes_with_their_values) {
    RecompRuntimeUiStandardDesc desc{};
    desc.base.get_value = get_view_mode;
    desc.base.set_value = set_view_mode;
    desc.features = 0x4;
    // Adaptive alone leaves a gap in the values: the choices stand for 0 and 2, so index 1 means
    // value 2. Choice index and stored value are different things.
    desc.view_modes = RECOMP_RUNTIME_UI_VIEW_ADAPTIVE;
    Menu ui(recomp_runtime_ui_create_standard(&desc));
    ASSERT_TRUE(ui);
    const RecompRuntimeUiItem* item = find(ui.get(), "display.view_mode");
    ASSERT_EQ(item->choice_count, 2u);
    EXPECT_STREQ(item->choices[0], "Native");
    EXPECT_STREQ(item->choices[1], "Adaptive");
    EXPECT_EQ(item->choice_values[0], 0);
    EXPECT_EQ(item->choice_values[1], 2);
    // Adjusting works on the current row, so the menu is opened and section 0 entered first. The
    // view mode is the only item there.
    recomp_runtime_ui_open(ui.get());
    recomp_runtime_ui_enter_section(ui.get(), 0);
    // Value 2 is found at index 1 of {0, 2}. One step forward would be index 2, which wraps to
    // index 0 and stores 0.
    view_mode_value = 2;
    recomp_runtime_ui_adjust_current(ui.get(), +1, 0, 0);
    EXPECT_EQ(view_mode_value, 0);  // forward from the last mode wraps

    // The same description makes a second menu while the first still exists. The fixed mode
    // carries value 1, and native_label replaces the text of choice 0.
    desc.view_modes = RECOMP_RUNTIME_UI_VIEW_FIXED;
    desc.native_label = "Classic";
    Menu fixed(recomp_runtime_ui_create_standard(&desc));
    const RecompRuntimeUiItem* fixed_item = find(fixed.get(), "display.view_mode");
    ASSERT_EQ(fixed_item->choice_count, 2u);
    EXPECT_STREQ(fixed_item->choices[0], "Classic");
    EXPECT_STREQ(fixed_item->choices[1], "16:9 fixed");
    EXPECT_EQ(fixed_item->choice_values[1], 1);
}

TEST(HostMenuStandard, extra_items_follow_in_their_own_or_a_named_section) {
    const RecompRuntimeUiItem extras[3] = {
        {"game.a", "Game", "A", nullptr, RECOMP_RUNTIME_UI_ITEM_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
        {"game.b", "System", "B", nullptr, RECOMP_RUNTIME_UI_ITEM_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
        {"game.c", "Game", "C", nullptr, RECOMP_RUNTIME_UI_ITEM_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    };
    // No standard feature is set, so extra items alone are enough to get a menu.
    Menu only(build(0, extras, 3));
    ASSERT_TRUE(only);
    EXPECT_EQ(keys(only.get()), (std::vector<std::string>{"game.a", "game.b", "game.c"}));

    // 0x1000 is bit 12, the resume item. game.b joins the System section that this item opened,
    // but it stays between game.a and game.c in the list: sections do not reorder the items.
    Menu mixed(build(0x1000, extras, 3));
    ASSERT_TRUE(mixed);
    EXPECT_EQ(keys(mixed.get()), (std::vector<std::string>{"system.resume", "game.a", "game.b", "game.c"}));
    EXPECT_EQ(sections(mixed.get()), (std::vector<std::string>{"System", "Game"}));
}

TEST(HostMenuStandard, nothing_to_show_gives_no_menu) {
    EXPECT_EQ(recomp_runtime_ui_create_standard(nullptr), nullptr);
    // With no features and no extras the item list would be empty, and creation gives null instead
    // of an empty menu.
    EXPECT_FALSE(build(0));
    EXPECT_FALSE(build(0x20000));  // bit 17 names no standard item
}

}  // namespace
