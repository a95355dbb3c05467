/*
 * Fills an InputConfig in two steps: default_input_config writes the built-in bindings, then
 * load_input_config overwrites the entries that the files mention. config.ini is read twice
 * because one pass of the section reader serves one section. Default and user hotkeys both go
 * through parse_hotkey and so obey the same spelling rules. hotkey_mods_ok stands apart from
 * loading and compares a stored hotkey with a given modifier state.
 */
#include "host/input_config.h"

#include "host/ini_section_reader.h"

#include <SDL_keyboard.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

namespace corvex {
namespace {

struct Alias {
    const char* name;
    int scancode;
};

// Consulted only after SDL's own names, so "tab" or "space" is already resolved there, while
// "lshift" needs this table because SDL calls that key "Left Shift".
constexpr Alias kBindingAliases[] = {
    {"enter", 40},  {"return", 40}, {"tab", 43},        {"space", 44},  {"lshift", 225},
    {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},     {"lalt", 226},  {"ralt", 230},
    {"backslash", 49}, {"escape", 41}, {"esc", 41},      {"backspace", 42},
};

struct ModifierWord {
    const char* prefix;
    uint16_t mods;
};

constexpr ModifierWord kModifierWords[] = {{"Ctrl+", kModCtrlPair}, {"Alt+", kModAltPair}, {"Shift+", kModShiftPair}};

int clamp_multiplier(int value) { return std::clamp(value, 2, 10); }

// The leading integer as atoi reads it (optional sign, then digits; 0 without digits), saturated
// instead of overflowing.
int leading_int(std::string_view text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Stopping at INT_MAX + 1 keeps the product far inside long long however many digits
        // follow, and still lets "-2147483648" come out exactly. Text after the digits is ignored:
        // "4x" gives 4.
        value = std::min<long long>(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    }
    value = negative ? -value : value;
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

std::string join(const char* dir, const char* name) { return std::string(dir) + "/" + name; }

void read_player1(InputConfig& config, const std::string& path) {
    read_ini_section(path, "player1", "keybinds.ini", [&](std::string_view key, std::string_view value) {
        for (const BindKey& button : kBindKeys) {
            if (!equals_ignoring_case(key, button.name)) {
                continue;
            }
            const std::string name(value);
            int scancode = 0;
            if (!name.empty()) {
                scancode = scancode_from_binding_name(name.c_str());
                if (scancode == 0) {
                    // Unbound as written, but say why the button does nothing.
                    std::fprintf(stderr, "host_window: keybinds.ini: unknown key \"%s\" for %s\n", name.c_str(),
                                 button.name);
                }
            }
            // Indexed by KEYINPUT bit, not by table position. An empty value stores 0 as well, so
            // "a =" removes the default key of that button without a message.
            config.key_bindings[button.bit] = scancode;
        }
    });
}

void read_keymap(InputConfig& config, const std::string& path) {
    read_ini_section(path, "KeyMap", "config.ini", [&](std::string_view key, std::string_view value) {
        for (int i = 0; i < kHotkeyCount; ++i) {
            if (equals_ignoring_case(key, kHotkeyNames[i])) {
                // Empty or unknown text replaces the default with an unbound hotkey, and unlike
                // the buttons this prints nothing.
                config.hotkeys[i] = parse_hotkey(std::string(value).c_str());
            }
        }
    });
}

void read_launcher(InputConfig& config, const std::string& path) {
    read_ini_section(path, "Launcher", "config.ini", [&](std::string_view key, std::string_view value) {
        // Text without leading digits counts as 0, so a word such as "yes" turns assist_tools off
        // and gives the multiplier its minimum of 2.
        const int number = leading_int(value);
        if (equals_ignoring_case(key, "assist_tools")) {
            config.assist_tools = number != 0;
        } else if (equals_ignoring_case(key, "assist_fast_forward_multiplier")) {
            config.fast_forward_multiplier = clamp_multiplier(number);
        } else if (equals_ignoring_case(key, "assist_rewind_key")) {
            // The four assist codes are stored unchecked; assist_key_usable and pad_code_down
            // reject values outside their ranges, so 0 disables an input.
            config.assist_rewind_key = number;
        } else if (equals_ignoring_case(key, "assist_fast_key")) {
            config.assist_fast_key = number;
        } else if (equals_ignoring_case(key, "assist_rewind_pad")) {
            config.assist_rewind_pad = number;
        } else if (equals_ignoring_case(key, "assist_fast_pad")) {
            config.assist_fast_pad = number;
        }
    });
}

}  // namespace

InputConfig default_input_config() {
    InputConfig config;
    for (const BindKey& button : kBindKeys) {
        config.key_bindings[button.bit] = button.default_scancode;
    }
    for (int i = 0; i < kHotkeyCount; ++i) {
        config.hotkeys[i] = parse_hotkey(kHotkeyDefaults[i]);
    }
    return config;
}

void load_input_config(InputConfig& config, const char* dir, bool assist_tools_default, int fast_forward_default) {
    if (dir == nullptr) {
        return;
    }
    // Stored before the files are read, so that [Launcher] entries can override them.
    config.assist_tools = assist_tools_default;
    config.fast_forward_multiplier = clamp_multiplier(fast_forward_default);
    read_player1(config, join(dir, "keybinds.ini"));
    const std::string config_ini = join(dir, "config.ini");
    read_keymap(config, config_ini);
    read_launcher(config, config_ini);
}

int scancode_from_binding_name(const char* name) {
    if (name == nullptr || name[0] == '\0') {
        return 0;
    }
    const SDL_Scancode scancode = SDL_GetScancodeFromName(name);
    if (scancode != SDL_SCANCODE_UNKNOWN) {
        return scancode;
    }
    for (const Alias& alias : kBindingAliases) {
        if (equals_ignoring_case(name, alias.name)) {
            return alias.scancode;
        }
    }
    return 0;
}

HotkeyBind parse_hotkey(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return {};
    }
    uint16_t mods = 0;
    // Passes repeat until one strips nothing, which makes the prefix order irrelevant.
    // "Shift+Ctrl+P" loses "Shift+" in the first pass and "Ctrl+" in the second, leaving "P" with
    // mods 0x00C3.
    for (bool stripped = true; stripped;) {
        stripped = false;
        for (const ModifierWord& word : kModifierWords) {
            const size_t length = std::strlen(word.prefix);
            if (std::strncmp(text, word.prefix, length) == 0) {
                mods |= word.mods;
                text += length;
                stripped = true;
            }
        }
    }
    const SDL_Keycode key = SDL_GetKeyFromName(text);
    if (key == SDLK_UNKNOWN) {
        // The collected modifiers are dropped too, so an unbound hotkey equals a default
        // HotkeyBind.
        return {};
    }
    return {static_cast<int32_t>(key), mods};
}

// Looks at modifiers only: an unbound hotkey passes when no pair is down, so the key must be
// compared separately. With mods 0x0300, a state of 0x0100 (left Alt) matches, but 0x0101 fails
// because Shift is down as well.
bool hotkey_mods_ok(const HotkeyBind& bind, uint16_t mod_state) {
    for (const uint16_t pair : {kModCtrlPair, kModAltPair, kModShiftPair}) {
        if (((bind.mods & pair) != 0) != ((mod_state & pair) != 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace corvex
