/*
 * Runs the settings menu's state: which section and row are selected, whether a text is being
 * edited, and which status message shows. Creation collects the distinct section names, and later
 * lookups rescan the flat item array by name, so a selection is a pair of positions rather than a
 * pointer. An input moves that selection, opens or closes the menu, or hands the current row to
 * the adjust step. That step checks that the item is enabled, reads the client's value, computes
 * the next one and offers it back; the change counts only when the client accepts it. Edited text
 * comes back through a separate commit call.
 */
#include "host/runtime_ui.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kDefaultSection = "Settings";
constexpr int32_t kStatusFrames = 90;

// Creation and every later lookup name sections through this function, so an item with a null
// section and one that spells out "Settings" land in the same group. The result is borrowed from
// the item or from the constant.
const char* section_name(const RecompRuntimeUiItem& item) {
    return (item.section != nullptr && item.section[0] != '\0') ? item.section : kDefaultSection;
}

bool current_section_valid(const RecompRuntimeUi* ui) {
    return ui->current_section < ui->section_count;
}

// Text longer than 47 characters is cut to fit the 48-byte field. A new message restarts the full
// count even while an older one is still showing.
void set_status(RecompRuntimeUi* ui, const char* text) {
    std::snprintf(ui->status_text, sizeof ui->status_text, "%s", text);
    ui->status_frames = kStatusFrames;
}

void notify_open_changed(RecompRuntimeUi* ui, int open) {
    if (ui->desc.on_open_changed != nullptr) {
        ui->desc.on_open_changed(ui->desc.user, open);
    }
}

// Editing ends even when the menu is already closed, but the callback runs only on a real change
// from open to closed. The flags are updated first, so a callback that queries the menu sees it
// closed.
void close_menu(RecompRuntimeUi* ui) {
    ui->editing = 0;
    if (ui->open) {
        ui->open = 0;
        ui->in_section = 0;
        notify_open_changed(ui, 0);
    }
}

// Wraps a position one step up or down within n entries (position 0 when there are none).
size_t step_position(size_t position, size_t n, bool down) {
    // With no entries, n - 1 below would wrap to the largest size_t.
    if (n == 0) {
        return 0;
    }
    if (down) {
        return position + 1 >= n ? 0 : position + 1;
    }
    // A position beyond n counts as off the end: with n = 3, going up from 0 or from 7 both give
    // 2.
    return position == 0 || position > n ? n - 1 : position - 1;
}

void move_selection(RecompRuntimeUi* ui, bool down) {
    if (ui->in_section) {
        // The row count is taken afresh for each move, because it depends on the current section.
        const size_t n = recomp_runtime_ui_section_item_count(ui, ui->current_section);
        ui->current_row = step_position(ui->current_row, n, down);
    } else {
        ui->current_section = step_position(ui->current_section, ui->section_count, down);
    }
}

// The value a toggle, choice or range item moves to from v; false when it does not move.
bool next_value(const RecompRuntimeUiItem& item, int v, bool forward, int repeat, int* out) {
    // 64-bit arithmetic keeps the additions below from overflowing when v, min or max sit near the
    // ends of int.
    const int64_t sign = forward ? 1 : -1;
    switch (item.type) {
        case RECOMP_RUNTIME_UI_ITEM_TOGGLE:
            // A held key would otherwise flip the value back and forth.
            if (repeat) {
                return false;
            }
            *out = v == 0 ? 1 : 0;
            return true;
        case RECOMP_RUNTIME_UI_ITEM_CHOICE: {
            // Without a count, n comes from the range: min 2 and max 5 give 4 choices. An inverted
            // range gives 0 or less and is refused below.
            const int64_t n = item.choice_count != 0 ? static_cast<int32_t>(item.choice_count)
                                                     : int64_t{item.max} - item.min + 1;
            if (n <= 0) {
                return false;
            }
            if (item.choice_values != nullptr) {
                // A value not in the list is treated as entry 0. With values 10, 20, 40 and v =
                // 15, forward gives 20 and backward gives (0 - 1 + 3) % 3 = 2, so 40.
                int64_t index = 0;
                for (int64_t i = 0; i < n; ++i) {
                    if (item.choice_values[i] == v) {
                        index = i;
                        break;
                    }
                }
                *out = item.choice_values[(index + sign + n) % n];
                return true;
            }
            // A non-negative remainder, so a value below min still lands inside min..min + n - 1.
            const int64_t offset = ((int64_t{v} - item.min + sign) % n + n) % n;
            *out = static_cast<int>(item.min + offset);
            return true;
        }
        default: {
            // Ranges stop at their ends: step 5, max 100 and v = 98 give 103, cut to 100. At 100
            // the result equals v, which the caller takes as no change.
            const int64_t step = item.step > 0 ? item.step : 1;
            int64_t w = int64_t{v} + sign * step;
            if (w < item.min) {
                w = item.min;
            }
            if (w > item.max) {
                w = item.max;
            }
            *out = static_cast<int>(w);
            return true;
        }
    }
}

}  // namespace

