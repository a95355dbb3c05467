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

// Fills `context` for `window` and the session's options and builds the menu: the built-in items, the
// options' own `menu_items`, the standard items of the feature mask. `start_view_mode` is the view
// mode the session starts in. The menu (also kept in `context.ui`) or null when it cannot be made; it
// is destroyed with recomp_runtime_ui_destroy. Unknown keys go to the options' fallback callbacks.
RecompRuntimeUi* create_settings_menu(RuntimeUiContext& context, HostWindow& window, const RunOptions& options,
                                      float* gyro_sensitivity, int start_view_mode);

// The standard items the menu asks for: window mode, window scale, linear filter, audio, volume and
// resume always; integer scaling with the full display settings; save and load state without the
// assist section (it brings its own); the view mode when more than one is offered.
uint64_t settings_menu_features(const RunOptions& options);

// Window mode: builds the session's menu and hands it to the window.
void attach_settings_menu(Session& s);
// Detaches the menu from the window and destroys it; the window may close afterwards.
void destroy_settings_menu(Session& s);

}  // namespace corvex
