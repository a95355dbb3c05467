// The game window's input: the pump that turns every queued event and the keyboard, controller,
// mouse and gyro state into one HostPumpResult per host-service step, the settings-menu routing,
// controller hot-plug, the virtual test pad, rumble and the input configuration. Finger events, the
// pad and the touch hub's menu gestures are routed through host_touch.h.
//
// Index
//   [SECTION] Devices: first controller, virtual test pad, closing
//   [SECTION] Configuration and menu attachment
//   [SECTION] Events
//   [SECTION] Sampling: console keys, menu navigation, mouse, gyro, fast-forward, rewind
//   [SECTION] Pump
//   [SECTION] Rumble and the settings-menu request

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/host_touch.h"
#include "host/host_window.h"
#include "host/host_window_backend.h"
#include "host/imgui_sdl_renderer2.h"
#include "host/runtime_ui.h"
#include "platform/stop_signal.h"

namespace corvex {

namespace {

// Gathers one step's input in pump(), in a fixed order: test-pad commands, the event queue, stop
// signals, touch and menu requests, then sampled device state. Events set one-shot fields of the
// HostPumpResult such as quit or save_slot, while levels such as keyinput and fast_forward are
// read afresh. What must survive between steps, such as open devices, rewind timing and
// report-once flags, lives in the backend's HostInputState. A settings menu sees events before the
// game's handling and, while open, blanks the console keys. The HostWindow methods go through
// live() and fall back to a default or do nothing when it returns null.
std::atomic<bool> g_settings_menu_requested{false};
// Time source for menu navigation and rewind repeats; set_input_clock can replace it.
uint64_t (*g_input_clock_ms)() = SDL_GetTicks64;

// Dead bands in rad/s; the controller's is wider than the device sensor's.
constexpr float kDeviceGyroDeadBand = 0.025f;
constexpr float kControllerGyroDeadBand = 0.035f;
constexpr uint64_t kRewindRepeatMs = 500;

// Controller buttons that press console buttons, by KEYINPUT bit.
constexpr SDL_GameControllerButton kControllerButtons[kConsoleButtonCount] = {
    SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,          SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,     SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_UP,   SDL_CONTROLLER_BUTTON_DPAD_DOWN,  SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
};

// The hotkeys that fire on a key press, with the record field each sets (Turbo is a level).
struct EdgeHotkey {
    int index;
    // A pointer to member lets one loop in handle_key_down set a different flag for each hotkey.
    bool HostPumpResult::*field;
};
constexpr EdgeHotkey kEdgeHotkeys[] = {
    {kHotkeyFullscreen, &HostPumpResult::toggle_fullscreen},
    {kHotkeyPause, &HostPumpResult::toggle_pause},
    {kHotkeyWindowBigger, &HostPumpResult::window_bigger},
    {kHotkeyWindowSmaller, &HostPumpResult::window_smaller},
    {kHotkeyVolumeUp, &HostPumpResult::volume_up},
    {kHotkeyVolumeDown, &HostPumpResult::volume_down},
    {kHotkeyDisplayPerf, &HostPumpResult::display_perf},
    {kHotkeySolarBrighter, &HostPumpResult::solar_brighter},
    {kHotkeySolarDimmer, &HostPumpResult::solar_dimmer},
    {kHotkeySolarLive, &HostPumpResult::solar_live},
};

// The handle can outlive the connection until the removal event is handled, so a non-null pointer
// alone is not enough.
bool controller_attached(const HostInputState& input) {
    return input.controller != nullptr && SDL_GameControllerGetAttached(input.controller) == SDL_TRUE;
}

// The open controller as pad_code_down reads it.
struct ControllerPad {
    SDL_GameController* controller;
    bool button(int b) const {
        return SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(b)) != 0;
    }
    int axis(int a) const { return SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(a)); }
};

bool assist_pad_down(const HostInputState& input, int code) {
    return controller_attached(input) && pad_code_down(ControllerPad{input.controller}, code);
}

// Scancode 0 means unbound, and the upper bound keeps a configured value inside SDL's key array.
// The array reflects events already processed, so this belongs after the queue has been drained.
bool scancode_down(int scancode) {
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    return scancode > 0 && scancode < count && keys[scancode] != 0;
}