extern "C" {

RecompRuntimeUi* recomp_runtime_ui_create(const RecompRuntimeUiDesc* desc) {
    if (desc == nullptr || desc->items == nullptr || desc->item_count == 0) {
        return nullptr;
    }
    // Zeroed memory is the starting state: closed, on the section list at section 0, no status
    // message, and null owned arrays.
    auto* ui = static_cast<RecompRuntimeUi*>(std::calloc(1, sizeof(RecompRuntimeUi)));
    if (ui == nullptr) {
        return nullptr;
    }
    ui->desc = *desc;
    // One slot per item is enough even if each item names its own section, so the list needs no
    // growing.
    ui->sections = static_cast<const char**>(std::calloc(desc->item_count, sizeof(const char*)));
    if (ui->sections == nullptr) {
        std::free(ui);
        return nullptr;
    }
    for (size_t i = 0; i < desc->item_count; ++i) {
        const char* name = section_name(desc->items[i]);
        bool listed = false;
        for (size_t s = 0; s < ui->section_count && !listed; ++s) {
            listed = std::strcmp(ui->sections[s], name) == 0;
        }
        if (!listed) {
            ui->sections[ui->section_count++] = name;
        }
    }
    return ui;
}

void recomp_runtime_ui_destroy(RecompRuntimeUi* ui) {
    if (ui == nullptr) {
        return;
    }
    // The client is told before anything is freed; the open flag is still set during this
    // callback.
    if (ui->open) {
        notify_open_changed(ui, 0);
    }
    // Freeing null does nothing, so a menu without builder arrays takes the same path.
    std::free(ui->sections);
    std::free(ui->owned_items);
    std::free(ui->owned_choice_labels);
    std::free(ui->owned_choice_values);
    std::free(ui);
}

int recomp_runtime_ui_is_open(const RecompRuntimeUi* ui) {
    return ui != nullptr && ui->open ? 1 : 0;
}

void recomp_runtime_ui_open(RecompRuntimeUi* ui) {
    if (ui == nullptr) {
        return;
    }
    ui->current_row = 0;
    ui->in_section = 0;
    if (!ui->open) {
        ui->open = 1;
        notify_open_changed(ui, 1);
    }
}

void recomp_runtime_ui_close(RecompRuntimeUi* ui) {
    if (ui != nullptr) {
        close_menu(ui);
    }
}

int recomp_runtime_ui_item_enabled(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item) {
    if (ui == nullptr) {
        return 0;
    }
    if (ui->desc.item_enabled == nullptr) {
        return 1;
    }
    return ui->desc.item_enabled(ui->desc.user, item) != 0 ? 1 : 0;
}

size_t recomp_runtime_ui_section_item_count(const RecompRuntimeUi* ui, size_t section) {
    if (ui == nullptr || section >= ui->section_count || ui->desc.items == nullptr) {
        return 0;
    }
    const char* name = ui->sections[section];
    size_t count = 0;
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        // Names are compared by content, so equal section names held in separate strings still
        // match.
        if (std::strcmp(section_name(ui->desc.items[i]), name) == 0) {
            ++count;
        }
    }
    return count;
}

const RecompRuntimeUiItem* recomp_runtime_ui_section_item(const RecompRuntimeUi* ui, size_t section, size_t n) {
    if (ui == nullptr || section >= ui->section_count || ui->desc.items == nullptr) {
        return nullptr;
    }
    const char* name = ui->sections[section];
    for (size_t i = 0; i < ui->desc.item_count; ++i) {
        if (std::strcmp(section_name(ui->desc.items[i]), name) == 0) {
            // n counts down over matching items only. With sections Video, Audio, Video, asking
            // for n = 1 of Video passes the first item and returns the third.
            if (n == 0) {
                return &ui->desc.items[i];
            }
            --n;
        }
    }
    return nullptr;
}

int recomp_runtime_ui_current_value(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, int* out) {
    if (ui == nullptr || out == nullptr || ui->desc.get_value == nullptr) {
        return 0;
    }
    return ui->desc.get_value(ui->desc.user, item, out) != 0 ? 1 : 0;
}

