/*
 * Turns controller samples into menu input codes while a menu is open, and masks console buttons
 * after it closes. The two pump methods share menu_was_open_, so the first call of one after the
 * other is what marks an opening or a closing.
 */
#include "host/menu_navigation.h"

#include "host/runtime_ui.h"

#include <algorithm>
#include <cstdlib>

namespace corvex {
namespace {

int input_code(NavDirection dir) {
    switch (dir) {
        case NavDirection::up:
            return RECOMP_RUNTIME_UI_INPUT_UP;
        case NavDirection::down:
            return RECOMP_RUNTIME_UI_INPUT_DOWN;
        case NavDirection::left:
            return RECOMP_RUNTIME_UI_INPUT_LEFT;
        case NavDirection::right:
            return RECOMP_RUNTIME_UI_INPUT_RIGHT;
        case NavDirection::none:
            break;
    }
    return -1;
}

}  // namespace

NavDirection MenuNavigation::direction(const NavPadSample& pad) {
    if (pad.dpad_up || pad.dpad_down || pad.dpad_left || pad.dpad_right) {
        // Using the D-pad disengages the stick, which must then pass the higher threshold again.
        stick_dir_ = NavDirection::none;
        if (pad.dpad_up) {
            return NavDirection::up;
        }
        if (pad.dpad_down) {
            return NavDirection::down;
        }
        return pad.dpad_left ? NavDirection::left : NavDirection::right;
    }
    const int ax = std::abs(pad.stick_x);
    const int ay = std::abs(pad.stick_y);
    // Two thresholds stop flicker at the edge: a deflection of 12,000 keeps an engaged stick
    // engaged but does not engage an idle one.
    const int threshold = stick_dir_ != NavDirection::none ? kStickHold : kStickEngage;
    if (std::max(ax, ay) < threshold) {
        // Everything released: navigation may start again.
        stick_dir_ = NavDirection::none;
        suppressed_ = false;
        last_dir_ = NavDirection::none;
        return NavDirection::none;
    }
    if (ay > ax) {
        stick_dir_ = pad.stick_y < 0 ? NavDirection::up : NavDirection::down;
    } else {
        stick_dir_ = pad.stick_x < 0 ? NavDirection::left : NavDirection::right;
    }
    return stick_dir_;
}

MenuNavigation::Step MenuNavigation::while_open(const NavPadSample& pad, uint64_t now_ms) {
    if (!menu_was_open_) {
        suppressed_ = true;
        last_dir_ = NavDirection::none;
        stick_dir_ = NavDirection::none;
        keys_held_at_close_ = 0;
    }
    menu_was_open_ = true;
    if (!pad.attached) {
        // With no controller nothing can be held, so the wait for release ends here.
        suppressed_ = false;
        last_dir_ = NavDirection::none;
        return {};
    }
    const NavDirection dir = direction(pad);
    if (dir == NavDirection::none || suppressed_) {
        return {};
    }
    if (dir != last_dir_) {
        last_dir_ = dir;
        next_repeat_ms_ = now_ms + repeat_delay_ms;
        return {input_code(dir), false};
    }
    if (now_ms >= next_repeat_ms_) {
        // Counted from this pump, not from the due time, so a late pump yields one repeat and no
        // burst: due at 1400, pumped at 1410, next due at 1530.
        next_repeat_ms_ = now_ms + repeat_interval_ms;
        return {input_code(dir), true};
    }
    return {};
}

uint16_t MenuNavigation::while_closed(uint16_t pressed_now) {
    if (menu_was_open_) {
        suppressed_ = false;
        last_dir_ = NavDirection::none;
        keys_held_at_close_ = pressed_now;
    }
    menu_was_open_ = false;
    // The mask can only lose bits. With 0x0009 held at closing, releasing button 3 leaves 0x0001,
    // and pressing it again does not bring its bit back.
    keys_held_at_close_ &= pressed_now;
    return keys_held_at_close_;
}

}  // namespace corvex