// Takes a game controller into use: stores it, switches its gyroscope on where it has one, and says so.
void adopt_controller(HostInputState& input, SDL_GameController* controller) {
    // Overwrites the stored handle without closing it, so callers make sure that no controller is
    // open first.
    input.controller = controller;
    input.controller_instance_id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    // Set only when the gyro exists and could be switched on; sample_mouse_and_gyro and
    // release_controller rely on this flag.
    input.controller_gyro_enabled = SDL_GameControllerHasSensor(controller, SDL_SENSOR_GYRO) == SDL_TRUE &&
                                    SDL_GameControllerSetSensorEnabled(controller, SDL_SENSOR_GYRO, SDL_TRUE) == 0;
    const char* name = SDL_GameControllerName(controller);
    std::fprintf(stderr, "host_window: controller=%s id=%d gyro=%s\n", name != nullptr ? name : "unknown",
                 static_cast<int>(input.controller_instance_id), input.controller_gyro_enabled ? "enabled" : "unavailable");
}

// Also works with no controller open, when it just resets the fields. The sensor is switched off
// first because that needs the open handle.
void release_controller(HostInputState& input) {
    if (input.controller != nullptr) {
        if (input.controller_gyro_enabled) {
            SDL_GameControllerSetSensorEnabled(input.controller, SDL_SENSOR_GYRO, SDL_FALSE);
        }
        SDL_GameControllerClose(input.controller);
    }
    input.controller = nullptr;
    input.controller_instance_id = -1;
    input.controller_gyro_enabled = false;
}

void apply_virtual_pad_command(SDL_Joystick* pad, const VirtualPadCommand& command) {
    if (command.kind == VirtualPadCommand::Kind::button) {
        SDL_JoystickSetVirtualButton(pad, command.index, static_cast<Uint8>(command.value));
    } else {
        SDL_JoystickSetVirtualAxis(pad, command.index, static_cast<Sint16>(command.value));
    }
}

}  // namespace

// [SECTION] Devices: first controller, virtual test pad, closing

void open_first_game_controller(HostInputState& input) {
    // The loop ends once a controller is stored. A device that fails to open leaves the pointer
    // null, so the next index is tried.
    for (int i = 0; i < SDL_NumJoysticks() && input.controller == nullptr; ++i) {
        if (SDL_IsGameController(i) != SDL_TRUE) {
            continue;
        }
        if (SDL_GameController* controller = SDL_GameControllerOpen(i)) {
            adopt_controller(input, controller);
        }
    }
}

void attach_virtual_test_pad(HostInputState& input) {
    // The test pad exists only when this variable names a command source; unset or empty leaves
    // the input state untouched.
    const char* path = std::getenv("CORVEX_TEST_VIRTUAL_PAD");
    if (path == nullptr || path[0] == '\0') {
        return;
    }
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = kVirtualPadAxisCount;
    desc.nbuttons = kVirtualPadButtonCount;
    desc.nhats = 0;
    desc.name = "corvex test pad";
    // Attaching yields a device index, negative on failure. The device must then be opened as
    // well, since the set-button and set-axis calls take a joystick handle.
    const int device = SDL_JoystickAttachVirtualEx(&desc);
    SDL_Joystick* pad = device >= 0 ? SDL_JoystickOpen(device) : nullptr;
    if (pad == nullptr) {
        std::fprintf(stderr, "host_window: virtual test pad unavailable: %s\n", SDL_GetError());
        // Attached but not opened: the device is removed again so that it does not linger without
        // an owner.
        if (device >= 0) {
            SDL_JoystickDetachVirtual(device);
        }
        return;
    }
    // The handle and the feed are kept together until close_input_devices; pump() polls only when
    // both are present.
    input.virtual_pad = pad;
    input.virtual_pad_feed = std::make_unique<VirtualPadFeed>(path);
    std::fprintf(stderr, "host_window: virtual test pad attached (commands from %s)\n", path);
}

// Each handle is cleared after it is closed, so a second call finds nothing left to close.
void close_input_devices(HostInputState& input) {
    release_controller(input);
    if (input.gyro_sensor != nullptr) {
        SDL_SensorClose(input.gyro_sensor);
        input.gyro_sensor = nullptr;
    }
    if (input.haptic != nullptr) {
        SDL_HapticClose(input.haptic);
        input.haptic = nullptr;
    }
    if (input.virtual_pad != nullptr) {
        // Detached too, so a later window of the same process starts without a stale pad.
        const SDL_JoystickID id = SDL_JoystickInstanceID(input.virtual_pad);
        SDL_JoystickClose(input.virtual_pad);
        input.virtual_pad = nullptr;
        // Detaching takes a device index, which can shift as devices come and go. The current one
        // is therefore looked up by the instance id, read above while the joystick was still open.
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            if (SDL_JoystickIsVirtual(i) == SDL_TRUE && SDL_JoystickGetDeviceInstanceID(i) == id) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
    }
    input.virtual_pad_feed.reset();
}

