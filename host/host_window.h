#pragma once
// The one game window of a session: an SDL2 window with a 2D renderer, a streaming texture that
// receives the guest picture, a Dear ImGui context for the menu and overlays, the first game
// controller and a gyro sensor. The session owns exactly one HostWindow by value, opens it once,
// drives it every frame and closes it at shutdown.
//
// Every operation runs on the thread that opened the window (the session's guest thread). While the
// window is closed every operation does nothing and answers its neutral value (false, 0, or the
// default named beside it). Diagnostics go to standard error with the prefix "host_window: ".
//
// Where each group is implemented: lifecycle, the window mode and the sound operations in
// host_window.cpp (the sound itself in host/audio_output.h), the other display settings in
// host_window_display.cpp, presentation in host_window_present.cpp, the repeat schedule, vsync and
// statistics in host_window_target.cpp.

#include <cstddef>
#include <cstdint>

#include "host/display_settings.h"
#include "host/host_pump_result.h"

struct RecompRuntimeUi;

namespace corvex {

struct HostOverlay;

// Presentation statistics, fields in this order. All zero while closed.
struct HostPerfSnapshot {
    double emu_fps = 0.0;
    double present_fps = 0.0;
    double present_mean_ms = 0.0;
    double present_max_ms = 0.0;
    double present_jitter_ms = 0.0;
    double emu_mean_ms = 0.0;
    double emu_max_ms = 0.0;
    uint64_t audio_underruns = 0;
    int32_t monitor_refresh_hz = 0;
    int32_t present_target_hz = 0;
};

class HostWindow {
  public:
    HostWindow();
    ~HostWindow();  // runs close()
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // [Lifecycle]
    // True: this build has a window system.
    static bool is_available() { return true; }
    // Opens the window at `scale` x the surface (scale below 1 counts as 1; a side of 0 or less counts
    // as 240 or 160). `title` null shows no title and keeps "corvex" as the base title; `screen` names
    // the colour table's screen kind (null or unknown: raw). The window is resizable when the surface
    // is not 240x160, the view is resize-driven or `resizable` is set. True when the window is usable;
    // on false it printed its reason and freed everything it made. On an open window: true, no change.
    // Switches read here: CORVEX_VSYNC / CORVEX_NO_VSYNC, CORVEX_SCREEN, CORVEX_SAFE_INSETS,
    // CORVEX_TOUCH_DPI, CORVEX_TOUCH_CONTROLS, CORVEX_PRESENT_CADENCE(_DUMP), SDL_RENDER_DRIVER.
    bool open(int scale, int surface_width, int surface_height, const char* title, const char* screen = nullptr,
              bool linear_filter = false, bool sharp_filter = false, bool resize_driven_view = false,
              bool resizable = false);
    // Writes the cadence CSV when it was on, then releases everything. Idempotent.
    void close();
    bool is_open() const { return is_open_; }
    // Stores the base title (which the rate readout builds on) and shows it. Null: no effect.
    void set_title(const char* text);
    // New guest surface size; the old texture stays when the new one cannot be made (false). True
    // without change for the current size; false for a side of 0 or less.
    bool set_surface_size(int w, int h);
    // The size used for layout decisions: CORVEX_FORCE_DRAWABLE ("WxH", both above 0; read once per
    // process and kept), else the window size, else the renderer's output size. False when unknown.
    bool drawable_size(int* w, int* h) const;
    // Blocks while the application is in the background; true back in the foreground, false when the
    // session must end instead. Prints one line either way.
    bool wait_for_foreground();
    // Lets the window system collect its events without reading them; only `pump` reads them.
    void service_events();

    // [Presentation]
    // Uploads one guest frame (RGB888, surface_width x surface_height, rows packed) and shows it.
    void present(const unsigned char* pixels);
    // Shows the last uploaded frame again.
    void represent();
    void set_resize_driven_view(bool on);
    // Margins of the extended view; they only travel to the touch presentation.
    void set_view_margins(uint32_t left, uint32_t right, uint32_t top, uint32_t bottom);
    void set_presentation_anchor_top(bool on);
    // Touch density in drawable pixels per millimetre; 3.7795277 (96 dpi) while closed.
    float px_per_mm() const;
    // Window-title rate readout "<title> — EMU x | PRESENT y fps", refreshed at most every 500 ms.
    void set_fps_readout(bool on);
    bool fps_readout() const;

