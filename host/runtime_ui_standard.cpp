/*
 * Builds a settings menu from a table of ready-made items, filtered by a feature mask, with the
 * client's extra items appended. The table gives the order and the fixed ranges; the creation
 * record supplies two range tops and the view-mode choices, which are built on the heap for each
 * menu. Everything is gathered in one zeroed array and handed to recomp_runtime_ui_create. Until
 * that call succeeds the arrays belong to the function here and each failure path frees them;
 * afterwards the menu owns them.
 */
#include "host/runtime_ui_standard.h"

#include <cstdlib>
#include <cstring>

namespace {

// With a minimum of 0 the position in these arrays is the setting's value, so 1 is "Borderless".
// Reordering changes what a value means, and a new entry needs both max and choice_count raised in
// the table.
const char* const kFullscreenChoices[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterChoices[] = {"Nearest", "Linear"};
const char* const kFmvFilterChoices[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

// The range tops that depend on the creation record.
enum class Top { Fixed, WindowScale, ResolutionScale };

struct StandardItem {
    // Position in the feature mask, not in the table: bit 16 stands between 6 and 7.
    int bit;
    const char* key;
    const char* section;
    const char* label;
    int32_t type;
    // max is used only with Top::Fixed; the two rows with another top hold 0 there and get theirs
    // from the creation record.
    int32_t min, max, step;
    Top top;
    const char* const* choices;
    size_t choice_count;
    const char* help;
};

constexpr int32_t kToggle = RECOMP_RUNTIME_UI_ITEM_TOGGLE;
constexpr int32_t kRange = RECOMP_RUNTIME_UI_ITEM_RANGE;
constexpr int32_t kChoice = RECOMP_RUNTIME_UI_ITEM_CHOICE;
constexpr int32_t kAction = RECOMP_RUNTIME_UI_ITEM_ACTION;
// Must match the bit of the "display.view_mode" row, as it both triggers building the choices and
// picks the item that receives them.
constexpr int kViewModeBit = 2;

// In emission order; the view mode's choices are built per menu.
const StandardItem kStandardItems[] = {
    {0, "display.fullscreen", "Display", "Fullscreen", kChoice, 0, 2, 1, Top::Fixed, kFullscreenChoices, 3,
     "Choose windowed or fullscreen output."},
    {1, "display.window_scale", "Display", "Window scale", kRange, 1, 0, 1, Top::WindowScale, nullptr, 0,
     "Resize the window in native-size steps."},
    {2, "display.view_mode", "Display", "View mode", kChoice, 0, 2, 1, Top::Fixed, nullptr, 0,
     "Native, fixed widescreen, or live window aspect."},
    {3, "display.widescreen_hud", "Display", "Edge HUD", kToggle, 0, 1, 1, Top::Fixed, nullptr, 0,
     "Anchor status groups to widescreen edges."},
    {4, "graphics.integer_scale", "Graphics", "Integer scaling", kToggle, 0, 1, 1, Top::Fixed, nullptr, 0,
     "Snap output to whole native-pixel multiples."},
    {5, "graphics.linear_filter", "Graphics", "Linear filter", kToggle, 0, 1, 1, Top::Fixed, nullptr, 0,
     "Smooth the final game image."},
    {6, "graphics.texture_filter", "Graphics", "Texture filtering", kChoice, 0, 1, 1, Top::Fixed,
     kTextureFilterChoices, 2, "Choose nearest or linear sampling."},
    {16, "graphics.fmv_filter", "Graphics", "FMV filtering", kChoice, 0, 3, 1, Top::Fixed, kFmvFilterChoices, 4,
     "Choose how full-motion video is scaled up."},
    {7, "graphics.resolution_scale", "Graphics", "Resolution scale", kRange, 1, 0, 1, Top::ResolutionScale, nullptr,
     0, "Set the internal rendering resolution."},
    {8, "graphics.color_correction", "Graphics", "Color correction", kToggle, 0, 1, 1, Top::Fixed, nullptr, 0,
     "Use display-aware handheld color correction."},
    {9, "graphics.lcd_ghosting", "Graphics", "LCD ghosting", kToggle, 0, 1, 1, Top::Fixed, nullptr, 0,
     "Simulate the original LCD response."},
    {10, "audio.enabled", "Audio", "Audio", kToggle, 0, 1, 1, Top::Fixed, nullptr, 0,
     "Enable or mute game audio output."},
    {11, "audio.volume", "Audio", "Volume", kRange, 0, 100, 5, Top::Fixed, nullptr, 0,
     "Set the in-game mixer volume."},
    {12, "system.resume", "System", "Resume game", kAction, 0, 0, 0, Top::Fixed, nullptr, 0,
     "Close settings and return to the game."},
    {13, "system.save_state", "System", "Save state", kAction, 0, 0, 0, Top::Fixed, nullptr, 0,
     "Save the current state."},
    {14, "system.load_state", "System", "Load state", kAction, 0, 0, 0, Top::Fixed, nullptr, 0,
     "Load the current state slot."},
    {15, "system.reset", "System", "Reset game", kAction, 0, 0, 0, Top::Fixed, nullptr, 0,
     "Reset the emulated machine."},
};

int32_t top_or_eight(int32_t top) {
    return top > 0 ? top : 8;
}

}  // namespace

extern "C" RecompRuntimeUi* recomp_runtime_ui_create_standard(const RecompRuntimeUiStandardDesc* desc) {
    if (desc == nullptr) return nullptr;
    // An upper bound: mask bits without a table row are counted too. Spare slots do no harm, since
    // the menu is told the number filled, not the capacity.
    const size_t capacity = static_cast<size_t>(__builtin_popcountll(desc->features)) + desc->extra_count;
    if (capacity == 0) return nullptr;
    auto* items = static_cast<RecompRuntimeUiItem*>(std::calloc(capacity, sizeof(RecompRuntimeUiItem)));
    const char** view_labels = nullptr;
    int32_t* view_values = nullptr;
    size_t view_count = 0;
    // Usable at any stage: the pointers are captured by reference, so later allocations are seen,
    // and free ignores those still null.
    const auto give_up = [&]() -> RecompRuntimeUi* {
        std::free(items);
        std::free(view_labels);
        std::free(view_values);
        return nullptr;
    };
    if (items == nullptr) return give_up();

    if (desc->features & (uint64_t{1} << kViewModeBit)) {
        const bool fixed = (desc->view_modes & RECOMP_RUNTIME_UI_VIEW_FIXED) != 0;
        const bool adaptive = (desc->view_modes & RECOMP_RUNTIME_UI_VIEW_ADAPTIVE) != 0;
        // "Native" is always offered, so there are one to three choices.
        const size_t k = 1 + (fixed ? 1 : 0) + (adaptive ? 1 : 0);
        view_labels = static_cast<const char**>(std::calloc(k, sizeof(const char*)));
        view_values = static_cast<int32_t*>(std::calloc(k, sizeof(int32_t)));
        if (view_labels == nullptr || view_values == nullptr) return give_up();
        view_labels[view_count] = desc->native_label != nullptr ? desc->native_label : "Native";
        // Labels and values run in parallel because the values can have gaps: with adaptive but
        // not fixed they are {0, 2}, and position 1 means value 2.
        view_values[view_count++] = 0;
        if (fixed) {
            view_labels[view_count] = desc->fixed_label != nullptr ? desc->fixed_label : "16:9 fixed";
            view_values[view_count++] = 1;
        }
        if (adaptive) {
            view_labels[view_count] = desc->adaptive_label != nullptr ? desc->adaptive_label : "Adaptive";
            view_values[view_count++] = 2;
        }
    }

    size_t filled = 0;
    for (const StandardItem& s : kStandardItems) {
        if ((desc->features & (uint64_t{1} << s.bit)) == 0) continue;
        RecompRuntimeUiItem& item = items[filled++];
        item.key = s.key;
        item.section = s.section;
        item.label = s.label;
        item.help = s.help;
        item.type = s.type;
        item.min = s.min;
        // A scaled top of 0 or less falls back to 8; a window scale top of 5 gives the range 1 to
        // 5.
        item.max = s.top == Top::WindowScale       ? top_or_eight(desc->max_window_scale)
                   : s.top == Top::ResolutionScale ? top_or_eight(desc->max_resolution_scale)
                                                   : s.max;
        item.step = s.step;
        item.choices = s.choices;
        item.choice_count = s.choice_count;
        if (s.bit == kViewModeBit) {
            item.choices = view_labels;
            item.choice_count = view_count;
            item.choice_values = view_values;
        }
    }
    if (desc->extra_count > 0 && desc->extra_items != nullptr) {
        // Appended right after the last filled slot. The copy is shallow, so strings and choice
        // arrays are still the client's and must outlive their use by the menu.
        std::memcpy(items + filled, desc->extra_items, desc->extra_count * sizeof(RecompRuntimeUiItem));
        filled += desc->extra_count;
    }

    // A copy, so the client's record stays unchanged while items and item_count are replaced.
    RecompRuntimeUiDesc base = desc->base;
    base.items = items;
    base.item_count = filled;
    RecompRuntimeUi* ui = recomp_runtime_ui_create(&base);
    if (ui == nullptr) return give_up();
    // From here on the menu frees them.
    ui->owned_items = items;
    // Both view arrays are null when the view-mode feature is off.
    ui->owned_choice_labels = view_labels;
    ui->owned_choice_values = view_values;
    return ui;
}