void set_input_clock(uint64_t (*clock_ms)()) {
    // Null restores SDL's millisecond clock.
    g_input_clock_ms = clock_ms != nullptr ? clock_ms : SDL_GetTicks64;
}

// [SECTION] Configuration and menu attachment

void HostWindow::load_input_config(const char* dir, bool assist_tools_default, int fast_forward_default) {
    if (Backend* b = live()) {
        // The qualifier is needed: the member function of the same name hides the free one.
        corvex::load_input_config(b->input.config, dir, assist_tools_default, fast_forward_default);
    }
}

bool HostWindow::assist_tools_enabled() const {
    const Backend* b = live();
    // Without a live backend the assist tools count as enabled.
    return b == nullptr || b->input.config.assist_tools;
}

int HostWindow::fast_forward_multiplier() const {
    const Backend* b = live();
    // The multiplier is 4 while there is no live backend to hold a configured one.
    return b != nullptr ? b->input.config.fast_forward_multiplier : 4;
}

void HostWindow::set_runtime_ui(RecompRuntimeUi* ui) {
    if (Backend* b = live()) {
        b->runtime_ui = ui;
    }
}

void HostWindow::set_esc_closes_menu(bool on) {
    if (Backend* b = live()) {
        // Governs closing only; Escape opens a closed menu whatever this is set to.
        b->esc_closes_menu = on;
    }
}

// [SECTION] Events

namespace {

void send_to_menu(RecompRuntimeUi* ui, int code, bool pressed, bool repeat) {
    recomp_runtime_ui_handle_input(ui, code, pressed ? 1 : 0, repeat ? 1 : 0);
}

// Maps a key to its menu input code, or -1 for keys the menu has no use for. The Android back key
// acts like Escape.
int menu_code_for_key(SDL_Scancode scancode) {
    switch (scancode) {
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_SPACE:
            return RECOMP_RUNTIME_UI_INPUT_ACCEPT;
        case SDL_SCANCODE_ESCAPE:
        case SDL_SCANCODE_AC_BACK:
            return RECOMP_RUNTIME_UI_INPUT_BACK;
        case SDL_SCANCODE_UP:
            return RECOMP_RUNTIME_UI_INPUT_UP;
        case SDL_SCANCODE_DOWN:
            return RECOMP_RUNTIME_UI_INPUT_DOWN;
        case SDL_SCANCODE_LEFT:
            return RECOMP_RUNTIME_UI_INPUT_LEFT;
        case SDL_SCANCODE_RIGHT:
            return RECOMP_RUNTIME_UI_INPUT_RIGHT;
        default:
            return -1;
    }
}

// The settings menu's share of one event; true when the menu consumed it.
bool route_to_menu(HostWindow::Backend& b, const SDL_Event& e) {
    RecompRuntimeUi* ui = b.runtime_ui;
    const bool open = recomp_runtime_ui_is_open(ui) != 0;
    if (e.type == SDL_KEYDOWN && e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
        // Escape opens a closed menu even on a key repeat, and the event is consumed so that it
        // does not also quit.
        if (!open) {
            recomp_runtime_ui_open(ui);
            return true;
        }
        // Only a fresh press closes, so holding the Escape that opened the menu does not shut it
        // again. When one of these conditions fails, Escape goes on below, as text input or as
        // BACK.
        if (b.esc_closes_menu && e.key.repeat == 0 && !recomp_runtime_ui_wants_text_input(ui)) {
            recomp_runtime_ui_close(ui);
            return true;
        }
    }
    if (recomp_runtime_ui_wants_text_input(ui)) {
        // Dear ImGui alone has the event while a text is edited; a stop request still gets through,
        // since it would not come again.
        return e.type != SDL_QUIT && e.type != SDL_APP_TERMINATING;
    }
    const bool controller_button = e.type == SDL_CONTROLLERBUTTONDOWN || e.type == SDL_CONTROLLERBUTTONUP;
    if (open) {
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
            const int code = menu_code_for_key(e.key.keysym.scancode);
            if (code >= 0) {
                send_to_menu(ui, code, e.type == SDL_KEYDOWN, e.type == SDL_KEYDOWN && e.key.repeat != 0);
            }
            // Keys without a menu code are consumed too, so save slots and hotkeys do not fire
            // behind the open menu.
            return true;
        }
        if (controller_button) {
            const bool down = e.type == SDL_CONTROLLERBUTTONDOWN;
            // The D-pad is not forwarded here. Navigation is sampled in sample_console_keys, which
            // also covers the left stick.
            switch (e.cbutton.button) {
                case SDL_CONTROLLER_BUTTON_A:
                    send_to_menu(ui, RECOMP_RUNTIME_UI_INPUT_ACCEPT, down, false);
                    break;
                case SDL_CONTROLLER_BUTTON_B:
                    send_to_menu(ui, RECOMP_RUNTIME_UI_INPUT_BACK, down, false);
                    break;
                case SDL_CONTROLLER_BUTTON_GUIDE:
                case SDL_CONTROLLER_BUTTON_START:
                    // Acts on the press alone; the release is still consumed below.
                    if (down) {
                        recomp_runtime_ui_close(ui);
                    }
                    break;
                default:
                    break;
            }
            return true;
        }
        // Everything else, such as window, finger and quit events, continues to handle_event's own
        // switch even while the menu is open.
        return false;
    }
    if (controller_button) {
        if (e.type == SDL_CONTROLLERBUTTONDOWN && e.cbutton.button == SDL_CONTROLLER_BUTTON_GUIDE) {
            recomp_runtime_ui_open(ui);
        }
        // With the menu closed, button events are dropped because the game's buttons are polled in
        // pressed_console_buttons; only Guide has a meaning as an event.
        return true;
    }
    return false;
}

