/*
 * Turns a DisplaySettings record into ini text and back, and swaps one section inside a larger ini
 * text. On the way in, display_settings_parse_ini walks the text line by line, hands each pair
 * found under [Display] to display_settings_set, and settles preset, strength and scale only after
 * the last line, so the order of those keys does not matter. On the way out,
 * display_settings_to_ini writes the section and ini_replace_section can put it in place of the
 * old one. Nothing is kept between calls.
 */
#include "host/display_settings.h"

#include <algorithm>
#include <array>

namespace corvex {

namespace {

constexpr int kMinScale = 1;
constexpr int kMaxScale = 6;

// Changes only A to Z and leaves other bytes alone, so the result does not depend on the locale
// and UTF-8 text passes through intact.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// CR counts as blank because lines are cut at LF only: in a CRLF file each line still ends in CR,
// and a value would otherwise read as "fit\r" and match no word.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Index of `value` among `words`, or -1.
template <size_t N>
int word_index(std::string_view value, const std::array<std::string_view, N>& words) {
    for (size_t i = 0; i < N; ++i) {
        if (value == words[i]) return static_cast<int>(i);
    }
    return -1;
}

// Writes only after the range test, so a refused value leaves the field as it was: "9" for a
// window scale of 1 to 6 parses but changes nothing.
bool parse_int_in(std::string_view text, int lo, int hi, int* out) {
    int value = 0;
    if (!display_ini_detail::parse_int(text, &value) || value < lo || value > hi) return false;
    *out = value;
    return true;
}

// Calls `fn` with each line of `text` (lines end at LF; the last one may lack it), without the LF.
template <typename Fn>
void for_each_line(std::string_view text, Fn fn) {
    while (!text.empty()) {
        const size_t end = text.find('\n');
        fn(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

int crt_preset_strength(CrtPreset preset) {
    switch (preset) {
        case CrtPreset::Lite: return 40;
        case CrtPreset::Soft: return 22;
        case CrtPreset::Strong: return 70;
        case CrtPreset::Custom: break;
    }
    return -1;
}

void reconcile_display_settings(DisplaySettings* s) {
    s->scanline_strength = std::clamp(s->scanline_strength, 0, 100);
    s->window_scale = std::clamp(s->window_scale, kMinScale, kMaxScale);
    // The strength is compared after clamping: Strong with 130 is first cut to 100, which is not
    // 70, so the preset becomes Custom. Custom itself is left out, as its -1 would never match.
    if (s->crt_preset != CrtPreset::Custom && crt_preset_strength(s->crt_preset) != s->scanline_strength) {
        s->crt_preset = CrtPreset::Custom;
    }
}

namespace display_ini_detail {

bool parse_bool(std::string_view text, bool* out) {
    static constexpr std::array<std::string_view, 4> kTrue = {"1", "on", "yes", "true"};
    static constexpr std::array<std::string_view, 4> kFalse = {"0", "no", "off", "false"};
    if (word_index(text, kTrue) >= 0) {
        *out = true;
        return true;
    }
    if (word_index(text, kFalse) >= 0) {
        *out = false;
        return true;
    }
    return false;
}

bool parse_int(std::string_view text, int* out) {
    // The limit counts the sign and leading zeros too, so "+00000003" is read as 3 while ten
    // characters are refused whatever their value.
    if (text.empty() || text.size() > 9) return false;
    std::string_view digits = text;
    const bool negative = digits.front() == '-';
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty()) return false;
    int value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');  // at most 9 digits: no overflow
    }
    *out = negative ? -value : value;
    return true;
}

}  // namespace display_ini_detail

bool display_settings_set(DisplaySettings* s, std::string_view key, std::string_view raw_value) {
    if (s == nullptr) return false;
    const std::string value = lower_ascii(raw_value);
    int index = -1;
    if (key == "window_mode") {
        // The position in the list is the stored number, so the words must stay in the order of
        // the kWindowMode constants; the lists that are cast to an enum below depend on their
        // order in the same way.
        index = word_index(value, std::array<std::string_view, 3>{"windowed", "borderless", "exclusive"});
        if (index < 0) return false;
        s->window_mode = static_cast<uint8_t>(index);
    } else if (key == "window_scale") {
        return parse_int_in(value, kMinScale, kMaxScale, &s->window_scale);
    } else if (key == "scale_mode") {
        index = word_index(value, std::array<std::string_view, 2>{"fit", "integer"});
        if (index < 0) return false;
        s->scale_mode = static_cast<ScaleMode>(index);
    } else if (key == "aspect") {
        index = word_index(value, std::array<std::string_view, 2>{"native", "stretch"});
        if (index < 0) return false;
        s->aspect = static_cast<AspectMode>(index);
    } else if (key == "filtering") {
        index = word_index(value, std::array<std::string_view, 2>{"nearest", "linear"});
        if (index < 0) return false;
        s->filtering = static_cast<uint8_t>(index);
    } else if (key == "vsync") {
        return display_ini_detail::parse_bool(value, &s->vsync);
    } else if (key == "show_fps") {
        return display_ini_detail::parse_bool(value, &s->show_fps);
    } else if (key == "presentation") {
        // Here the position is not the enum value: the last three words are spellings of one mode,
        // so 1, 2 and 3 all become MonitorRefresh.
        index = word_index(value, std::array<std::string_view, 4>{"native", "monitor", "monitor-refresh",
                                                                  "monitor_refresh"});
        if (index < 0) return false;
        s->presentation = index == 0 ? PresentationMode::Native : PresentationMode::MonitorRefresh;
    } else if (key == "crt_enabled") {
        return display_ini_detail::parse_bool(value, &s->crt_enabled);
    } else if (key == "crt_preset") {
        index = word_index(value, std::array<std::string_view, 4>{"lite", "soft", "strong", "custom"});
        if (index < 0) return false;
        s->crt_preset = static_cast<CrtPreset>(index);
    } else if (key == "scanline_strength") {
        return parse_int_in(value, 0, 100, &s->scanline_strength);
    } else if (key == "color_profile") {
        index = word_index(value, std::array<std::string_view, 2>{"off", "gba-like"});
        if (index < 0) return false;
        s->color_profile = static_cast<ColorProfile>(index);
    } else {
        return false;
    }
    return true;
}

bool display_settings_parse_ini(DisplaySettings* s, std::string_view text, int* refused_out) {
    if (s == nullptr) return false;
    bool in_display = false;
    bool accepted = false;
    bool preset_given = false;
    bool strength_given = false;
    int refused = 0;
    for_each_line(text, [&](std::string_view raw) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == ';' || line.front() == '#') return;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // Each '[' line decides anew whether the section is open, and one without ']' closes
            // it. The name runs to the first ']' and is not trimmed, so "[ Display ]" is a
            // different section.
            in_display = close != std::string_view::npos && lower_ascii(line.substr(1, close - 1)) == "display";
            return;
        }
        if (!in_display) return;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            ++refused;
            return;
        }
        const std::string_view key = trim(line.substr(0, eq));
        std::string_view value = line.substr(eq + 1);
        // A '#' after the value starts a comment, so "3 # large" gives "3"; a ';' there stays part
        // of the value.
        value = trim(value.substr(0, value.find('#')));
        if (!display_settings_set(s, key, value)) {
            ++refused;
            return;
        }
        accepted = true;
        // Only accepted lines count as given: a refused "scanline_strength = 500" does not stop
        // the preset from bringing its own strength.
        if (key == "crt_preset") preset_given = true;
        if (key == "scanline_strength") strength_given = true;
    });

    // A preset given alone must set the strength before any comparison. With a starting strength
    // of 40, "crt_preset = strong" gives 70 here, whereas reconcile_display_settings would see 40
    // against 70 and turn the preset into Custom.
    if (preset_given && !strength_given) {
        const int strength = crt_preset_strength(s->crt_preset);
        s->scanline_strength = strength >= 0 ? strength : std::clamp(s->scanline_strength, 0, 100);
        s->window_scale = std::clamp(s->window_scale, kMinScale, kMaxScale);
    } else {
        reconcile_display_settings(s);
    }
    if (refused_out != nullptr) *refused_out = refused;
    return accepted;
}

