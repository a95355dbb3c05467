#include "host/runtime_ui_values.h"

#include <cctype>

namespace corvex {

const char* runtime_ui_choice_label(const RecompRuntimeUiItem& item, int value) {
    if (item.choices == nullptr || item.choice_count == 0) return nullptr;
    if (item.choice_values != nullptr) {
        for (size_t i = 0; i < item.choice_count; ++i) {
            if (item.choice_values[i] == value) return item.choices[i];
        }
        return nullptr;
    }
    if (value < item.min) return nullptr;
    const int64_t index = int64_t{value} - item.min;
    return index < static_cast<int64_t>(item.choice_count) ? item.choices[index] : nullptr;
}

bool runtime_ui_theme_is_gba(const char* theme) {
    if (theme == nullptr) return false;
    const char* expected = "gba";
    for (int i = 0; i < 3; ++i) {
        if (std::tolower(static_cast<unsigned char>(theme[i])) != expected[i]) return false;
    }
    return true;
}

}  // namespace corvex