// Called for fresh presses only. The checks run from fixed keys to configurable ones and return at
// the first match, so a hotkey bound to F1 to F9, for example, never reaches the loop at the end.
void handle_key_down(HostWindow& window, HostWindow::Backend& b, const SDL_KeyboardEvent& key, HostPumpResult& result) {
    const SDL_Keycode code = key.keysym.sym;
    // Backspace stands in for the back key when the mouse plays the finger.
    if (code == SDLK_AC_BACK || (code == SDLK_BACKSPACE && b.mouse_as_touch)) {
        submit_back_gesture();
        return;
    }
    if (code == SDLK_ESCAPE) {
        result.quit = true;  // only reached without a settings menu
        return;
    }
    if (code == SDLK_F10 && b.perf_hotkey) {
        window.set_perf_overlay(!window.perf_overlay());
        return;
    }
    if (code >= SDLK_F1 && code <= SDLK_F9) {
        // SDL numbers F1 to F12 consecutively, so F1 gives slot 1 and F9 gives slot 9. Shift saves
        // to the slot; without it the slot is loaded.
        const int slot = static_cast<int>(code - SDLK_F1) + 1;
        if ((key.keysym.mod & KMOD_SHIFT) != 0) {
            result.save_slot = slot;
        } else {
            result.load_slot = slot;
        }
        return;
    }
    // There is no early exit: a key bound to several hotkeys sets all of their fields.
    for (const EdgeHotkey& hotkey : kEdgeHotkeys) {
        const HotkeyBind& bind = b.input.config.hotkeys[hotkey.index];
        // A key of 0 is an unbound hotkey.
        if (bind.key != 0 && bind.key == code && hotkey_mods_ok(bind, key.keysym.mod)) {
            result.*hotkey.field = true;
        }
    }
}