int recomp_runtime_ui_adjust_current(RecompRuntimeUi* ui, int delta, int activate, int repeat) {
    if (ui == nullptr || !current_section_valid(ui) || ui->desc.items == nullptr || ui->desc.item_count == 0) {
        return 0;
    }
    // A row past the section's end gives null here and is refused.
    const RecompRuntimeUiItem* item = recomp_runtime_ui_section_item(ui, ui->current_section, ui->current_row);
    if (item == nullptr || !recomp_runtime_ui_item_enabled(ui, item)) {
        return 0;
    }
    const RecompRuntimeUiDesc& d = ui->desc;
    // Left and right pass activate as 0, so moving sideways over an action does not run it. A done
    // action does not call on_saved.
    if (item->type == RECOMP_RUNTIME_UI_ITEM_ACTION) {
        if (!activate || repeat || d.activate == nullptr || d.activate(d.user, item) == 0) {
            return 0;
        }
        set_status(ui, "Done");
        return 1;
    }
    if (item->type == RECOMP_RUNTIME_UI_ITEM_TEXT) {
        if (!activate || repeat) {
            return 0;
        }
        // Emptied first, so text from an earlier edit cannot reappear when there is no get_text or
        // it answers 0.
        ui->edit_buffer[0] = '\0';
        if (d.get_text != nullptr && d.get_text(d.user, item, ui->edit_buffer, sizeof ui->edit_buffer) == 0) {
            ui->edit_buffer[0] = '\0';
        }
        // Ends the text inside the buffer even if the callback filled all of it.
        ui->edit_buffer[sizeof ui->edit_buffer - 1] = '\0';
        ui->editing = 1;
        return 1;
    }
    if (d.set_value == nullptr) {
        return 0;
    }
    int v = 0;
    if (!recomp_runtime_ui_current_value(ui, item, &v)) {
        return 0;
    }
    int w = v;
    // Only the sign of delta counts; its size does not multiply the step. An unchanged value skips
    // the setter, the message and on_saved.
    if (!next_value(*item, v, delta >= 0, repeat, &w) || w == v) {
        return 0;
    }
    if (d.set_value(d.user, item, w) == 0) {
        return 0;
    }
    set_status(ui, "Saved");
    if (d.on_saved != nullptr) {
        d.on_saved(d.user);
    }
    return 1;
}

int recomp_runtime_ui_current_text(const RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    buffer[0] = '\0';
    int result = 0;
    if (ui != nullptr && item != nullptr && ui->desc.get_text != nullptr) {
        result = ui->desc.get_text(ui->desc.user, item, buffer, size);
        if (result == 0) {
            buffer[0] = '\0';
        }
    }
    buffer[size - 1] = '\0';
    return result != 0 ? 1 : 0;
}

int recomp_runtime_ui_commit_text(RecompRuntimeUi* ui, const RecompRuntimeUiItem* item, const char* text) {
    if (ui == nullptr || item == nullptr || text == nullptr || ui->desc.commit_text == nullptr) {
        return 0;
    }
    if (ui->desc.commit_text(ui->desc.user, item, text) == 0) {
        return 0;
    }
    set_status(ui, "Saved");
    if (ui->desc.on_saved != nullptr) {
        ui->desc.on_saved(ui->desc.user);
    }
    return 1;
}

int recomp_runtime_ui_wants_text_input(const RecompRuntimeUi* ui) {
    return ui != nullptr && ui->open && ui->editing ? 1 : 0;
}

void recomp_runtime_ui_enter_section(RecompRuntimeUi* ui, size_t index) {
    if (ui == nullptr || index >= ui->section_count) {
        return;
    }
    ui->current_section = index;
    ui->current_row = 0;
    ui->in_section = 1;
}

void recomp_runtime_ui_leave_section(RecompRuntimeUi* ui) {
    if (ui == nullptr) {
        return;
    }
    ui->in_section = 0;
    ui->current_row = 0;
}

int recomp_runtime_ui_handle_input(RecompRuntimeUi* ui, int code, int pressed, int repeat) {
    if (ui == nullptr) {
        return 0;
    }
    if (!ui->open) {
        if (code != RECOMP_RUNTIME_UI_INPUT_MENU || !pressed || repeat) {
            return 0;
        }
        recomp_runtime_ui_open(ui);
        return 1;
    }
    // The release of the press that opened the menu arrives here and is consumed too.
    if (!pressed) {
        return 1;
    }
    switch (code) {
        case RECOMP_RUNTIME_UI_INPUT_MENU:
            // Without this test, holding MENU would close the menu just after opening it.
            if (!repeat) {
                close_menu(ui);
            }
            break;
        case RECOMP_RUNTIME_UI_INPUT_BACK:
            // One long press would otherwise leave the section and then close the whole menu.
            if (repeat) {
                break;
            }
            if (ui->in_section) {
                recomp_runtime_ui_leave_section(ui);
            } else {
                close_menu(ui);
            }
            break;
        case RECOMP_RUNTIME_UI_INPUT_UP:
        case RECOMP_RUNTIME_UI_INPUT_DOWN:
            // Repeats are let through, so holding the key scrolls.
            move_selection(ui, code == RECOMP_RUNTIME_UI_INPUT_DOWN);
            break;
        case RECOMP_RUNTIME_UI_INPUT_LEFT:
        case RECOMP_RUNTIME_UI_INPUT_RIGHT:
            if (ui->in_section) {
                recomp_runtime_ui_adjust_current(ui, code == RECOMP_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
            }
            break;
        case RECOMP_RUNTIME_UI_INPUT_ACCEPT:
            if (ui->in_section) {
                // Accept also moves values forward: it flips a toggle, takes the next choice or
                // raises a range by one step.
                recomp_runtime_ui_adjust_current(ui, 1, 1, repeat);
            } else if (!repeat && current_section_valid(ui)) {
                ui->current_row = 0;
                ui->in_section = 1;
            }
            break;
        default:
            break;
    }
    return 1;
}

}  // extern "C"
