#pragma once
// The window's touch input, shared by the window's own source files only: the pad's configuration,
// the geometry published to the touch hub, the pump's finger routing and the host chrome drawn over
// the picture. Everything runs on the window's thread; the hub takes its own lock.

#include <SDL.h>

#include <cstdint>

#include "host/host_overlay.h"
#include "host/host_window_backend.h"
#include "host/touch_pad_layout.h"

namespace corvex {

// Touch controls are on, the game receives touches, or the mouse stands in for a finger.
bool touch_in_use(const HostWindow::Backend& b);

// The pad's layout for the window as it is now (drawable size of the last layout, picture, insets,
// density, toggle position).
PadLayout window_pad_layout(const HostWindow::Backend& b);

// After each layout of the picture: publishes the geometry to the touch hub while touch is in use,
// and prints the pad line when the layout changed and touch controls are on.
void publish_touch_presentation(const HostWindow::Backend& b, bool layout_changed);

// Shows or hides the pad (showing only with touch controls), releases keys held on it, saves [Touch]
// and prints "host_window: touch pad shown|hidden". Nothing when unchanged and already saved.
void set_window_pad_visible(HostWindow::Backend& b, bool on);

// [Pump]
// The menu touch guard: true when the event must be swallowed because the touches that opened the
// menu are still down or lifted less than 250 ms ago (finger downs and ups are counted).
bool touch_guard_swallows(HostWindow::Backend& b, const SDL_Event& e);
// Finger events (while touch is in use): the pad, the toggle button, and the touches forwarded to the
// hub.
void handle_finger_event(HostWindow::Backend& b, const SDL_Event& e);
// With the mouse standing in for touch: the right button is a two-finger tap, the middle one a
// three-finger tap (clicks translated from touches excepted).
void handle_touch_mouse_button(HostWindow::Backend& b, const SDL_MouseButtonEvent& button);
// A back gesture for the touch hub (AC Back, or Backspace with the mouse standing in for touch).
void submit_back_gesture();
// Pump step: times long presses and opens the menu for every gesture the host acts on.
void service_touch_hub(HostWindow::Backend& b);
// Console keys held on the pad by active pointers (bit n = button n).
uint16_t pad_keys_held(const HostWindow::Backend& b);
// Opens the attached, closed menu and arms the guard for the pointers still down; cancels every touch.
void open_runtime_menu_from_touch(HostWindow::Backend& b);
// Cancels every touch in the hub and clears the pointer slots (the window went to the background).
void cancel_window_touches(HostWindow::Backend& b);

// [Chrome] drawn over the picture while the menu is closed, bottom to top: the game's overlay, the
// pad, the toggle button, the long-press rings and the performance readout.
void draw_host_chrome(HostWindow::Backend& b, HostOverlay& overlay, bool menu_open);

}  // namespace corvex