    // [Presentation target and statistics]
    void set_presentation_mode(PresentationMode mode);
    PresentationMode presentation_mode() const;  // native while closed
    int monitor_refresh_hz() const;              // 0 when unknown
    int present_target_hz() const;               // repeat-present rate, 0 when not repeating
    // Re-presents the current frame at the repeat rate until the next repeat could no longer end
    // before `deadline_ns` (steady clock; the frame pacer's deadline).
    void present_repeats_until(int64_t deadline_ns);
    // Waits for the next repeat slot; false at once when not repeating.
    bool wait_presentation_tick();
    // Switches the renderer's vsync; on failure prints why and reports what the renderer does.
    void set_vsync(bool on);
    bool vsync() const;
    // The guest's frame counter, once per presented or re-presented frame.
    void note_emulated_frames(uint64_t frames);
    void set_perf_strict_counters(uint64_t misses, uint64_t interpreted);
    HostPerfSnapshot perf_snapshot() const;
    void set_perf_overlay(bool on);
    bool perf_overlay() const;
    void set_perf_overlay_hotkey(bool on);

    // [Display settings]
    // The applied settings, reconciled (a scale above 6 reads as 6; a preset whose strength was changed
    // reads as custom); the defaults while closed.
    DisplaySettings display_settings() const;
    // Applies a whole record in this order: strength and preset reconciled; the scale (1..6; in a
    // full-screen mode only stored, windowed the window is resized and centred); the window mode;
    // filtering (linear switches the sharp scaler off), aspect and scale mode; vsync; CRT flag, strength
    // and preset; colour profile; rate readout; presentation mode.
    void set_display_settings(const DisplaySettings& settings);
    // Reads the [Display] section of "config.ini" in the configuration folder over the applied settings
    // and applies the result. Refused lines are counted in one "host_window: ignored %d invalid [Display]
    // line(s)" line. False, changing nothing, without a folder or a readable file, or when no line was
    // accepted.
    bool load_display_settings();
    // Writes the applied settings as the [Display] section of "config.ini" in the configuration folder,
    // keeping every other section (see host/config_ini.h). Without a folder: nothing.
    void save_display_settings() const;
    // 0 windowed, 1 desktop-sized borderless, 2 exclusive; a failed switch keeps the old mode.
    void set_fullscreen(int mode);
    int fullscreen() const;
    // Windowed only: the scale plus `step`, 1..8; the window is resized and centred.
    void adjust_scale(int step);
    int window_scale() const;  // 1 while closed
    // Linear sampling switches the sharp scaler off.
    void set_linear_filter(bool on);
    bool linear_filter() const;
    void set_aspect_mode(AspectMode mode);
    void set_scale_mode(ScaleMode mode);
    void set_crt_enabled(bool on);
    // Clamped to 0..100; a change makes the preset custom.
    void set_scanline_strength(int strength);
    // Lite, soft and strong also set their strength; custom keeps it.
    void set_crt_preset(CrtPreset preset);
    // Rebuilds the colour table (gba-like: the classic screen kind, off: the screen given at open)
    // unless the profile is current; an identity table lets the colour pass go.
    void set_color_profile(ColorProfile profile);
    // The session holds (pause, menu) or releases the guest; the underrun count leaves those holds out.
    void set_guest_held(bool held);

    // [Input]
    void load_input_config(const char* dir, bool assist_tools_default, int fast_forward_default);
    bool assist_tools_enabled() const;  // true while closed
    int fast_forward_multiplier() const;  // 4 while closed
    // One frame of input; while closed a record with `quit` set.
    HostPumpResult pump();
    void haptic_pulse(int ms, float strength);
    void set_runtime_ui(RecompRuntimeUi* ui);
    void set_esc_closes_menu(bool on);

    // [Touch]
    void configure_touch(bool game_policy, uint32_t claims, int pad_default, bool mouse_as_touch);
    bool touch_pad_visible() const;
    void set_touch_pad_visible(bool on);
    // The user configuration folder, where "config.ini" lives.
    void set_touch_config_dir(const char* dir);
    void set_host_overlay(void (*draw)(HostOverlay* overlay));

    // [Sound] (see host/audio_output.h)
    // Mono signed 16-bit samples at 65,536 per second, once per presented frame.
    void push_audio_samples(const int16_t* samples, size_t count);
    void set_volume(int volume);  // clamped to 0..100
    int volume() const;           // 100 while closed
    // The user's switch; off drops what the direct queue holds. Reads back the choice (false without a
    // device).
    void set_audio_enabled(bool on);
    bool audio_enabled() const;

    struct Backend;  // private state of an open window (host/host_window_backend.h)

  private:
    Backend* live() const { return is_open_ ? backend_ : nullptr; }

    bool is_open_ = false;
    Backend* backend_ = nullptr;
};

// The window most recently opened, cleared when it closes; the haptic pulse acts on it.
extern HostWindow* g_haptic_window;

void host_haptic_pulse(int ms, float strength);
// Asks the next pump of the open window to open the settings menu. Any thread.
void host_request_settings_menu();

}  // namespace corvex
