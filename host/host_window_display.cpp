// The window's display settings: the whole record (report, apply, load from and save to the [Display]
// section of "config.ini") and the single setters the settings menu uses. The window mode itself is
// in host_window.cpp.
//
// [SECTION] Helpers
// [SECTION] The whole record
// [SECTION] config.ini
// [SECTION] Single setters

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "host/config_ini.h"
#include "host/display_settings.h"
#include "host/host_window.h"
#include "host/host_window_backend.h"

namespace corvex {

namespace {

// [SECTION] Helpers

constexpr int kMaxWindowedScale = 8;  // the scale step goes further than the settings record's 6

// Resizes a windowed window to `scale` x the surface and centres it on its display.
void resize_to_scale(HostWindow::Backend& b, int scale) {
    // Recorded first so that later scale comparisons see the new value. At scale 3 a 240x160
    // surface gives a 720x480 window.
    b.window_scale = scale;
    SDL_SetWindowSize(b.window, scale * b.surface_width, scale * b.surface_height);
    // SDL answers a negative index when it cannot tell the display; the first display then stands
    // in. The new size is set before centring because the position depends on it.
    const int display = std::max(SDL_GetWindowDisplayIndex(b.window), 0);
    SDL_SetWindowPosition(b.window, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

// Texture sampling; linear switches the sharp scaler off and lets its target texture go.
void apply_filtering(HostWindow::Backend& b, bool linear) {
    // Turning linear off leaves the sharp scaler as it is; nothing here switches it back on. The
    // zeroed sizes keep the record from describing a texture that no longer exists.
    if (linear && b.sharp_filter) {
        b.sharp_filter = false;
        if (b.sharp_texture != nullptr) SDL_DestroyTexture(b.sharp_texture);
        b.sharp_texture = nullptr;
        b.sharp_width = b.sharp_height = 0;
    }
    b.linear_filter = linear;
    SDL_SetTextureScaleMode(b.frame_texture, linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

}  // namespace

// [SECTION] The whole record

DisplaySettings HostWindow::display_settings() const {
    const Backend* b = live();
    return b != nullptr ? b->current_display_settings() : DisplaySettings{};
}

void HostWindow::set_display_settings(const DisplaySettings& settings) {
    Backend* b = live();
    if (b == nullptr) return;
    DisplaySettings s = settings;
    // Clamped before the preset check, so a strength of 140 is compared, and later stored, as 100.
    s.scanline_strength = std::clamp(s.scanline_strength, 0, 100);
    if (s.crt_preset != CrtPreset::Custom && crt_preset_strength(s.crt_preset) != s.scanline_strength) {
        s.crt_preset = CrtPreset::Custom;
    }

    // A windowed scale of 7 or 8 reached through adjust_scale drops to 6 when a record is applied,
    // even if the record only changes something else.
    const int scale = std::clamp(s.window_scale, 1, 6);
    // This tests the mode before the switch below, so a record that leaves full screen has its
    // scale stored by the time set_fullscreen runs.
    if (b->window_mode != kWindowModeWindowed) {
        b->window_scale = scale;  // applied when the window is windowed again
    } else if (scale != b->window_scale) {
        resize_to_scale(*b, scale);
    }
    // An unknown mode number falls back to windowed.
    set_fullscreen(s.window_mode == kWindowModeExclusive    ? kWindowModeExclusive
                   : s.window_mode == kWindowModeBorderless ? kWindowModeBorderless
                                                            : kWindowModeWindowed);
    apply_filtering(*b, s.filtering == 1);
    b->aspect = s.aspect;
    b->scale_mode = s.scale_mode;
    set_vsync(s.vsync);
    b->crt_enabled = s.crt_enabled;
    // Written directly, since set_scanline_strength would turn a matching preset into custom.
    b->scanline_strength = s.scanline_strength;
    b->crt_preset = static_cast<uint8_t>(s.crt_preset);
    set_color_profile(s.color_profile);
    set_fps_readout(s.show_fps);
    set_presentation_mode(s.presentation);
}

// [SECTION] config.ini

bool HostWindow::load_display_settings() {
    Backend* b = live();
    if (b == nullptr || b->config_dir.empty()) return false;
    std::string text;
    if (read_config_text(std::filesystem::path(b->config_dir) / kConfigIniName, &text) != ConfigReadStatus::Ok) {
        return false;
    }
    // Parsing starts from the applied settings, so keys absent from the section keep their current
    // values.
    DisplaySettings s = b->current_display_settings();
    int refused = 0;
    const bool accepted = display_settings_parse_ini(&s, text, &refused);
    // Reported before the accepted check, so a section with nothing but bad lines still leaves a
    // message.
    if (refused > 0) std::fprintf(stderr, "host_window: ignored %d invalid [Display] line(s)\n", refused);
    if (!accepted) return false;
    set_display_settings(s);
    return true;
}

void HostWindow::save_display_settings() const {
    const Backend* b = live();
    if (b == nullptr || b->config_dir.empty()) return;
    // A window stepped up to 7 or 8 is saved as 6, the most the record reports.
    rewrite_ini_section(b->config_dir, "Display", display_settings_to_ini(b->current_display_settings()));
}

// [SECTION] Single setters

void HostWindow::adjust_scale(int step) {
    Backend* b = live();
    if (b == nullptr || b->window_mode != kWindowModeWindowed) return;
    // At scale 8 a step of +1 clamps back to 8, and the window is neither resized nor recentred.
    const int scale = std::clamp(b->window_scale + step, 1, kMaxWindowedScale);
    if (scale != b->window_scale) resize_to_scale(*b, scale);
}

int HostWindow::window_scale() const {
    const Backend* b = live();
    return b != nullptr ? b->window_scale : 1;
}

void HostWindow::set_linear_filter(bool on) {
    if (Backend* b = live()) apply_filtering(*b, on);
}

bool HostWindow::linear_filter() const {
    const Backend* b = live();
    return b != nullptr && b->linear_filter;
}

void HostWindow::set_aspect_mode(AspectMode mode) {
    if (Backend* b = live()) b->aspect = mode;
}

void HostWindow::set_scale_mode(ScaleMode mode) {
    if (Backend* b = live()) b->scale_mode = mode;
}

void HostWindow::set_crt_enabled(bool on) {
    if (Backend* b = live()) b->crt_enabled = on;
}

void HostWindow::set_scanline_strength(int strength) {
    Backend* b = live();
    if (b == nullptr) return;
    strength = std::clamp(strength, 0, 100);
    // Setting the strength already in force must not turn a named preset into custom.
    if (strength == b->scanline_strength) return;
    b->scanline_strength = strength;
    b->crt_preset = static_cast<uint8_t>(CrtPreset::Custom);
}

void HostWindow::set_crt_preset(CrtPreset preset) {
    Backend* b = live();
    if (b == nullptr) return;
    b->crt_preset = static_cast<uint8_t>(preset);
    if (preset != CrtPreset::Custom) b->scanline_strength = crt_preset_strength(preset);
}

void HostWindow::set_color_profile(ColorProfile profile) {
    Backend* b = live();
    if (b == nullptr) return;
    // Without a table the call goes on even for the current profile, so one exists afterwards.
    if (profile == b->color_profile && b->color_lut != nullptr) return;
    b->color_profile = profile;
    // Work on a copy: the settings from open stay untouched, and switching the profile off can
    // return to them.
    runtime::ColorSettings settings = b->color_settings;
    if (profile == ColorProfile::GbaLike) settings.kind = runtime::ScreenKind::classic;
    b->color_lut = std::make_unique<runtime::ColorLut>(settings);
    if (b->color_lut->identity) {
        // Swapping with an empty vector releases the memory, which clear() would keep reserved.
        std::vector<uint8_t>().swap(b->rgb_buffer);  // presentation then skips the colour pass
    } else {
        // Three bytes per pixel: 240x160 needs 115,200 bytes.
        b->rgb_buffer.resize(size_t(b->surface_width) * size_t(b->surface_height) * 3, 0);
    }
}

}  // namespace corvex