void handle_event(HostWindow& window, HostWindow::Backend& b, const SDL_Event& e, HostPumpResult& result) {
    HostInputState& input = b.input;

    // The Fullscreen shortcut works everywhere, the open menu included.
    const HotkeyBind& fullscreen = input.config.hotkeys[kHotkeyFullscreen];
    if (e.type == SDL_KEYDOWN && fullscreen.key != 0 && e.key.keysym.sym == fullscreen.key &&
        hotkey_mods_ok(fullscreen, e.key.keysym.mod)) {
        // A repeat is swallowed without toggling, so holding the shortcut switches the mode once.
        if (e.key.repeat == 0) {
            result.toggle_fullscreen = true;
        }
        return;
    }
    // Comes before Dear ImGui and the menu, so neither sees an event the guard swallows.
    if (touch_guard_swallows(b, e)) {
        return;
    }
    if (b.imgui_ready) {
        // Dear ImGui works on a global current context, so this window's must be selected before
        // the event is passed in. It gets the event even if route_to_menu consumes it next.
        ImGui::SetCurrentContext(b.imgui_context);
        ImGui_ImplSDL2_ProcessEvent(&e);
    }
    if (b.runtime_ui != nullptr && route_to_menu(b, e)) {
        return;
    }
    switch (e.type) {
        case SDL_QUIT:
            result.quit = true;
            break;
        case SDL_APP_TERMINATING:
            // A termination is also a quit, so code that checks only quit still stops.
            result.terminating = true;
            result.quit = true;
            break;
        case SDL_APP_WILLENTERBACKGROUND:
        case SDL_APP_DIDENTERBACKGROUND:
            // Both events can arrive for one move to the background; the flag lets only the first
            // be reported.
            if (!input.background_reported) {
                input.background_reported = true;
                result.entering_background = true;
            }
            break;
        case SDL_WINDOWEVENT:
            // Window events carry the id of their window; those for other windows are ignored.
            if (e.window.windowID != SDL_GetWindowID(b.window)) {
                break;
            }
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                result.quit = true;
            } else if (e.window.event == SDL_WINDOWEVENT_MOVED || e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                       e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED) {
                const int display = SDL_GetWindowDisplayIndex(b.window);
                // Dragging within one display sends many move events that change nothing here. A
                // move refreshes the target only when the display index differs, while a size or
                // display change refreshes it regardless.
                if (display != b.display_index || e.window.event != SDL_WINDOWEVENT_MOVED) {
                    b.display_index = display;
                    b.refresh_presentation_target();
                }
            }
            break;
        case SDL_KEYDOWN:
            if (e.key.repeat == 0) {
                handle_key_down(window, b, e.key, result);
            }
            break;
        case SDL_MOUSEBUTTONDOWN:
            handle_touch_mouse_button(b, e.button);
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP:
            handle_finger_event(b, e);
            break;
        case SDL_CONTROLLERDEVICEADDED:
            // For an added device, which is a device index. A further controller is ignored while
            // one is in use.
            if (input.controller == nullptr && e.cdevice.which >= 0 && SDL_IsGameController(e.cdevice.which) == SDL_TRUE) {
                if (SDL_GameController* controller = SDL_GameControllerOpen(e.cdevice.which)) {
                    adopt_controller(input, controller);
                }
            }
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            // For a removed device, which is an instance id, so it is compared with the id stored
            // on adoption. Afterwards another connected controller, if there is one, takes over.
            if (input.controller != nullptr && e.cdevice.which == input.controller_instance_id) {
                release_controller(input);
                open_first_game_controller(input);
            }
            break;
        default:
            break;
    }
}

}  // namespace

// [SECTION] Sampling: console keys, menu navigation, mouse, gyro, fast-forward, rewind

namespace {

// Combines touch pad, keyboard and controller with OR, so a button counts as pressed if any source
// holds it. A set bit means pressed here, the opposite of the keyinput field.
uint16_t pressed_console_buttons(const HostWindow::Backend& b) {
    const HostInputState& input = b.input;
    uint16_t pressed = b.touch_controls ? pad_keys_held(b) : 0;
    for (int bit = 0; bit < kConsoleButtonCount; ++bit) {
        const int scancode = input.config.key_bindings[bit];
        if (scancode != 0 && scancode_down(scancode)) {
            pressed |= static_cast<uint16_t>(1u << bit);
        }
    }
    if (controller_attached(input)) {
        for (int bit = 0; bit < kConsoleButtonCount; ++bit) {
            if (SDL_GameControllerGetButton(input.controller, kControllerButtons[bit]) != 0) {
                pressed |= static_cast<uint16_t>(1u << bit);
            }
        }
    }
    return pressed;
}

NavPadSample nav_sample(const HostInputState& input) {
    NavPadSample pad;
    // Without a controller the default sample goes back, leaving attached as it was initialised.
    if (!controller_attached(input)) {
        return pad;
    }
    SDL_GameController* c = input.controller;
    pad.attached = true;
    pad.dpad_up = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_UP) != 0;
    pad.dpad_down = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_DOWN) != 0;
    pad.dpad_left = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_LEFT) != 0;
    pad.dpad_right = SDL_GameControllerGetButton(c, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) != 0;
    pad.stick_x = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    pad.stick_y = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY);
    return pad;
}

