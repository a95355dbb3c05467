// The frame pacer on an injected clock: periods, and what a late call does to the deadline.

#include "host/frame_pacer.h"

#include <gtest/gtest.h>

namespace corvex {
namespace {

// A clock that only moves when the pacer sleeps, or by what the test adds; `overshoot` is how far a
// sleep overruns its deadline.
class FakeClock final : public PacerClock {
  public:
    int64_t now = 1000000000;
    int64_t overshoot = 0;
    int sleeps = 0;
    int64_t now_ns() override { return now; }
    void sleep_until_ns(int64_t deadline) override {
        ++sleeps;
        if (deadline > now) now = deadline + overshoot;
    }
    void yield() override { now += 1000; }
};

TEST(HostWindowPacer, PeriodFromRate) {
    FakeClock clock;
    EXPECT_EQ(FramePacer(0, &clock).period_ns(), 16742706);
    EXPECT_EQ(FramePacer(-5, &clock).period_ns(), 16742706);
    EXPECT_EQ(FramePacer(kConsoleFrameRateHz, &clock).period_ns(), 16742706);
    EXPECT_EQ(FramePacer(60, &clock).period_ns(), 16666667);
    FramePacer pacer(60, &clock);
    EXPECT_EQ(pacer.deadline_ns(), clock.now + 16666667);
}

TEST(HostWindowPacer, OnTimeWaitSleepsToTheDeadlineAndKeepsTheGrid) {
    FakeClock clock;
    FramePacer pacer(60, &clock);
    const int64_t first = pacer.deadline_ns();
    pacer.wait_for_next_frame();
    EXPECT_EQ(clock.sleeps, 1);
    EXPECT_EQ(clock.now, first);
    EXPECT_EQ(pacer.deadline_ns(), first + 16666667);
}

TEST(HostWindowPacer, LateCallsResynchroniseOrKeepTheGrid) {
    struct Case {
        const char* name;
        int64_t late_ns;       // how late the call comes
        int64_t expected_off;  // deadline afterwards minus the call time
        bool grid_kept;
    } const cases[] = {
        {"40ms_late_resynchronises", 40000000, 16666667, false},
        {"5ms_late_starts_a_new_grid", 5000000, 16666667, false},
        {"1ms_late_keeps_the_grid", 1000000, 16666667 - 1000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock clock;
        FramePacer pacer(60, &clock);
        const int64_t deadline = pacer.deadline_ns();
        clock.now = deadline + c.late_ns;
        const int64_t called = clock.now;
        pacer.wait_for_next_frame();
        EXPECT_EQ(clock.sleeps, 0);
        EXPECT_EQ(clock.now, called);  // no waiting at all
        EXPECT_EQ(pacer.deadline_ns() - called, c.expected_off);
        if (c.grid_kept) {
            EXPECT_EQ(pacer.deadline_ns(), deadline + 16666667);
        }
    }
}

TEST(HostWindowPacer, OversleepBeyondOneAndAHalfMillisecondsRestartsTheGrid) {
    FakeClock clock;
    FramePacer pacer(60, &clock);
    clock.overshoot = 2000000;
    pacer.wait_for_next_frame();
    EXPECT_EQ(pacer.deadline_ns(), clock.now + 16666667);
    clock.overshoot = 1000000;  // within 1.5 ms: the grid holds
    const int64_t deadline = pacer.deadline_ns();
    pacer.wait_for_next_frame();
    EXPECT_EQ(pacer.deadline_ns(), deadline + 16666667);
}

TEST(HostWindowPacer, UnpacedAndResetFollowTheClock) {
    FakeClock clock;
    FramePacer pacer(60, &clock);
    pacer.unpaced = true;
    clock.now += 123;
    pacer.wait_for_next_frame();
    EXPECT_EQ(pacer.deadline_ns(), clock.now);
    EXPECT_EQ(clock.sleeps, 0);
    pacer.unpaced = false;
    clock.now += 1000000000;
    pacer.reset();
    EXPECT_EQ(pacer.deadline_ns(), clock.now + 16666667);
}

}  // namespace
}  // namespace corvex
