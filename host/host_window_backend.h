#pragma once
// The private record of an open HostWindow, shared by the window's own source files only. Allocated
// by `open`, freed by `close`. Grouped as the window's concerns are: SDL objects, surface, filtering,
// title, Dear ImGui, colour, presentation layout, presentation target and statistics, display
// settings, input, touch, menu and overlay, sound.

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gba/ppu/color_lut.h"
#include "host/audio_output.h"
#include "host/display_settings.h"
#include "host/host_input_state.h"
#include "host/host_window.h"
#include "host/present_cadence.h"
#include "host/presentation_layout.h"
#include "host/touch_config.h"

struct ImGuiContext;

namespace corvex {

// Events per second over 500 ms windows (presents, or emulated frames).
struct RateWindow {
    bool have_base = false;
    uint64_t base_count = 0;
    uint32_t base_tick = 0;
    double rate = 0.0;

    void update(uint64_t count, uint32_t tick_ms);
};

// Spacing of events over 500 ms windows, in microseconds of the performance counter.
struct IntervalStats {
    uint64_t previous_us = 0;
    uint64_t window_start_us = 0;
    uint64_t sum = 0;
    uint64_t max = 0;
    uint64_t count = 0;
    double sum_squares = 0.0;
    double mean_ms = 0.0;
    double max_ms = 0.0;
    double jitter_ms = 0.0;

    void update(uint64_t now_us);
};

// One finger or mouse pointer that went down on the window, as the pump routes it.
struct TouchPointerSlot {
    int64_t finger_id = 0;
    float x = 0.0f, y = 0.0f;  // drawable pixels
    uint16_t pad_keys = 0;     // console keys it presses on the pad (bit n = button n)
    bool active = false;
    bool on_pad = false;          // went down on pad buttons; presses whatever it slides onto
    bool on_toggle = false;       // went down on the pad's toggle button
    bool toggle_dragged = false;  // moved far enough to drag the toggle button
    float start_x = 0.0f, start_y = 0.0f;
    float grab_dx = 0.0f, grab_dy = 0.0f;  // toggle centre minus the down position
    bool forwarded = false;                // passed to the touch hub as a game touch
};

struct HostWindow::Backend {
    // [SDL objects]
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* frame_texture = nullptr;  // streaming RGB24, surface-sized

    // [Surface]
    int32_t surface_width = 240;
    int32_t surface_height = 160;
    bool extended_surface = false;  // the surface is not 240x160
    bool resize_driven_view = false;
    bool resizable = false;  // as `open` was told

    // [Filtering]
    bool linear_filter = false;
    bool sharp_filter = false;

    // [Title]
    std::string base_title = "corvex";

    // [Dear ImGui]
    ImGuiContext* imgui_context = nullptr;
    bool imgui_ready = false;

    // [Colour]
    runtime::ColorSettings color_settings;
    std::unique_ptr<runtime::ColorLut> color_lut;
    std::vector<uint8_t> rgb_buffer;  // surface-sized, only for a non-identity table

    // [Display placement]
    int32_t display_index = -1;

    // [Presentation layout]
    bool direct_layout = false;  // the picture is placed here, not by the renderer's logical size
    int32_t drawable_width = 0;  // of the last logged layout
    int32_t drawable_height = 0;
    OverlayRect layout;
    uint32_t view_margins[4] = {0, 0, 0, 0};  // left, right, top, bottom
    bool anchor_top = false;
    SDL_Texture* sharp_texture = nullptr;
    int32_t sharp_width = 0;
    int32_t sharp_height = 0;
    bool sharp_fallback_warned = false;
    SDL_Texture* scanline_texture = nullptr;
    int32_t scanline_built_height = 0;
    int32_t scanline_built_surface_height = 0;
    int32_t scanline_built_strength = -1;
    double scanline_built_exponent = 0.0;
    bool fps_readout = false;
    uint32_t last_title_ms = 0;

    // [Presentation target and statistics]
    int32_t monitor_refresh_hz = 0;
    int32_t repeat_target_hz = -1;
    int32_t logged_refresh_hz = -1;
    int64_t present_period_ns = 0;  // 0 or less: repetition off
    int64_t next_tick_ns = 0;
    int64_t present_cost_ns = 0;
    std::unique_ptr<PresentCadence> cadence;  // only with CORVEX_PRESENT_CADENCE on at open
    std::string cadence_dump_path;
    bool perf_overlay = false;
    bool perf_hotkey = false;
    RateWindow present_rate;
    RateWindow emu_rate;
    IntervalStats present_intervals;
    IntervalStats emu_intervals;
    uint64_t presents_counter = 0;
    uint64_t last_noted_frames = 0;
    uint64_t strict_misses = 0;
    uint64_t strict_interpreted = 0;

    // [Display settings]
    int32_t window_scale = 3;
    int32_t window_mode = 0;  // 0 windowed, 1 borderless, 2 exclusive
    AspectMode aspect = AspectMode::Native;
    ScaleMode scale_mode = ScaleMode::Fit;
    bool vsync = false;
    bool crt_enabled = false;
    int32_t scanline_strength = 40;
    ColorProfile color_profile = ColorProfile::Off;
    uint8_t crt_preset = 0;  // a CrtPreset as stored
    PresentationMode presentation_mode = PresentationMode::Native;

    // [Input]
    HostInputState input;

    // [Touch] configuration (host_touch.cpp)
    bool touch_controls = false;   // the pad exists and may be shown
    TouchConfig touch_config;      // pad visibility and toggle position, as saved in [Touch]
    bool touch_policy_game = false;  // the game receives touches and gestures
    uint32_t touch_claims = 0;       // gestures the game claims (the touch hub's bits)
    bool mouse_as_touch = false;
    float px_per_mm = 3.7795277f;        // drawable pixels per millimetre (96 dpi until measured)
    int32_t safe_insets[4] = {0, 0, 0, 0};  // left, top, right, bottom

    // [Touch] the pump's pointers and the guard that swallows the touches that opened the menu
    TouchPointerSlot touch_slots[10];
    int32_t menu_touch_count = 0;
    uint32_t menu_touch_deadline = 0;  // SDL ticks; 0 for none

    // [Menu and overlay]
    RecompRuntimeUi* runtime_ui = nullptr;
    void (*game_overlay)(HostOverlay* overlay) = nullptr;
    bool esc_closes_menu = false;

    // [Configuration folder] where "config.ini" lives; empty until the session names it.
    std::string config_dir;

    // [Sound] the audio device, its resampling bridge, volume and the underrun accounting.
    HostAudioOutput audio;

    // Presentation (host_window_present.cpp).
    void present_current();
    DisplaySettings current_display_settings() const;
    void drop_scaler_textures();

    // Presentation target (host_window_target.cpp).
    void refresh_presentation_target();
    HostPerfSnapshot perf_snapshot();  // reads the audio output's underrun count
    void reanchor(int64_t now_ns);
    void after_present(uint64_t t0, uint64_t t1);
};

}  // namespace corvex
