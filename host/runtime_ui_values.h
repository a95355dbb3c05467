#pragma once
// What the menu renderers show for an item's value, shared by both.

#include <cstddef>
#include <cstdint>

#include "host/runtime_ui.h"

namespace corvex {

// The label of a choice item's value: through the value list when there is one, else at index
// value − min, within the label count. Null without labels or without a match (a value below min
// matches nothing).
const char* runtime_ui_choice_label(const RecompRuntimeUiItem& item, int value);

// The value column of the Dear ImGui renderer: "OPEN" for actions; a text item's text or "(not set)";
// "On"/"Off"; a choice's label; "%d", but "%.2fx" of value / 100 for "input.gyro_sensitivity";
// "Unavailable" when the value or label cannot be had. At most size - 1 characters.
void runtime_ui_value_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem& item, char* out, size_t size);

// True when the theme id names the game's palette: it begins with "gba", compared without case.
bool runtime_ui_theme_is_gba(const char* theme);

}  // namespace corvex
