#pragma once
// How the game window's pump moves through an open settings menu with a game controller, and how it
// hands the console keys back to the game when the menu closes.
//
// While the menu is open: the direction is the D-pad (up, down, left, right, checked in that order),
// else the left stick, which engages at 16,000 and stays engaged down to 9,000 (horizontal when
// |x| = |y|). A new direction sends its input code at once, again after the repeat delay (400 ms),
// then every repeat interval (120 ms). The first pump of an open menu ignores every direction until
// all are released, so a direction held while the menu opens does not move the selection.
// When the menu closes: the console buttons held at that moment stay reported released until each is
// let go once, so a button that closed the menu does not reach the game.

#include <cstdint>

namespace corvex {

enum class NavDirection : int { none = 0, up = 1, down = 2, left = 3, right = 4 };

// The controller as the menu navigation sees it in one pump.
struct NavPadSample {
    bool attached = false;  // no controller: no navigation
    bool dpad_up = false;
    bool dpad_down = false;
    bool dpad_left = false;
    bool dpad_right = false;
    int stick_x = 0;  // left stick, -32768..32767, negative is left
    int stick_y = 0;  // negative is up
};

class MenuNavigation {
  public:
    static constexpr int kStickEngage = 16000;
    static constexpr int kStickHold = 9000;

    struct Step {
        int code = -1;  // the menu input code to press and release (UP 2 .. RIGHT 5), or -1
        bool repeat = false;
    };

    // One pump while the menu is open, at `now_ms` (any monotonic millisecond clock).
    Step while_open(const NavPadSample& pad, uint64_t now_ms);

    // One pump while the menu is closed (or absent), with the console buttons pressed now (bit n =
    // button n). Returns the buttons to report released although they are pressed.
    uint16_t while_closed(uint16_t pressed_now);

    uint64_t repeat_delay_ms = 400;
    uint64_t repeat_interval_ms = 120;

  private:
    NavDirection direction(const NavPadSample& pad);

    NavDirection last_dir_ = NavDirection::none;
    NavDirection stick_dir_ = NavDirection::none;
    uint64_t next_repeat_ms_ = 0;
    bool suppressed_ = false;
    bool menu_was_open_ = false;
    uint16_t keys_held_at_close_ = 0;
};

}  // namespace corvex
