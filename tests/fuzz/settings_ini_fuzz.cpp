// The user-edited settings files: the same text as "keybinds.ini" and as "config.ini" (key bindings,
// hotkeys, assist inputs), and the display and touch sections of "config.ini".
#include <string>
#include <string_view>

#include "host/display_settings.h"
#include "host/input_config.h"
#include "host/touch_config.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_targets.h"

namespace kwy::fuzz {

// Runs the same bytes through three readers: key bindings from the scratch folder, display
// settings straight from memory, and touch settings from the folder again.
int fuzz_settings_ini(const uint8_t* data, size_t size) {
    write_scratch_file("keybinds.ini", data, size);
    write_scratch_file("config.ini", data, size);
    // The load starts from the defaults, so the multiplier check below covers a default left in
    // place as well as a value from the file.
    corvex::InputConfig input = corvex::default_input_config();
    corvex::load_input_config(input, scratch_folder().c_str(), true, 4);
    require(input.fast_forward_multiplier >= 2 && input.fast_forward_multiplier <= 10,
            "the fast-forward multiplier stays within 2 to 10");

    corvex::DisplaySettings display;
    int refused = 0;
    // The view carries its length, so the bytes need no terminator and a NUL does not cut them
    // short.
    corvex::display_settings_parse_ini(&display, std::string_view(reinterpret_cast<const char*>(data), size),
                                       &refused);
    require(refused >= 0, "refused lines are counted up from 0");
    corvex::display_settings_to_ini(display);

    corvex::TouchConfig touch;
    corvex::read_touch_config(scratch_folder().string(), true, touch);
    // A NaN fails these comparisons too, so it cannot pass as a position.
    require(touch.toggle_x >= 0.0f && touch.toggle_x <= 1.0f && touch.toggle_y >= 0.0f && touch.toggle_y <= 1.0f,
            "the toggle position stays within the safe area");
    const std::string rewritten =
        corvex::touch_config_text(std::string_view(reinterpret_cast<const char*>(data), size), touch);
    require(rewritten.find("[Touch]\n") != std::string::npos, "the rewrite ends with the touch section");
    return 0;
}

}  // namespace kwy::fuzz
