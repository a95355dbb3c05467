#pragma once
// The game window's display choices (`corvex::DisplaySettings`) and their text form, the [Display]
// section of "config.ini". These functions touch no window: the window applies a record, and the bug-report
// describer reads the same section for its reports.
//
// Text form: one "key = value" line per field, keys matched exactly (case-sensitive), values
// case-insensitive. Boolean words: "1", "on", "yes", "true" / "0", "no", "off", "false". An integer is 1 to
// 9 characters, an optional '+' or '-' followed only by decimal digits; out-of-range values are refused,
// never clamped.
//
// Consistency rule, applied by every reader and reporter: the scanline strength is clamped to 0..100 and
// the window scale to 1..6; a preset other than custom whose strength differs from the strength becomes
// custom.

#include <cstdint>
#include <string>
#include <string_view>

namespace corvex {

enum class ScaleMode : uint8_t { Fit = 0, Integer = 1 };
enum class AspectMode : uint8_t { Native = 0, Stretch = 1 };
enum class PresentationMode : uint8_t { Native = 0, MonitorRefresh = 1 };
enum class CrtPreset : uint8_t { Lite = 0, Soft = 1, Strong = 2, Custom = 3 };
enum class ColorProfile : uint8_t { Off = 0, GbaLike = 1 };

// Window modes (`DisplaySettings::window_mode`, `HostWindow::set_fullscreen`).
inline constexpr uint8_t kWindowModeWindowed = 0;
inline constexpr uint8_t kWindowModeBorderless = 1;  // desktop-sized full screen
inline constexpr uint8_t kWindowModeExclusive = 2;

struct DisplaySettings {
    uint8_t window_mode = kWindowModeWindowed;
    int32_t window_scale = 3;  // 1..6, window size as a multiple of the guest surface
    ScaleMode scale_mode = ScaleMode::Fit;
    AspectMode aspect = AspectMode::Native;
    uint8_t filtering = 0;  // 0 nearest, 1 linear
    bool vsync = false;
    bool show_fps = false;  // frame rate in the window title
    PresentationMode presentation = PresentationMode::Native;
    bool crt_enabled = false;  // scanline overlay
    CrtPreset crt_preset = CrtPreset::Lite;
    int32_t scanline_strength = 40;  // percent, 0..100
    ColorProfile color_profile = ColorProfile::Off;

    bool operator==(const DisplaySettings&) const = default;
};

// The scanline strength a preset stands for: lite 40, soft 22, strong 70; -1 for custom (it has none).
int crt_preset_strength(CrtPreset preset);

// The consistency rule above, in place.
void reconcile_display_settings(DisplaySettings* settings);

namespace display_ini_detail {

// True, storing the result, when `text` is exactly one of the eight boolean words (letter case matters
// here: callers pass lower-cased text); false with `out` untouched otherwise.
bool parse_bool(std::string_view text, bool* out);
// True, storing the result, when `text` follows the integer rule above; false with `out` untouched.
bool parse_int(std::string_view text, int* out);

}  // namespace display_ini_detail

// Applies one key/value pair. False when `settings` is null, the key is not one of the twelve keys or the
// value is not accepted; the record changes only on true.
bool display_settings_set(DisplaySettings* settings, std::string_view key, std::string_view value);

// Reads the [Display] section of a whole "config.ini" text into `settings`, which holds the starting
// values, then reconciles: a preset given without a strength sets the preset's strength (custom keeps the
// current one), otherwise the consistency rule; the scale is clamped either way. Later lines win.
// Answers whether at least one line was accepted and stores the number of refused lines (unknown keys,
// refused values, lines without '=' inside the section) through `refused` when not null. A null `settings`
// answers false and writes nothing.
bool display_settings_parse_ini(DisplaySettings* settings, std::string_view text, int* refused = nullptr);

// The section text: "[Display]" and twelve "key = value" lines, each ending in a line feed.
std::string display_settings_to_ini(const DisplaySettings& settings);

// `text` with every copy of the section `section` removed (its header matched case-insensitively after
// trimming; a header with other text inside or after the brackets is not the section) and `body` appended,
// after one blank line when anything else remains. Other lines keep their order and bytes.
std::string ini_replace_section(std::string_view text, std::string_view section, std::string_view body);

}  // namespace corvex
