#pragma once
// The input half of an open window's private record: the devices the pump reads, the bindings it
// reads them by, and what it remembers between pumps. Lives inside HostWindow::Backend; shared by
// the window's own source files only.

#include <SDL.h>

#include <cstdint>
#include <memory>

#include "host/input_config.h"
#include "host/menu_navigation.h"
#include "host/virtual_pad_feed.h"

namespace corvex {

struct HostInputState {
    // [Devices]
    SDL_GameController* controller = nullptr;
    SDL_JoystickID controller_instance_id = -1;
    bool controller_gyro_enabled = false;
    SDL_Sensor* gyro_sensor = nullptr;  // the stand-alone gyroscope found at open
    bool device_gyro_logged = false;
    SDL_Haptic* haptic = nullptr;
    bool haptic_tried = false;

    // [Bindings] keys, hotkeys, assist inputs, assist-tools switch, fast-forward multiplier
    InputConfig config = default_input_config();

    // [Between pumps]
    MenuNavigation menu_nav;  // navigation repeat 400 ms, then every 120 ms
    bool rewind_held = false;
    uint64_t rewind_next_ms = 0;
    bool background_reported = false;  // cleared by wait_for_foreground
    bool terminating_reported = false;

    // [Virtual test pad] attached at open when CORVEX_TEST_VIRTUAL_PAD names a command file
    SDL_Joystick* virtual_pad = nullptr;
    std::unique_ptr<VirtualPadFeed> virtual_pad_feed;
};

// The millisecond clock of the pump's repeat timing (menu navigation, rewind steps): SDL's ticks, or
// the given function for tests that step time themselves; null restores SDL's ticks.
void set_input_clock(uint64_t (*clock_ms)());

// Opens the first joystick that SDL recognises as a game controller, when none is open yet, with its
// gyroscope switched on where it has one, and prints the controller line.
void open_first_game_controller(HostInputState& input);

// Window open, after the controller and the gyroscope: attaches the virtual test pad when
// CORVEX_TEST_VIRTUAL_PAD is set and not empty.
void attach_virtual_test_pad(HostInputState& input);

// Window close: releases the controller (gyro first), the stand-alone gyroscope, the haptic device and
// the virtual test pad.
void close_input_devices(HostInputState& input);

}  // namespace corvex
