#pragma once
// The in-game settings menu of a window session: its item list, its creation record and the callbacks
// that read and change the window's settings, keep the assist settings and record the requests that
// need the guest stopped at a frame boundary (save state, load state, rewind). The host-service step
// carries those requests out and clears them; everything runs on the session's thread.

#include "host/runtime_ui.h"

namespace corvex {

class HostWindow;
struct RunOptions;
struct Session;

// One per session, alive from the menu's creation until shutdown destroys the menu.
struct RuntimeUiContext {
    HostWindow* host_window = nullptr;
    RecompRuntimeUi* ui = nullptr;        // closed by the actions
    float* gyro_sensitivity = nullptr;    // edited by "input.gyro_sensitivity"
    int view_mode = 0;                    // 0 native, 1 fixed 16:9, 2 adaptive
    bool view_mode_changed = false;       // set by a view-mode change; the view sizing consumes it
    int state_slot = 1;                   // 1 to slot_count
    int slot_count = 9;                   // the options' save-state slots (0 counts as 9), at most 10
    int save_request = 0;                 // slot to save at the next host-service step; 0 none
    int load_request = 0;                 // slot to load at the next host-service step; 0 none
    bool rewind_request = false;          // one rewind step
    bool assist_section = false;          // the menu has the assist-tools section
    bool assist_enabled = false;          // the user's assist-tools switch
    bool fast_forward = false;            // the menu's fast-forward toggle
    int fast_forward_speed = 4;           // 2-10 when set through the menu
    const RunOptions* options = nullptr;  // the fallback callbacks
    bool full_display_settings = false;   // enables the display, graphics and performance keys
};

}  // namespace corvex
