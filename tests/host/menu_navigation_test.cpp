/*
 * Steers MenuNavigation with made-up pad samples and millisecond times, so repeat delays are
 * tested without waiting. While a menu is open, while_open() turns each sample into a step, with
 * code -1 for nothing; once it is closed, while_closed() takes the buttons held and returns those
 * the game must not see yet. The object remembers the held direction, the next repeat and the
 * latched buttons between calls, so the order of calls within a test matters and each test begins
 * with a new object.
 */
#include "host/menu_navigation.h"

#include "host/runtime_ui.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

// Attached with nothing held. The other samples build on it, since a detached pad gives no steps
// at all.
NavPadSample pad() {
    NavPadSample p;
    p.attached = true;
    return p;
}

NavPadSample dpad_down() {
    NavPadSample p = pad();
    p.dpad_down = true;
    return p;
}

NavPadSample stick(int x, int y) {
    NavPadSample p = pad();
    p.stick_x = x;
    p.stick_y = y;
    return p;
}

// The repeat flag means something only when there is a step, so it is not compared for code -1.
void expect_step(MenuNavigation::Step step, int code, bool repeat, const char* when) {
    EXPECT_EQ(step.code, code) << when;
    if (code >= 0) {
        EXPECT_EQ(step.repeat, repeat) << when;
    }
}

TEST(HostInputMenuNavigation, held_direction_repeats_after_400_then_every_120_ms) {
    MenuNavigation nav;
    // The first sample after opening is neutral on purpose; a direction already down at that
    // moment would be ignored until released.
    expect_step(nav.while_open(pad(), 1000), -1, false, "opened with nothing held");
    expect_step(nav.while_open(dpad_down(), 1000), RECOMP_RUNTIME_UI_INPUT_DOWN, false, "press");
    expect_step(nav.while_open(dpad_down(), 1399), -1, false, "399 ms");
    expect_step(nav.while_open(dpad_down(), 1400), RECOMP_RUNTIME_UI_INPUT_DOWN, true, "400 ms");
    expect_step(nav.while_open(dpad_down(), 1519), -1, false, "519 ms");
    expect_step(nav.while_open(dpad_down(), 1520), RECOMP_RUNTIME_UI_INPUT_DOWN, true, "520 ms");
    expect_step(nav.while_open(dpad_down(), 1640), RECOMP_RUNTIME_UI_INPUT_DOWN, true, "640 ms");
    // Another direction sends at once and restarts the delay.
    NavPadSample up = pad();
    up.dpad_up = true;
    // Down is still held from before, so this also shows that a change of direction needs no
    // release in between.
    up.dpad_down = true;  // up wins over down
    expect_step(nav.while_open(up, 1650), RECOMP_RUNTIME_UI_INPUT_UP, false, "up");
    // 120 ms is the spacing between repeats, but the new direction starts over with the full 400
    // ms, so nothing is due before 2050.
    expect_step(nav.while_open(up, 1770), -1, false, "up held 120 ms");
    expect_step(nav.while_open(pad(), 1780), -1, false, "released");
    expect_step(nav.while_open(up, 1790), RECOMP_RUNTIME_UI_INPUT_UP, false, "pressed again");
}

TEST(HostInputMenuNavigation, direction_held_while_opening_waits_for_release) {
    MenuNavigation nav;
    expect_step(nav.while_open(dpad_down(), 0), -1, false, "first pump");
    expect_step(nav.while_open(dpad_down(), 1000), -1, false, "still held");
    // Changing from the pad to the stick does not count as letting go; only a sample with no
    // direction lifts the block.
    expect_step(nav.while_open(stick(30000, 0), 1100), -1, false, "stick instead, still nothing released");
    expect_step(nav.while_open(pad(), 1200), -1, false, "released");
    expect_step(nav.while_open(dpad_down(), 1300), RECOMP_RUNTIME_UI_INPUT_DOWN, false, "fresh press");

    // Closing and opening again suppresses anew.
    nav.while_closed(0);
    expect_step(nav.while_open(dpad_down(), 2000), -1, false, "reopened while held");
}

// Two thresholds keep a stick that trembles around one value from sending a step again and again:
// it engages at 16000 and lets go below 9000.
TEST(HostInputMenuNavigation, stick_engages_at_16000_and_holds_down_to_9000) {
    struct Case {
        int x, y;
        int code;
    };
    // Each row continues from the previous one (one pump each, 10 ms apart).
    const Case rows[] = {
        {0, 15999, -1},
        {0, 16000, RECOMP_RUNTIME_UI_INPUT_DOWN},
        {0, 9000, -1},  // still engaged, waiting for the repeat
        {0, 8999, -1},  // released
        {0, 12000, -1},  // below the engage threshold again
        {-16000, -16000, RECOMP_RUNTIME_UI_INPUT_LEFT},  // |x| = |y| is horizontal
        {-16000, -16001, RECOMP_RUNTIME_UI_INPUT_UP},
        {0, 0, -1},
        {20000, 100, RECOMP_RUNTIME_UI_INPUT_RIGHT},
        {-32768, 0, RECOMP_RUNTIME_UI_INPUT_LEFT},
    };
    MenuNavigation nav;
    // Spends the opening sample on a neutral pad, so that the rows are not taken for a direction
    // held while opening.
    nav.while_open(pad(), 0);
    uint64_t now = 0;
    for (const Case& r : rows) {
        // Ten rows cover only 100 ms, so no repeat can come due and each step is caused by the
        // stick itself.
        now += 10;
        const auto step = nav.while_open(stick(r.x, r.y), now);
        EXPECT_EQ(step.code, r.code) << "x " << r.x << " y " << r.y;
    }
}

TEST(HostInputMenuNavigation, no_controller_means_no_navigation) {
    MenuNavigation nav;
    NavPadSample detached = dpad_down();
    detached.attached = false;
    expect_step(nav.while_open(detached, 0), -1, false, "detached");
    // Without a controller nothing is suppressed, so one plugged in with a direction held moves.
    expect_step(nav.while_open(dpad_down(), 10), RECOMP_RUNTIME_UI_INPUT_DOWN, false, "attached");
}

// Keeps the press that closed the menu from acting in the game. Bits latched at the close are
// withheld until each is let go, and a released bit does not come back: 0x009 shrinks to 0x001,
// then 0.
TEST(HostInputMenuNavigation, buttons_held_at_close_reach_the_game_after_release) {
    MenuNavigation nav;
    EXPECT_EQ(nav.while_closed(0x001), 0) << "no menu was open: nothing latched";
    // One open call is enough to arm the latch for the next close.
    nav.while_open(pad(), 0);
    EXPECT_EQ(nav.while_closed(0x009), 0x009) << "A and Start held as the menu closes";
    EXPECT_EQ(nav.while_closed(0x001), 0x001) << "Start let go";
    EXPECT_EQ(nav.while_closed(0x001), 0x001) << "A still held";
    EXPECT_EQ(nav.while_closed(0x000), 0x000) << "A let go";
    EXPECT_EQ(nav.while_closed(0x001), 0x000) << "A pressed again reaches the game";
}

}  // namespace
}  // namespace corvex
