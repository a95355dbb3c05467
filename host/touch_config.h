#pragma once
// The on-screen pad's saved settings: the [Touch] section of "config.ini" in the user configuration
// folder ("pad_visible", "toggle_x", "toggle_y"). No window here: the window reads and writes through
// these functions whenever the user shows or hides the pad or drags its toggle button.

#include <string>
#include <string_view>

namespace corvex {

struct TouchConfig {
    bool pad_visible = false;
    bool visibility_saved = false;     // from the file or the user: defaults no longer apply
    bool toggle_position_set = false;  // a dragged toggle position exists
    float toggle_x = 0.0f;             // fractions of the safe area, 0..1
    float toggle_y = 0.0f;
};

// One [Touch] entry over `config` (keys ignoring letter case): "pad_visible" (the value's leading
// integer, not 0 = shown; always hidden without touch controls) marks the visibility saved;
// "toggle_x"/"toggle_y" (the leading decimal number, 0 when none, clamped to 0..1) mark the position
// set. Other keys are ignored.
void apply_touch_entry(TouchConfig& config, bool touch_controls, std::string_view key, std::string_view value);

// Reads [Touch] of folder/"config.ini" over `config`; a file that cannot be read leaves it.
void read_touch_config(const std::string& folder, bool touch_controls, TouchConfig& config);

// The new text of "config.ini": every line of `old_text` (trailing CRs removed) except the old touch
// section (a header beginning exactly "[Touch]" and its lines up to the next header; a header in
// other letter case stays with its lines), without empty lines at the end, then a blank line when any
// line was kept, then "[Touch]" with "pad_visible = 0|1" when the visibility is saved and the two
// toggle lines (6 significant digits) when the position is set.
std::string touch_config_text(std::string_view old_text, const TouchConfig& config);

// Rewrites folder/"config.ini" with `touch_config_text` through "config.ini.tmp". An empty folder does
// nothing; a file that exists but cannot be read is left untouched with one "host_window: " line.
void save_touch_config_file(const std::string& folder, const TouchConfig& config);

}  // namespace corvex