// Console keys, then the settings menu's claim on them.
void sample_console_keys(HostWindow::Backend& b, HostPumpResult& result, uint64_t now_ms) {
    HostInputState& input = b.input;
    const uint16_t pressed = pressed_console_buttons(b);
    // The console's key bits are active low: 0 is pressed. With bits 0 and 3 held, pressed is
    // 0x009 and the result is 0x3F6.
    result.keyinput = static_cast<uint16_t>(0x3FF & ~pressed);
    if (recomp_runtime_ui_is_open(b.runtime_ui)) {
        const MenuNavigation::Step step = input.menu_nav.while_open(nav_sample(input), now_ms);
        if (step.code >= 0) {
            // A step is sent as a press and an immediate release, so no direction stays held in
            // the menu. A negative code means there is no step this time.
            send_to_menu(b.runtime_ui, step.code, true, step.repeat);
            send_to_menu(b.runtime_ui, step.code, false, false);
        }
        // All ten buttons read as released while the menu is open, so navigating does not steer
        // the game.
        result.keyinput = 0x3FF;
        return;
    }
    // Since a set bit means released, OR-ing the mask from while_closed can only release buttons,
    // never press one.
    result.keyinput |= input.menu_nav.while_closed(pressed);
}

float dead_band(float value, float band) { return std::fabs(value) >= band ? value : 0.0f; }

void sample_mouse_and_gyro(HostWindow::Backend& b, HostPumpResult& result) {
    HostInputState& input = b.input;
    int dx = 0;
    // Must run on every step, even when the motion is not used. SDL reports the movement since the
    // previous call, so skipping it would make the next drag start with a jump.
    const Uint32 buttons = SDL_GetRelativeMouseState(&dx, nullptr);
    // Where touch input is in play, a mouse drag is not reported as mouse motion.
    const bool touch_mode = b.touch_controls || b.touch_policy_game || b.mouse_as_touch;
    if (!touch_mode && (buttons & SDL_BUTTON_LMASK) != 0) {
        result.mouse_held = true;
        result.mouse_dx = dx;
    }
    float data[3] = {0.0f, 0.0f, 0.0f};
    if (input.gyro_sensor != nullptr && SDL_SensorGetData(input.gyro_sensor, data, 3) == 0) {
        result.gyro_rate = dead_band(data[2], kDeviceGyroDeadBand);
        // Logged on the first reading outside the dead band and not again, since this runs on
        // every step.
        if (result.gyro_rate != 0.0f && !input.device_gyro_logged) {
            std::fprintf(stderr, "host_window: device gyro input active z=%.3f rad/s\n", result.gyro_rate);
            input.device_gyro_logged = true;
        }
    }
    // Comes second on purpose of precedence: a successful controller reading replaces the
    // device's, even when the dead band turns it into 0.
    if (input.controller != nullptr && input.controller_gyro_enabled &&
        SDL_GameControllerGetSensorData(input.controller, SDL_SENSOR_GYRO, data, 3) == 0) {
        result.gyro_rate = dead_band(data[2], kControllerGyroDeadBand);
    }
}

void sample_assists(HostInputState& input, HostPumpResult& result, uint64_t now_ms) {
    const InputConfig& config = input.config;
    const HotkeyBind& turbo = config.hotkeys[kHotkeyTurbo];
    // The turbo hotkey is stored as a keycode and must be converted before the key state can be
    // polled. The assist keys below are already scancodes and ignore modifiers.
    const bool turbo_held = turbo.key != 0 && scancode_down(SDL_GetScancodeFromKey(turbo.key)) &&
                            hotkey_mods_ok(turbo, static_cast<uint16_t>(SDL_GetModState()));
    result.fast_forward = turbo_held || (assist_key_usable(config.assist_fast_key) && scancode_down(config.assist_fast_key)) ||
                          assist_pad_down(input, config.assist_fast_pad);

    const bool rewind_held = (assist_key_usable(config.assist_rewind_key) && scancode_down(config.assist_rewind_key)) ||
                             assist_pad_down(input, config.assist_rewind_pad);
    // Letting go clears the timer, so the next press steps at once instead of waiting out the old
    // interval.
    if (!rewind_held) {
        input.rewind_held = false;
        input.rewind_next_ms = 0;
        return;
    }
    // The first step comes immediately, then one each 500 ms while held: pressed at 1000, the next
    // is due at 1500. The interval counts from the actual step, so one taken late at 1510 puts the
    // next at 2010.
    if (!input.rewind_held || now_ms >= input.rewind_next_ms) {
        result.rewind_step = true;
        input.rewind_next_ms = now_ms + kRewindRepeatMs;
    }
    input.rewind_held = true;
}