std::string display_settings_to_ini(const DisplaySettings& s) {
    static constexpr std::array<const char*, 4> kPresets = {"lite", "soft", "strong", "custom"};
    const auto flag = [](bool on) { return on ? "1" : "0"; };
    const uint8_t preset = static_cast<uint8_t>(s.crt_preset);
    std::string out = "[Display]\n";
    const auto line = [&out](const char* key, std::string_view value) {
        out += key;
        out += " = ";
        out += value;
        out += '\n';
    };
    line("window_mode", s.window_mode == kWindowModeBorderless  ? "borderless"
                        : s.window_mode == kWindowModeExclusive ? "exclusive"
                                                                : "windowed");
    line("window_scale", std::to_string(s.window_scale));
    line("scale_mode", s.scale_mode == ScaleMode::Integer ? "integer" : "fit");
    line("aspect", s.aspect == AspectMode::Stretch ? "stretch" : "native");
    line("filtering", s.filtering == 1 ? "linear" : "nearest");
    line("vsync", flag(s.vsync));
    line("show_fps", flag(s.show_fps));
    line("presentation", s.presentation == PresentationMode::MonitorRefresh ? "monitor" : "native");
    line("crt_enabled", flag(s.crt_enabled));
    // The bound guards the array read when the record holds a number outside the enumeration.
    line("crt_preset", preset < kPresets.size() ? kPresets[preset] : "lite");
    line("scanline_strength", std::to_string(s.scanline_strength));
    line("color_profile", s.color_profile == ColorProfile::GbaLike ? "gba-like" : "off");
    return out;
}

std::string ini_replace_section(std::string_view text, std::string_view section, std::string_view body) {
    const std::string header = "[" + lower_ascii(section) + "]";
    std::string kept;
    bool dropping = false;
    for_each_line(text, [&](std::string_view line) {
        std::string_view trimmed = line;
        while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
        while (!trimmed.empty() && is_blank(trimmed.back())) trimmed.remove_suffix(1);
        // Only a header line switches dropping on or off, so a removed section goes with its
        // comments and blank lines up to the next header, and later copies go too.
        if (!trimmed.empty() && trimmed.front() == '[') dropping = lower_ascii(trimmed) == header;
        if (dropping) return;
        kept.append(line);
        kept += '\n';
    });
    while (!kept.empty() && (kept.back() == '\n' || kept.back() == '\r')) kept.pop_back();
    // Trailing line ends were stripped first, so repeated rewrites do not pile up blank lines:
    // "a=1\n\n\n" becomes "a=1" and then one blank line before the body. With nothing kept, the
    // body starts the text.
    if (!kept.empty()) kept += "\n\n";
    kept.append(body);
    return kept;
}

}  // namespace corvex
