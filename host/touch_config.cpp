// The on-screen pad's [Touch] settings (host/touch_config.h).
#include "host/touch_config.h"

#include <cstdlib>
#include <sstream>
#include <vector>

#include "host/config_ini.h"
#include "host/ini_section_reader.h"

namespace corvex {
namespace {

// Out-of-range values move to the nearer end: 1.7 gives 1 and -0.2 gives 0.
float clamp_fraction(double v) {
    if (v > 1.0) return 1.0f;
    return v >= 0.0 ? static_cast<float>(v) : 0.0f;  // NaN reads as 0
}

bool is_touch_header(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line.compare(first, 7, "[Touch]") == 0;
}

bool is_header(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && line[first] == '[';
}

}  // namespace

void apply_touch_entry(TouchConfig& config, bool touch_controls, std::string_view key, std::string_view value) {
    // The C number parsers need a terminating zero, which a string_view does not promise, hence
    // the copy.
    const std::string text(value);
    if (equals_ignoring_case(key, "pad_visible")) {
        config.pad_visible = touch_controls && std::atoi(text.c_str()) != 0;
        // Set even when the pad was forced hidden above, so a saved choice still counts as one.
        config.visibility_saved = true;
    } else if (equals_ignoring_case(key, "toggle_x")) {
        config.toggle_x = clamp_fraction(std::atof(text.c_str()));
        // One axis is enough to mark the position set; the other then keeps the value already in
        // `config`.
        config.toggle_position_set = true;
    } else if (equals_ignoring_case(key, "toggle_y")) {
        config.toggle_y = clamp_fraction(std::atof(text.c_str()));
        config.toggle_position_set = true;
    }
}

void read_touch_config(const std::string& folder, bool touch_controls, TouchConfig& config) {
    read_ini_section(folder + "/" + kConfigIniName, "Touch", kConfigIniName,
                     [&](std::string_view key, std::string_view value) {
                         apply_touch_entry(config, touch_controls, key, value);
                     });
}

std::string touch_config_text(std::string_view old_text, const TouchConfig& config) {
    std::vector<std::string_view> kept;
    bool in_touch = false;
    size_t at = 0;
    while (at < old_text.size()) {
        size_t end = old_text.find('\n', at);
        if (end == std::string_view::npos) end = old_text.size();
        std::string_view line = old_text.substr(at, end - at);
        // Steps past the line break. On a last line without one this lands beyond the text and
        // ends the loop.
        at = end + 1;
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The state changes only at a header, so lines before the first header are kept and a
        // dropped section ends where the next one begins.
        if (is_header(line)) in_touch = is_touch_header(line);
        if (!in_touch) kept.push_back(line);
    }
    while (!kept.empty() && kept.back().empty()) kept.pop_back();

    std::ostringstream out;
    for (std::string_view line : kept) out << line << '\n';
    if (!kept.empty()) out << '\n';
    // The section moves to the end of the file: "[Touch]", "toggle_x = 1", "[Video]", "a = 2"
    // becomes "[Video]", "a = 2", a blank line and the new "[Touch]".
    out << "[Touch]\n";
    // Values not marked as set are left out, so the next read does not take a mere default for the
    // user's choice.
    if (config.visibility_saved) out << "pad_visible = " << (config.pad_visible ? 1 : 0) << '\n';
    if (config.toggle_position_set) {
        out << "toggle_x = " << config.toggle_x << '\n';
        out << "toggle_y = " << config.toggle_y << '\n';
    }
    return out.str();
}

void save_touch_config_file(const std::string& folder, const TouchConfig& config) {
    if (folder.empty()) return;
    rewrite_config_ini(folder, "Touch", [&](std::string_view old_text) { return touch_config_text(old_text, config); });
}

}  // namespace corvex
