/*
 * Checks the text shown in the value column of the runtime menu, and the test that picks the gba
 * theme. The value test fills two global maps, hands a table of items and two callbacks to a real
 * menu object, then asks for the text of one item after another. The formatter reaches the maps
 * through the callbacks, so the maps must be filled before that loop runs. The theme checks need
 * no menu and stand alone.
 */
#include "host/runtime_ui_values.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace corvex {
namespace {

// The callbacks ignore their first argument and read these maps, so a key left out of them plays
// an item whose value cannot be read.
std::map<std::string, int> g_values;
std::map<std::string, std::string> g_texts;

int get_value(void*, const RecompRuntimeUiItem* item, int* out) {
    auto it = g_values.find(item->key);
    // Returning 0 leaves out untouched. This is the path of r.missing, which must then read
    // "Unavailable" and not show a stale number.
    if (it == g_values.end()) return 0;
    *out = it->second;
    return 1;
}

int get_text(void*, const RecompRuntimeUiItem* item, char* buffer, size_t size) {
    auto it = g_texts.find(item->key);
    if (it == g_texts.end()) return 0;
    // snprintf cuts a long text to the buffer and still ends it with a zero. The "%s" format keeps
    // percent signs in a stored text from being read as directives.
    std::snprintf(buffer, size, "%s", it->second.c_str());
    return 1;
}

const char* const kLabels[] = {"Low", "Mid", "High"};
// Runs parallel to kLabels: value 9 sits at index 2 and shows "High", while 4 matches no entry and
// shows "Unavailable".
const int32_t kValues[] = {0, 5, 9};

TEST(HostMenuValues, value_column_texts) {
    // Choices without a value array count labels from their minimum. With minimum 1, value 2 gives
    // label 1, "Mid". The range of c.past allows 4, but that would be label 3 of three.
    const RecompRuntimeUiItem items[] = {
        {"t.on", "S", "On", nullptr, RECOMP_RUNTIME_UI_ITEM_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
        {"t.any", "S", "Any", nullptr, RECOMP_RUNTIME_UI_ITEM_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
        {"t.off", "S", "Off", nullptr, RECOMP_RUNTIME_UI_ITEM_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
        {"c.index", "S", "Index", nullptr, RECOMP_RUNTIME_UI_ITEM_CHOICE, 1, 3, 1, kLabels, 3, nullptr},
        {"c.below", "S", "Below", nullptr, RECOMP_RUNTIME_UI_ITEM_CHOICE, 1, 3, 1, kLabels, 3, nullptr},
        {"c.past", "S", "Past", nullptr, RECOMP_RUNTIME_UI_ITEM_CHOICE, 1, 5, 1, kLabels, 3, nullptr},
        {"c.valued", "S", "Valued", nullptr, RECOMP_RUNTIME_UI_ITEM_CHOICE, 0, 9, 1, kLabels, 3, kValues},
        {"c.nomatch", "S", "No match", nullptr, RECOMP_RUNTIME_UI_ITEM_CHOICE, 0, 9, 1, kLabels, 3, kValues},
        {"c.bare", "S", "Bare", nullptr, RECOMP_RUNTIME_UI_ITEM_CHOICE, 0, 9, 1, nullptr, 0, nullptr},
        {"r.level", "S", "Level", nullptr, RECOMP_RUNTIME_UI_ITEM_RANGE, 0, 100, 5, nullptr, 0, nullptr},
        {"input.gyro_sensitivity", "S", "Gyro", nullptr, RECOMP_RUNTIME_UI_ITEM_RANGE, 25, 400, 25, nullptr, 0, nullptr},
        {"r.missing", "S", "Missing", nullptr, RECOMP_RUNTIME_UI_ITEM_RANGE, 0, 9, 1, nullptr, 0, nullptr},
        {"a.go", "S", "Go", nullptr, RECOMP_RUNTIME_UI_ITEM_ACTION, 0, 0, 0, nullptr, 0, nullptr},
        {"x.name", "S", "Name", nullptr, RECOMP_RUNTIME_UI_ITEM_TEXT, 0, 0, 0, nullptr, 0, nullptr},
        {"x.empty", "S", "Empty", nullptr, RECOMP_RUNTIME_UI_ITEM_TEXT, 0, 0, 0, nullptr, 0, nullptr},
    };
    g_values = {{"t.on", 1},     {"t.any", 7},        {"t.off", 0},     {"c.index", 2},
                {"c.below", 0},  {"c.past", 4},       {"c.valued", 9},  {"c.nomatch", 4},
                {"c.bare", 6},   {"r.level", 35},     {"input.gyro_sensitivity", 150}};
    g_texts = {{"x.name", "Player"}};
    RecompRuntimeUiDesc desc{};
    desc.items = items;
    desc.item_count = sizeof items / sizeof items[0];
    desc.get_value = get_value;
    desc.get_text = get_text;
    RecompRuntimeUi* ui = recomp_runtime_ui_create(&desc);
    ASSERT_NE(ui, nullptr);
    const std::map<std::string, std::string> expected = {
        {"t.on", "On"},           {"t.any", "On"},
        {"t.off", "Off"},         {"c.index", "Mid"},
        {"c.below", "Unavailable"}, {"c.past", "Unavailable"},
        {"c.valued", "High"},     {"c.nomatch", "Unavailable"},
        {"c.bare", "6"},          {"r.level", "35"},
        {"input.gyro_sensitivity", "1.50x"}, {"r.missing", "Unavailable"},
        {"a.go", "OPEN"},         {"x.name", "Player"},
        {"x.empty", "(not set)"},
    };
    for (const RecompRuntimeUiItem& item : items) {
        char text[128];
        runtime_ui_value_text(ui, item, text, sizeof text);
        // A std::string on one side makes this compare characters, not addresses. at() throws for
        // an item without an expected text, so a new row cannot go unchecked.
        EXPECT_EQ(text, expected.at(item.key)) << item.key;
    }
    recomp_runtime_ui_destroy(ui);
}

// Two matching letters are too few, text after the third is ignored, and a null name counts as no
// match.
TEST(HostMenuValues, gba_theme_is_chosen_by_its_first_letters_in_any_case) {
    EXPECT_TRUE(runtime_ui_theme_is_gba("gba"));
    EXPECT_TRUE(runtime_ui_theme_is_gba("GBA-dark"));
    EXPECT_FALSE(runtime_ui_theme_is_gba("gb"));
    EXPECT_FALSE(runtime_ui_theme_is_gba(""));
    EXPECT_FALSE(runtime_ui_theme_is_gba(nullptr));
}

}  // namespace
}  // namespace corvex