// A stop signal: SIGTERM ends the session as a termination (once), SIGINT and SIGHUP as a quit.
void take_stop_signal(HostInputState& input, HostPumpResult& result) {
    const platform::StopSignal signal = platform::stop_signal();
    if (signal == platform::StopSignal::None) {
        return;
    }
    // Set on each call for as long as a signal is reported; only the termination notice is limited
    // to once.
    result.quit = true;
    if (signal == platform::StopSignal::Terminate && !input.terminating_reported) {
        input.terminating_reported = true;
        result.terminating = true;
    }
}

}  // namespace

// [SECTION] Pump

HostPumpResult HostWindow::pump() {
    HostPumpResult result;
    Backend* b = live();
    // With no live backend there is nothing to read, and quit lets the caller's loop end.
    if (b == nullptr) {
        result.quit = true;
        return result;
    }
    HostInputState& input = b->input;
    // Fed before the queue is drained, so that this step's polling can already pick up the
    // commands.
    if (input.virtual_pad != nullptr && input.virtual_pad_feed) {
        SDL_Joystick* pad = input.virtual_pad;
        input.virtual_pad_feed->poll([pad](const VirtualPadCommand& c) { apply_virtual_pad_command(pad, c); });
    }
    SDL_Event event;
    // Empties the queue into a single result. Flags accumulate, but a slot number is overwritten,
    // so of two load keys in one step the later wins.
    while (SDL_PollEvent(&event) != 0) {
        handle_event(*this, *b, event, result);
    }
    take_stop_signal(input, result);
    // Touch service and menu requests come after the events and before sampling. A menu opened
    // here therefore already blanks the console keys in this step.
    service_touch_hub(*b);
    // Reads and clears the flag in one atomic operation, so a request made at the same moment is
    // not lost. Several requests between two pumps open the menu once.
    if (g_settings_menu_requested.exchange(false)) {
        open_runtime_menu_from_touch(*b);
    }
    // One timestamp serves menu navigation and rewind, so both judge the step by the same time.
    const uint64_t now_ms = g_input_clock_ms();
    sample_console_keys(*b, result, now_ms);
    sample_mouse_and_gyro(*b, result);
    sample_assists(input, result, now_ms);
    return result;
}

// [SECTION] Rumble and the settings-menu request

void HostWindow::haptic_pulse(int ms, float strength) {
    Backend* b = live();
    if (b == nullptr || ms <= 0) {
        return;
    }
    HostInputState& input = b->input;
    // The device is opened on the first real pulse and the attempt is made only once. After a
    // failure, later pulses do nothing and do not retry or log again.
    if (!input.haptic_tried) {
        input.haptic_tried = true;
        if (SDL_WasInit(SDL_INIT_HAPTIC) != 0 || SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0) {
            if (SDL_NumHaptics() > 0) {
                input.haptic = SDL_HapticOpen(0);
                // A device that cannot do simple rumble is closed again, so a non-null handle
                // means it is ready to play.
                if (input.haptic != nullptr && SDL_HapticRumbleInit(input.haptic) != 0) {
                    SDL_HapticClose(input.haptic);
                    input.haptic = nullptr;
                }
            }
        }
        std::fprintf(stderr, "host_window: haptics %s\n", input.haptic != nullptr ? "available" : "unavailable");
    }
    if (input.haptic != nullptr) {
        // Strength is limited to SDL's range, so 1.5 plays as 1.0. The early return above has
        // ruled out a negative duration, which the unsigned cast would turn into a huge one.
        SDL_HapticRumblePlay(input.haptic, std::clamp(strength, 0.0f, 1.0f), static_cast<Uint32>(ms));
    }
}

void host_haptic_pulse(int ms, float strength) {
    // Without a registered window the pulse is dropped.
    if (g_haptic_window != nullptr) {
        g_haptic_window->haptic_pulse(ms, strength);
    }
}

void host_request_settings_menu() {
    // Only raises the flag; the menu itself opens in the next pump(), on the thread that runs it.
    g_settings_menu_requested.exchange(true);
}

}  // namespace corvex
