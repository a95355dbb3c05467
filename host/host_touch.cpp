// The window's touch input: the pad's configuration and [Touch] file, the geometry published to the
// touch hub, and the pump's finger routing (the pad, the toggle button, the touches the game gets,
// the mouse standing in for a finger, the gestures that open the menu).
//
// [SECTION] Configuration
// [SECTION] Presentation
// [SECTION] Finger routing
// [SECTION] Touch hub and menu

#include "host/host_touch.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/host_window.h"
#include "host/runtime_ui.h"
#include "host/touch_hub.h"

namespace corvex {

using Backend = HostWindow::Backend;

namespace {

// Milliseconds of SDL_GetTicks time. The guard runs this long after the last finger lifts, or from
// the opening itself when no finger is down.
constexpr uint32_t kMenuGuardMs = 250;
constexpr float kToggleDragMm = 2.5f;

void save_touch_config(const Backend& b) { save_touch_config_file(b.config_dir, b.touch_config); }

}  // namespace

bool touch_in_use(const Backend& b) { return b.touch_controls || b.touch_policy_game || b.mouse_as_touch; }

// [SECTION] Configuration

void HostWindow::configure_touch(bool game_policy, uint32_t claims, int pad_default, bool mouse_as_touch) {
    Backend* b = live();
    if (b == nullptr) return;
    b->touch_policy_game = game_policy;
    b->touch_claims = claims;
    b->mouse_as_touch = mouse_as_touch;
    // The hint makes SDL report the left mouse button as finger events, which handle_finger_event
    // then treats like any touch. The pad needs touch controls for its keys, so they are switched
    // on as well.
    if (mouse_as_touch) {
        SDL_SetHint("SDL_MOUSE_TOUCH_EVENTS", "1");
        b->touch_controls = true;
    }
    TouchConfig& c = b->touch_config;
    // A choice saved by the player outranks the caller's default. Without one the pad shows only
    // for a positive pad_default, and only with touch controls on.
    if (!c.visibility_saved) c.pad_visible = pad_default > 0 && b->touch_controls;
    TouchHub& hub = TouchHub::instance();
    // Claims count only under the game policy; without it the hub is told that nothing is claimed,
    // whatever the caller passed.
    hub.set_claims(game_policy ? claims : 0);
    const uint32_t long_press_ms = game_policy && (claims & TouchHub::kClaimLongPress) != 0 ? 450 : 650;
    hub.set_timing(350, long_press_ms);
    std::fprintf(stderr,
                 "host_window: touch policy=%s claims=0x%x pad=%s(%s) emulation=%s px_per_mm=%.2f "
                 "insets=%d,%d,%d,%d\n",
                 game_policy ? "game" : "none", claims, c.pad_visible ? "visible" : "hidden",
                 c.visibility_saved ? "saved" : "default", mouse_as_touch ? "on" : "off",
                 static_cast<double>(b->px_per_mm), b->safe_insets[0], b->safe_insets[1], b->safe_insets[2],
                 b->safe_insets[3]);
    std::fflush(stderr);
}

void HostWindow::set_touch_config_dir(const char* dir) {
    Backend* b = live();
    if (b == nullptr || dir == nullptr) return;
    // Stored before reading because save_touch_config later writes to this same directory.
    b->config_dir = dir;
    read_touch_config(b->config_dir, b->touch_controls, b->touch_config);
}

bool HostWindow::touch_pad_visible() const {
    const Backend* b = live();
    return b != nullptr && b->touch_config.pad_visible;
}

void HostWindow::set_touch_pad_visible(bool on) {
    if (Backend* b = live()) set_window_pad_visible(*b, on);
}

void set_window_pad_visible(Backend& b, bool on) {
    TouchConfig& c = b.touch_config;
    // A request to show the pad without touch controls turns into hiding it, and that result is
    // what gets saved.
    const bool visible = on && b.touch_controls;
    // An unchanged state is still written when no choice was saved before. Otherwise
    // configure_touch would go on applying its default over what the player chose.
    if (visible == c.pad_visible && c.visibility_saved) return;
    c.pad_visible = visible;
    c.visibility_saved = true;
    for (TouchPointerSlot& slot : b.touch_slots) {
        if (slot.active && slot.on_pad) slot.pad_keys = 0;  // no key stays pressed under a hidden pad
    }
    save_touch_config(b);
    std::fprintf(stderr, "host_window: touch pad %s\n", visible ? "shown" : "hidden");
    std::fflush(stderr);
}

// [SECTION] Presentation

PadLayout window_pad_layout(const Backend& b) {
    // Built afresh from the window's state on every call, so a dragged toggle button or changed
    // insets take effect with the next event or frame.
    PadLayoutInput in;
    in.drawable_w = b.drawable_width;
    in.drawable_h = b.drawable_height;
    in.game = b.layout;
    for (int i = 0; i < 4; ++i) in.insets[i] = b.safe_insets[i];
    in.px_per_mm = b.px_per_mm;
    in.toggle_position_set = b.touch_config.toggle_position_set;
    in.toggle_x = b.touch_config.toggle_x;
    in.toggle_y = b.touch_config.toggle_y;
    return compute_pad_layout(in);
}

void publish_touch_presentation(const Backend& b, bool layout_changed) {
    if (layout_changed && b.touch_controls) {
        const PadLayout l = window_pad_layout(b);
        std::fprintf(stderr,
                     "host_window: pad insets=%d,%d,%d,%d dpad=%.0f,%.0f r=%.0f a=%.0f,%.0f b=%.0f,%.0f r=%.0f "
                     "select=%.0f,%.0f start=%.0f,%.0f\n",
                     b.safe_insets[0], b.safe_insets[1], b.safe_insets[2], b.safe_insets[3], l.dpad_x, l.dpad_y,
                     l.dpad_reach, l.a_x, l.a_y, l.b_x, l.b_y, l.a_radius, l.select_rect.x + l.select_rect.w / 2,
                     l.select_rect.y + l.select_rect.h / 2, l.start_rect.x + l.start_rect.w / 2,
                     l.start_rect.y + l.start_rect.h / 2);
        std::fflush(stderr);
    }
    // The hub gets the picture's rectangle in drawable pixels next to the view size in guest
    // pixels, the same pair of measures that to_view works from.
    if (!touch_in_use(b)) return;
    TouchPresentation p;
    p.drawable_w = b.drawable_width;
    p.drawable_h = b.drawable_height;
    p.layout_x = b.layout.x;
    p.layout_y = b.layout.y;
    p.layout_w = b.layout.w;
    p.layout_h = b.layout.h;
    p.scale = b.layout.scale;
    p.view_w = b.surface_width;
    p.view_h = b.surface_height;
    for (int i = 0; i < 4; ++i) {
        p.margins[i] = b.view_margins[i];
        p.insets[i] = b.safe_insets[i];
    }
    p.px_per_mm = b.px_per_mm;
    TouchHub::instance().set_presentation(p);
}

// [SECTION] Finger routing

namespace {

// The view rule: drawable pixels to guest view pixels through the picture of the last presented frame.
bool to_view(const Backend& b, float x, float y, float* vx, float* vy) {
    const OverlayRect& r = b.layout;
    // An empty picture or surface has no mapping. Answering zero and false here also keeps the
    // divisions below from dividing by zero.
    if (r.w <= 0 || r.h <= 0 || b.surface_width <= 0 || b.surface_height <= 0) {
        *vx = *vy = 0.0f;
        return false;
    }
    *vx = (x - static_cast<float>(r.x)) * static_cast<float>(b.surface_width) / static_cast<float>(r.w);
    *vy = (y - static_cast<float>(r.y)) * static_cast<float>(b.surface_height) / static_cast<float>(r.h);
    // The right and bottom edges are exclusive. With the picture at x = 100, 480 wide, over a 240
    // pixel view, drawable x 340 maps to 120 and counts as inside, while 580 maps to 240 and does
    // not. Outside points keep their computed coordinates, which may be negative.
    return *vx >= 0.0f && *vy >= 0.0f && *vx < static_cast<float>(b.surface_width) &&
           *vy < static_cast<float>(b.surface_height);
}

void forward(const Backend& b, const TouchPointerSlot& slot, TouchPhase phase, TouchSource source) {
    TouchEvent e;
    e.t_ms = touch_clock_ms();
    // SDL's finger ids have 64 bits and the event's pointer 32. Keeping the low 31 bits makes the
    // number non-negative and the same for every event of one finger.
    e.pointer = static_cast<int32_t>(slot.finger_id & 0x7FFFFFFF);
    e.phase = phase;
    e.source = source;
    e.dx = slot.x;
    e.dy = slot.y;
    // Touches beside the picture are submitted too, marked by in_view being false.
    e.in_view = to_view(b, slot.x, slot.y, &e.vx, &e.vy);
    TouchHub::instance().submit(e);
}

TouchPointerSlot* find_slot(Backend& b, int64_t finger_id) {
    for (TouchPointerSlot& slot : b.touch_slots) {
        if (slot.active && slot.finger_id == finger_id) return &slot;
    }
    return nullptr;
}

TouchPointerSlot* take_slot(Backend& b, int64_t finger_id) {
    // A second down for an id already tracked gets the same slot, so one finger never occupies
    // two.
    if (TouchPointerSlot* slot = find_slot(b, finger_id)) return slot;
    for (TouchPointerSlot& slot : b.touch_slots) {
        if (!slot.active) {
            slot = TouchPointerSlot{};
            slot.active = true;
            slot.finger_id = finger_id;
            return &slot;
        }
    }
    return nullptr;  // ten pointers are down already
}

bool inside(const PadRect& r, float x, float y) { return x >= r.x && y >= r.y && x <= r.x + r.w && y <= r.y + r.h; }

// Grows the rectangle by m on each side, hence twice m in the size: x 100 and width 40 with m = 8
// become 92 and 56.
PadRect enlarged(const PadRect& r, float m) { return {r.x - m, r.y - m, r.w + 2 * m, r.h + 2 * m}; }

bool menu_open(const Backend& b) { return b.runtime_ui != nullptr && recomp_runtime_ui_is_open(b.runtime_ui) != 0; }

// Gives a new finger its single role: dragging or tapping the toggle, pressing the pad, or
// touching the game. The toggle wins over pad keys, and whatever neither takes is forwarded. The
// role stays until the finger lifts, so a finger that slides off the pad never turns into a game
// touch.
void finger_down(Backend& b, TouchPointerSlot& slot, const PadLayout& layout, const PadRect& toggle,
                 TouchSource source) {
    const float x = slot.x, y = slot.y;
    const bool in_toggle = inside(toggle, x, y);
    bool grab = false;
    uint16_t keys = 0;
    if (b.touch_config.pad_visible && b.touch_controls) {
        keys = pad_buttons_at(layout, x, y, b.px_per_mm);
        grab = b.touch_policy_game && in_toggle;
    } else if (b.touch_config.pad_visible) {
        grab = b.touch_policy_game && b.mouse_as_touch && in_toggle;
    } else {
        // A hidden pad offers no keys, but its toggle can still be grabbed under the game policy.
        grab = b.touch_policy_game && (b.touch_controls || b.mouse_as_touch) && in_toggle;
    }
    if (grab) {
        slot.on_toggle = true;
        // Remembers where the finger sits relative to the button's centre so that a drag does not
        // make the button jump. A finger at 490 on a button centred at 500 stores 10, and moving
        // it to 600 puts the centre at 610.
        slot.grab_dx = toggle.x + toggle.w / 2 - x;
        slot.grab_dy = toggle.y + toggle.h / 2 - y;
    } else if (keys != 0) {
        slot.on_pad = true;
        slot.pad_keys = keys;
    } else {
        slot.forwarded = true;
        forward(b, slot, TouchPhase::Down, source);
    }
}

// Stores the button's centre as fractions of the area inside the safe insets, so the position
// survives a change of window size. With 1000 pixels of width and insets of 50 on both sides, a
// centre at 500 gives (500 - 50) / 900 = 0.5. The width and height are at least 1 to keep the
// division valid, and the clamp keeps the centre inside the area.
void drag_toggle(Backend& b, const TouchPointerSlot& slot) {
    const float left = static_cast<float>(b.safe_insets[0]);
    const float top = static_cast<float>(b.safe_insets[1]);
    const float w = std::max(static_cast<float>(b.drawable_width - b.safe_insets[0] - b.safe_insets[2]), 1.0f);
    const float h = std::max(static_cast<float>(b.drawable_height - b.safe_insets[1] - b.safe_insets[3]), 1.0f);
    TouchConfig& c = b.touch_config;
    c.toggle_x = std::clamp((slot.grab_dx + slot.x - left) / w, 0.0f, 1.0f);
    c.toggle_y = std::clamp((slot.grab_dy + slot.y - top) / h, 0.0f, 1.0f);
    c.toggle_position_set = true;
}

}  // namespace

bool touch_guard_swallows(Backend& b, const SDL_Event& e) {
    // Only finger and mouse events can be swallowed; keys, window events and the rest pass even
    // while the guard is armed.
    switch (e.type) {
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP:
        case SDL_MOUSEMOTION:
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            break;
        default:
            return false;
    }
    const uint32_t now = SDL_GetTicks();
    // A deadline of 0 means none is set. The signed difference stays right when the 32-bit tick
    // counter wraps: a deadline of 0x10 seen at 0xFFFFFFF0 is still 32 ms ahead.
    const bool guarded = b.menu_touch_count > 0 ||
                         (b.menu_touch_deadline != 0 && static_cast<int32_t>(b.menu_touch_deadline - now) > 0);
    if (!guarded) return false;
    // A finger that lands while the guard is armed joins the count, so its lift is swallowed too
    // and the menu never sees half a touch.
    if (e.type == SDL_FINGERDOWN) ++b.menu_touch_count;
    // With two fingers down the first lift leaves 1, the second reaches 0 and starts the 250 ms. A
    // lift that would take the count below zero is set back to 0 and restarts that time.
    if (e.type == SDL_FINGERUP && --b.menu_touch_count <= 0) {
        b.menu_touch_count = 0;
        b.menu_touch_deadline = now + kMenuGuardMs;
    }
    return true;
}

void handle_finger_event(Backend& b, const SDL_Event& e) {
    if (!touch_in_use(b)) return;
    const SDL_TouchFingerEvent& f = e.tfinger;
    // While the menu is open no touch reaches the pad or the hub. Lifts still free their slot,
    // otherwise it would stay occupied after the menu closes.
    if (menu_open(b)) {
        if (e.type == SDL_FINGERUP) {
            if (TouchPointerSlot* slot = find_slot(b, f.fingerId)) *slot = TouchPointerSlot{};
        }
        return;
    }
    // SDL gives finger positions as fractions of the window, so 0.5 in a 1920 pixel wide drawable
    // is 960.
    const float x = f.x * static_cast<float>(b.drawable_width);
    const float y = f.y * static_cast<float>(b.drawable_height);
    const TouchSource source = f.touchId == SDL_MOUSE_TOUCHID ? TouchSource::Mouse : TouchSource::Finger;
    const PadLayout layout = window_pad_layout(b);
    // The touch target reaches 2 mm beyond the button on every side.
    const PadRect toggle = enlarged(layout.toggle_rect, 2.0f * b.px_per_mm);

    if (e.type == SDL_FINGERDOWN) {
        TouchPointerSlot* slot = take_slot(b, f.fingerId);
        if (slot == nullptr) return;
        slot->x = slot->start_x = x;
        slot->y = slot->start_y = y;
        finger_down(b, *slot, layout, toggle, source);
        return;
    }

    TouchPointerSlot* slot = find_slot(b, f.fingerId);
    // Without a slot the finger was either refused at its down or cancelled since, and the rest of
    // its events are ignored.
    if (slot == nullptr) return;
    const bool up = e.type == SDL_FINGERUP;
    slot->x = x;
    slot->y = y;
    // Looked up again on each move, so a finger can slide from one button to another without
    // lifting.
    if (slot->on_pad) slot->pad_keys = pad_buttons_at(layout, x, y, b.px_per_mm);
    if (slot->forwarded) forward(b, *slot, up ? TouchPhase::Up : TouchPhase::Move, source);
    // Passing the drag distance is final: bringing the finger back does not make it a tap again. A
    // tap switches the pad only if it also ends inside the enlarged target.
    if (slot->on_toggle && !slot->toggle_dragged) {
        const float distance = std::hypot(x - slot->start_x, y - slot->start_y);
        if (distance > kToggleDragMm * b.px_per_mm) {
            slot->toggle_dragged = true;
        } else if (up && inside(toggle, x, y)) {
            set_window_pad_visible(b, !b.touch_config.pad_visible);
        }
    }
    // Tested after the distance check so that the very move that starts the drag already shifts
    // the button. The file is written once, at the lift, not on every move.
    if (slot->on_toggle && slot->toggle_dragged) {
        drag_toggle(b, *slot);
        if (up) save_touch_config(b);
    }
    // Freed last because the steps above still read the slot when handling the lift.
    if (up) *slot = TouchPointerSlot{};
}

void handle_touch_mouse_button(Backend& b, const SDL_MouseButtonEvent& button) {
    if (!b.mouse_as_touch || button.which == SDL_TOUCH_MOUSEID) return;
    Gesture g;
    if (button.button == SDL_BUTTON_RIGHT) {
        g.kind = GestureKind::TwoFingerTap;
        g.fingers = 2;
    } else if (button.button == SDL_BUTTON_MIDDLE) {
        g.kind = GestureKind::ThreeFingerTap;
        g.fingers = 3;
    } else {
        // The left button needs nothing here, as the SDL hint set in configure_touch already
        // delivers it as a finger.
        return;
    }
    g.t_ms = touch_clock_ms();
    g.source = TouchSource::Mouse;
    int ww = 0, wh = 0;
    // Mouse positions come in window units and are scaled to drawable pixels: x 100 in an 800 wide
    // window with a 1600 wide drawable becomes 200. A window without size gives 0.
    SDL_GetWindowSize(b.window, &ww, &wh);
    const float x = ww > 0 ? static_cast<float>(button.x) * static_cast<float>(b.drawable_width) / static_cast<float>(ww) : 0.0f;
    const float y = wh > 0 ? static_cast<float>(button.y) * static_cast<float>(b.drawable_height) / static_cast<float>(wh) : 0.0f;
    g.drawable_x = g.drawable_start_x = x;
    g.drawable_y = g.drawable_start_y = y;
    g.start_in_view = to_view(b, x, y, &g.x, &g.y);
    g.start_x = g.x;
    g.start_y = g.y;
    TouchHub::instance().submit_gesture(g);
}

void submit_back_gesture() {
    Gesture g;
    g.kind = GestureKind::Back;
    g.fingers = 1;
    g.t_ms = touch_clock_ms();
    TouchHub::instance().submit_gesture(g);
}

uint16_t pad_keys_held(const Backend& b) {
    uint16_t keys = 0;
    // Fingers are combined by OR, so a button held by two fingers stays pressed until both leave
    // it. A set bit means pressed, the reverse of HostPumpResult::keyinput.
    for (const TouchPointerSlot& slot : b.touch_slots) {
        if (slot.active && slot.on_pad) keys |= slot.pad_keys;
    }
    return keys;
}

// [SECTION] Touch hub and menu

void service_touch_hub(Backend& b) {
    if (!touch_in_use(b)) return;
    TouchHub& hub = TouchHub::instance();
    hub.advance(touch_clock_ms());
    // However many actions are waiting, the menu is opened once.
    if (!hub.take_host_actions().empty()) open_runtime_menu_from_touch(b);
}

void cancel_window_touches(Backend& b) {
    TouchHub::instance().cancel_all(touch_clock_ms());
    // The fingers may still be on the glass. With their slots cleared, their later moves and lifts
    // find no slot and do nothing.
    for (TouchPointerSlot& slot : b.touch_slots) slot = TouchPointerSlot{};
}

void open_runtime_menu_from_touch(Backend& b) {
    if (b.runtime_ui == nullptr || menu_open(b)) return;
    // Counted before cancel_window_touches clears the slots, since the guard needs to know how
    // many lifts to wait for.
    int32_t down = 0;
    for (const TouchPointerSlot& slot : b.touch_slots) down += slot.active ? 1 : 0;
    recomp_runtime_ui_open(b.runtime_ui);
    b.menu_touch_count = down;
    b.menu_touch_deadline = down == 0 ? SDL_GetTicks() + kMenuGuardMs : 0;
    if (b.imgui_ready) {
        ImGui::SetCurrentContext(b.imgui_context);
        ImGuiIO& io = ImGui::GetIO();
        // The guard will swallow the releases of the opening touches, so a button Dear ImGui
        // already holds as pressed would stay stuck unless it is cleared here.
        for (bool& pressed : io.MouseDown) pressed = false;
        io.MouseWheel = io.MouseWheelH = 0.0f;
    }
    cancel_window_touches(b);
}

}  // namespace corvex
