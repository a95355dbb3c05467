/*
 * Turns a setting's current value into the text shown in its row, and recognises a theme name. The
 * text depends on the item type first; choices go through the label lookup, and what is left
 * prints as a number. A value that cannot be read, or has no label, shows as "Unavailable".
 */
#include "host/runtime_ui_values.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace corvex {

const char* runtime_ui_choice_label(const RecompRuntimeUiItem& item, int value) {
    if (item.choices == nullptr || item.choice_count == 0) return nullptr;
    // With explicit values the position says nothing, so the list is searched and the first match
    // wins.
    if (item.choice_values != nullptr) {
        for (size_t i = 0; i < item.choice_count; ++i) {
            if (item.choice_values[i] == value) return item.choices[i];
        }
        return nullptr;
    }
    if (value < item.min) return nullptr;
    // Widened to 64 bits so that a large value minus a negative minimum cannot overflow. With min
    // 1, value 3 gives index 2.
    const int64_t index = int64_t{value} - item.min;
    return index < static_cast<int64_t>(item.choice_count) ? item.choices[index] : nullptr;
}

void runtime_ui_value_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem& item, char* out, size_t size) {
    if (item.type == RECOMP_RUNTIME_UI_ITEM_ACTION) {
        std::snprintf(out, size, "OPEN");
        return;
    }
    if (item.type == RECOMP_RUNTIME_UI_ITEM_TEXT) {
        recomp_runtime_ui_current_text(ui, &item, out, size);
        // Reads out[0], so size must be at least 1.
        if (out[0] == '\0') std::snprintf(out, size, "(not set)");
        return;
    }
    int value = 0;
    if (!recomp_runtime_ui_current_value(ui, &item, &value)) {
        std::snprintf(out, size, "Unavailable");
    } else if (item.type == RECOMP_RUNTIME_UI_ITEM_TOGGLE) {
        std::snprintf(out, size, "%s", value != 0 ? "On" : "Off");
    } else if (item.type == RECOMP_RUNTIME_UI_ITEM_CHOICE && item.choices != nullptr && item.choice_count > 0) {
        const char* label = runtime_ui_choice_label(item, value);
        std::snprintf(out, size, "%s", label != nullptr ? label : "Unavailable");
    } else if (item.key != nullptr && std::strcmp(item.key, "input.gyro_sensitivity") == 0) {
        // Stored in hundredths: 150 shows as "1.50x".
        std::snprintf(out, size, "%.2fx", static_cast<double>(value) / 100.0);
    } else {
        std::snprintf(out, size, "%d", value);
    }
}

bool runtime_ui_theme_is_gba(const char* theme) {
    if (theme == nullptr) return false;
    const char* expected = "gba";
    for (int i = 0; i < 3; ++i) {
        // A shorter name fails at its terminator, so nothing beyond it is read.
        if (std::tolower(static_cast<unsigned char>(theme[i])) != expected[i]) return false;
    }
    return true;
}

}  // namespace corvex
