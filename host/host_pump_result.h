#pragma once
// The one input record the game window hands the session per host-service step
// (`HostWindow::pump`). Edges are true for exactly one pump per key press (auto-repeat never fires
// them again); `fast_forward` is a level; `rewind_step` already carries its repeat timing.

#include <cstdint>

namespace corvex {

struct HostPumpResult {
    // The window was closed, a stop was requested, the application is terminating, or Escape was
    // pressed with no settings menu attached. Also set when the window is not open.
    bool quit = false;
    // Active-low console key state: bit n is 0 while console button n is pressed; 0x3FF when
    // nothing is pressed and while the settings menu is open.
    uint16_t keyinput = 0x3FF;
    int32_t save_slot = 0;  // 1..9 for Shift+F1..F9 during this pump, else 0
    int32_t load_slot = 0;  // 1..9 for F1..F9 without Shift, else 0
    bool solar_brighter = false;
    bool solar_dimmer = false;
    bool solar_live = false;
    bool fast_forward = false;  // level: Turbo, the assist key or the assist pad input held now
    bool rewind_step = false;   // on the press, then every 500 ms while held
    bool toggle_fullscreen = false;
    bool toggle_pause = false;
    bool window_bigger = false;
    bool window_smaller = false;
    bool volume_up = false;
    bool volume_down = false;
    bool display_perf = false;
    // Horizontal mouse motion in pixels since the previous pump, only while the left button is held
    // and no touch mode is on.
    int32_t mouse_dx = 0;
    bool mouse_held = false;
    float gyro_rate = 0.0f;            // third gyro axis in rad/s, 0 inside the dead band
    bool entering_background = false;  // once per background period
    bool terminating = false;          // `quit` is set too
};

}  // namespace corvex
