#pragma once
// What the game window turns keyboard and controller input by: the keyboard binding of each console
// button, the eleven named hotkeys with their modifier rule, the assist keys and controller inputs
// for fast-forward and rewind, the assist-tools switch and the fast-forward multiplier.
//
// Defaults are set when the window opens; `load_input_config` overrides them once from two
// user-edited files in the user configuration folder, "keybinds.ini" ([player1]) and "config.ini"
// ([KeyMap] and [Launcher]). Nothing here writes those sections.
//
// Key names are SDL2's (scancode names for buttons, key names for hotkeys); the values stored are
// SDL2 scancodes, keycodes and modifier masks.

#include <array>
#include <cstdint>

namespace corvex {

// A console button: the name accepted in [player1], the KEYINPUT bit it drives (pressed = bit
// clear) and its default key as an SDL2 scancode.
struct BindKey {
    const char* name;
    int bit;
    int default_scancode;
};

inline constexpr int kConsoleButtonCount = 10;

inline constexpr std::array<BindKey, kConsoleButtonCount> kBindKeys = {{
    {"a", 0, 27},        // X
    {"b", 1, 29},        // Z
    {"select", 2, 229},  // Right Shift
    {"start", 3, 40},    // Return
    {"right", 4, 79},    // Right arrow
    {"left", 5, 80},     // Left arrow
    {"up", 6, 82},       // Up arrow
    {"down", 7, 81},     // Down arrow
    {"r", 8, 25},        // V
    {"l", 9, 6},         // C
}};

// Indexes of the hotkeys, in the order of kHotkeyNames.
enum HotkeyIndex : int {
    kHotkeyFullscreen = 0,
    kHotkeyPause,
    kHotkeyTurbo,
    kHotkeyWindowBigger,
    kHotkeyWindowSmaller,
    kHotkeyVolumeUp,
    kHotkeyVolumeDown,
    kHotkeyDisplayPerf,
    kHotkeySolarBrighter,
    kHotkeySolarDimmer,
    kHotkeySolarLive,
    kHotkeyCount
};

inline constexpr std::array<const char*, kHotkeyCount> kHotkeyNames = {
    "Fullscreen", "Pause",       "Turbo",         "WindowBigger", "WindowSmaller", "VolumeUp",
    "VolumeDown", "DisplayPerf", "SolarBrighter", "SolarDimmer",  "SolarLive",
};

// Default texts, parsed by parse_hotkey; null means unbound.
inline constexpr std::array<const char*, kHotkeyCount> kHotkeyDefaults = {
    "Alt+Return", "Shift+P", "Tab", nullptr, nullptr, nullptr, nullptr, "F", nullptr, nullptr, nullptr,
};

// SDL2 modifier pairs a hotkey may require (left and right key of each).
inline constexpr uint16_t kModShiftPair = 0x0003;
inline constexpr uint16_t kModCtrlPair = 0x00C0;
inline constexpr uint16_t kModAltPair = 0x0300;

// A hotkey: an SDL2 keycode (0: unbound) and the modifier pairs it requires.
struct HotkeyBind {
    int32_t key = 0;
    uint16_t mods = 0;
    bool operator==(const HotkeyBind&) const = default;
};

// Pad codes: 0 none; 1..21 a game-controller button (SDL2 button number + 1); 100..111 an axis
// direction: axis (code - 100) / 2, odd codes at +16000 or more, even codes at -16000 or less.
inline constexpr int kPadCodeLeftTrigger = 109;
inline constexpr int kPadCodeRightTrigger = 111;
inline constexpr int kPadAxisThreshold = 16000;

struct InputConfig {
    std::array<int, kConsoleButtonCount> key_bindings{};  // SDL2 scancode per KEYINPUT bit, 0 unbound
    std::array<HotkeyBind, kHotkeyCount> hotkeys{};
    int assist_rewind_key = 30;  // SDL2 scancodes, used only when 1..511 (the 1 and 2 keys)
    int assist_fast_key = 31;
    int assist_rewind_pad = kPadCodeLeftTrigger;
    int assist_fast_pad = kPadCodeRightTrigger;
    bool assist_tools = true;
    int fast_forward_multiplier = 4;  // 2..10
};

// The built-in bindings, hotkeys and assist inputs.
InputConfig default_input_config();

// Reads "keybinds.ini" and "config.ini" in `dir` over `config`: first stores the assist-tools default
// and the multiplier default (clamped to 2..10), then [player1], [KeyMap] and [Launcher]. Missing
// files leave what was there. A button given a key name that neither SDL nor the alias table knows
// is unbound, with one line on standard error. Nothing happens for a null `dir`.
void load_input_config(InputConfig& config, const char* dir, bool assist_tools_default, int fast_forward_default);

// The keyboard scancode a [player1] value names: an SDL2 scancode name (letter case ignored), else
// one of the aliases enter/return, tab, space, lshift, rshift, lctrl, rctrl, lalt, ralt, backslash,
// escape/esc, backspace; 0 when nothing matches.
int scancode_from_binding_name(const char* name);

// "Ctrl+", "Alt+" and "Shift+" prefixes (exactly so spelled, any order, any number of times) then an
// SDL2 key name. Unbound {0, 0} for a null or empty text, only modifiers, or an unknown key name.
HotkeyBind parse_hotkey(const char* text);

// For each of the Ctrl, Alt and Shift pairs, the binding requires the pair exactly when either key of
// the pair is down in `mod_state`; GUI, Num Lock, Caps Lock and Mode are ignored.
bool hotkey_mods_ok(const HotkeyBind& bind, uint16_t mod_state);

// Whether an assist key is used at all (scancodes 1..511).
inline bool assist_key_usable(int scancode) { return scancode >= 1 && scancode <= 511; }

// Whether a pad code fires on a controller. `Pad` answers button(int sdl_button) -> bool and
// axis(int sdl_axis) -> int. Codes 108 and 110 (triggers pushed negative) never fire.
template <class Pad>
bool pad_code_down(const Pad& pad, int code) {
    if (code >= 1 && code <= 21) {
        return pad.button(code - 1);
    }
    if (code < 100 || code > 111 || code == 108 || code == 110) {
        return false;
    }
    const int value = pad.axis((code - 100) / 2);
    return (code & 1) != 0 ? value >= kPadAxisThreshold : value <= -kPadAxisThreshold;
}

}  // namespace corvex
